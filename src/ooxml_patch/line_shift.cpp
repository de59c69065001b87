// Small pieces shared by the patchers of carried parts that name cells.
#include "ooxml_patch/line_shift.h"

#include <charconv>

#include <fmt/format.h>

#include "reader/text_util.h"

namespace ooxml_patch {

std::optional<int64_t> read_whole_int(std::string_view s) {
    s = reader::uws_trim(s);
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}


std::string comments_refusal(std::string_view part) {
    return fmt::format("comments part cannot be shifted safely: {}", part);
}

}  // namespace ooxml_patch
