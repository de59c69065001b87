#pragma once
// The pieces of the periphery text functions that stand on their own: Thai
// number words and the element record of the XML picker.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace formula::eval {

// Thai words of a whole number: "ศูนย์" for 0, otherwise its groups of six
// digits, each followed by "ล้าน" once per group below it.
std::string thai_integer(uint64_t n);
// Thai words of one group of six digits (taken modulo 1,000,000); "" for 0.
std::string thai_integer_group(uint32_t g);

// One element open during FILTERXML's scan: its name as written, the
// character data met while it was innermost (raw), and its attributes.
struct FilterXmlNode {
    std::string name;
    std::string text;
    std::map<std::string, std::string, std::less<>> attributes;
};

}  // namespace formula::eval
