#pragma once
// Text into the XML we write. Everything goes through the shared entity
// escaping; on top of it, characters that XML 1.0 cannot carry never reach
// the output, so every written part parses. Invalid UTF-8 becomes U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace save {

// Cell text of a spreadsheet part (shared strings): characters XML cannot
// carry, and CR, as _xHHHH_; an underscore followed by x and four hex digits
// as _x005F_, so the reader's decoding gives the text back.
void append_xlsx_text(std::string& out, std::string_view text);
// Element content without that escape (formulas, OpenDocument text): the
// characters XML cannot carry become U+FFFD, CR is written as &#13;.
void append_xml_text(std::string& out, std::string_view text);
// Attribute values: as element content, and TAB, LF and CR as character
// references so attribute normalisation keeps them.
void append_xml_attr(std::string& out, std::string_view text);

// The first character of `text` that XML 1.0 cannot carry even escaped (the
// controls other than TAB, LF and CR, U+FFFE, U+FFFF, a surrogate), as
// "U+0001"; a byte that starts no UTF-8 character as "the byte 0xFF". None
// when every character can go. For writers that refuse such text rather
// than change it.
std::optional<std::string> xml_unwritable(std::string_view text);

}  // namespace save
