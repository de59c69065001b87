#pragma once
// An XmlSink over the open entry of a ZIP writer, through a 64 KiB buffer.
#include <string>
#include <string_view>

#include "reader/zip_archive.h"
#include "save/xml_sink.h"

namespace save {

class ZipXmlSink {
public:
    static constexpr size_t BUFFER_BYTES = 65536;
    // Pieces this large (a writer's own gathered rows) go on unbuffered:
    // copying them into the buffer would only add a pass over every byte.
    static constexpr size_t DIRECT_BYTES = 16384;

    explicit ZipXmlSink(reader::ZipWriter& zip) : zip_(zip) { buf_.reserve(BUFFER_BYTES); }

    Status xml_str(std::string_view text) {
        if (buf_.size() + text.size() <= BUFFER_BYTES && text.size() < DIRECT_BYTES) {
            buf_.append(text);
            return {};
        }
        return spill(text);
    }
    Status xml_char(char c) { return xml_str(std::string_view(&c, 1)); }
    // xml_str(text), then text is left empty; its buffer may be handed on
    // rather than copied.
    Status xml_take(std::string& text);
    // Hands everything buffered to the entry; call before ending the entry.
    Status flush();

private:
    Status spill(std::string_view text);
    reader::ZipWriter& zip_;
    std::string buf_;
};

}  // namespace save
