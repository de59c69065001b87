#pragma once
// The output of the streamed part writers, bound at compile time: a sink
// appends text and single characters and reports an I/O failure at the first
// write that fails.
#include <concepts>
#include <string>
#include <string_view>

#include "types/result.h"

namespace save {

using verdamo_types::Status;

template <typename S>
concept XmlSink = requires(S& s, std::string_view text, char c) {
    { s.xml_str(text) } -> std::same_as<Status>;
    { s.xml_char(c) } -> std::same_as<Status>;
};

// Collects the part in memory.
class StringXmlSink {
public:
    Status xml_str(std::string_view text) {
        out.append(text);
        return {};
    }
    Status xml_char(char c) {
        out.push_back(c);
        return {};
    }
    Status xml_take(std::string& text) {
        out.append(text);
        text.clear();
        return {};
    }
    std::string out;
};

}  // namespace save
