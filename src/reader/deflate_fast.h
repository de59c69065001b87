#pragma once
// A raw DEFLATE encoder (RFC 1951) for the parts a save writes at its fast
// level: spreadsheet XML, megabytes of it, where zlib's fastest level spends
// more time than building the XML. Greedy matching over a hash table of two
// candidates per bucket, compared eight bytes at a time, and one Huffman
// block per quarter megabyte of input (dynamic, fixed or stored, whichever
// is shortest). Output is deterministic: the same input gives the same bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace reader {

class DeflateEncoder {
public:
    DeflateEncoder();
    ~DeflateEncoder();
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // Takes the next input; compressed bytes that are complete are appended
    // to `out`.
    void write(std::string_view in, std::string& out);
    // Compresses what is left and ends the stream.
    void finish(std::string& out);

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace reader
