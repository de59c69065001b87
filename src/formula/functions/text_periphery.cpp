// Periphery text functions: Thai baht words (BAHTTEXT), picking values out of
// XML and encoding URLs (FILTERXML, ENCODEURL), and the offline language
// functions (DETECTLANGUAGE, TRANSLATE).
#include "formula/functions/text_periphery.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/element_shape.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

Variant error_value(ExcelError e) { return Variant::error(e); }

Result<std::string> text_of(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    return to_str(v);
}

// ---------------------------------------------------------------------------
// BAHTTEXT

constexpr std::array<std::string_view, 10> THAI_DIGITS = {
    "ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า",
};
// Units, tens, hundreds, thousands, ten thousands, hundred thousands.
constexpr std::array<std::string_view, 6> THAI_PLACES = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};
constexpr std::string_view THAI_MILLION = "ล้าน";

// Amounts from 1e15 on no longer have whole satang in a double.
constexpr double MAX_BAHT = 1e15;

Result<Variant> func_bahttext(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("BAHTTEXT requires 1 argument");
    const double x = VD_TRY(ctx.number(0));
    if (!std::isfinite(x) || std::fabs(x) >= MAX_BAHT) return error_value(ExcelError::Num);
    // The sign is read before rounding, so -0.001 is "minus zero baht".
    std::string out = x < 0 ? "ลบ" : "";
    const auto cents = static_cast<uint64_t>(std::round(std::fabs(x) * 100));
    // Satang alone name no baht: 0.25 is twenty-five satang.
    if (cents == 0 || cents >= 100) {
        out += thai_integer(cents / 100);
        out += "บาท";
    }
    if (cents % 100 == 0) {
        out += "ถ้วน";
    } else {
        out += thai_integer(cents % 100);
        out += "สตางค์";
    }
    return Variant(std::move(out));
}

// ---------------------------------------------------------------------------
// FILTERXML

// "/a/b", "//b", "/a/*/@k", "/a/b/text()": element steps, whether they may
// start anywhere, and the attribute asked for.
struct XmlPath {
    std::vector<std::string_view> steps;
    bool descendant = false;
    std::optional<std::string_view> attribute;
};

std::optional<XmlPath> parse_xml_path(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    XmlPath p;
    p.descendant = path.starts_with("//");
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (i > start) p.steps.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    if (!p.steps.empty() && p.steps.back().starts_with('@')) {
        p.attribute = p.steps.back().substr(1);
        p.steps.pop_back();
    }
    if (!p.steps.empty() && p.steps.back() == "text()") p.steps.pop_back();
    if (p.steps.empty()) return std::nullopt;
    return p;
}

bool step_matches(std::string_view step, const FilterXmlNode& node) { return step == "*" || step == node.name; }

// Whether the element on top of `open` closes at a place the path selects.
bool path_selects(const XmlPath& path, const std::vector<FilterXmlNode>& open) {
    const size_t n = path.steps.size(), d = open.size();
    if (path.descendant ? d < n : d != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!step_matches(path.steps[i], open[d - n + i])) return false;
    return true;
}

// Pieces of `s` between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> pieces;
    size_t pos = 0, start = 0;
    bool in_piece = false;
    while (pos < s.size()) {
        const size_t at = pos;
        const bool space = verdamo_types::is_white_space(verdamo_types::utf8_next(s, pos));
        if (space && in_piece) pieces.push_back(s.substr(start, at - start));
        if (!space && !in_piece) start = at;
        in_piece = !space;
    }
    if (in_piece) pieces.push_back(s.substr(start));
    return pieces;
}

std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    return v;
}

// An opening tag's content (trailing "/" removed): the element with its
// attributes, or nothing when a piece after the name has no "=".
std::optional<FilterXmlNode> open_element(std::string_view content) {
    const std::vector<std::string_view> pieces = split_white_space(content);
    FilterXmlNode node;
    node.name = std::string(pieces.front());
    for (size_t i = 1; i < pieces.size(); ++i) {
        const size_t eq = pieces[i].find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        node.attributes.insert_or_assign(std::string(pieces[i].substr(0, eq)),
                                         std::string(strip_quotes(pieces[i].substr(eq + 1))));
    }
    return node;
}

// One pass over the text with a stack of open elements: no tree, no entity
// expansion, no recursion. Results come in the order elements close.
Variant filter_xml(std::string_view xml, const XmlPath& path) {
    const Variant malformed = error_value(ExcelError::Value);
    std::vector<FilterXmlNode> open;
    std::vector<Variant> results;
    auto close_top = [&] {
        const FilterXmlNode& node = open.back();
        if (path_selects(path, open)) {
            const auto attr = path.attribute ? node.attributes.find(*path.attribute) : node.attributes.end();
            results.emplace_back(attr != node.attributes.end() ? attr->second
                                                               : std::string(verdamo_types::trim_ws(node.text)));
        }
        open.pop_back();
    };
    size_t p = 0;
    while (p < xml.size()) {
        const size_t lt = xml.find('<', p);
        if (lt == std::string_view::npos) break;  // trailing text: dropped, or inside an unclosed element
        if (lt > p && !open.empty()) open.back().text.append(xml.substr(p, lt - p));
        const size_t gt = xml.find('>', lt + 1);
        if (gt == std::string_view::npos) return malformed;
        std::string_view content = verdamo_types::trim_ws(xml.substr(lt + 1, gt - lt - 1));
        p = gt + 1;
        if (content.empty()) return malformed;
        if (content.front() == '!' || content.front() == '?') continue;  // comment, declaration, CDATA
        if (content.front() == '/') {
            if (open.empty() || verdamo_types::trim_ws(content.substr(1)) != open.back().name) return malformed;
            close_top();
            continue;
        }
        const bool self_closing = content.back() == '/';
        while (content.back() == '/') content.remove_suffix(1);  // the first byte is not "/"
        std::optional<FilterXmlNode> node = open_element(verdamo_types::trim_ws(content));
        if (!node) return malformed;
        open.push_back(std::move(*node));
        if (self_closing) close_top();
    }
    if (!open.empty()) return malformed;
    if (results.empty()) return error_value(ExcelError::NA);
    // Several results go down one column.
    const uint64_t n = results.size();
    return wrap_shaped(std::move(results), Shape{n, 1});
}

Result<Variant> func_filterxml(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("FILTERXML requires 2 arguments");
    const std::string xml = VD_TRY(text_of(ctx, 0));
    const Variant path_value = VD_TRY(ctx.eval(1));
    const std::string path_text = to_str(path_value);
    const std::optional<XmlPath> path = parse_xml_path(path_text);
    if (!path) return error_value(ExcelError::Value);
    return filter_xml(xml, *path);
}

// ---------------------------------------------------------------------------
// ENCODEURL

bool url_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

Result<Variant> func_encodeurl(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ENCODEURL requires 1 argument");
    const std::string s = VD_TRY(text_of(ctx, 0));
    // Every output character is ASCII: count them before building anything.
    uint64_t length = 0;
    for (unsigned char c : s) length += url_unreserved(c) ? 1 : 3;
    if (length > MAX_TEXT_CHARS) return error_value(ExcelError::Value);
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    VD_CHECK(verdamo_types::reserve_admitted(out, length));
    for (unsigned char c : s) {
        if (url_unreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return Variant(std::move(out));
}

// ---------------------------------------------------------------------------
// DETECTLANGUAGE and TRANSLATE

// Longest text DETECTLANGUAGE looks at, in characters.
constexpr size_t MAX_DETECT_CHARS = 32'768;

// Scripts that name their language on sight; the ideographs only mark
// Chinese, since Japanese mixes them with kana.
struct ScriptRange {
    std::string_view code;
    char32_t first;  // inclusive
    char32_t end;    // exclusive
};
constexpr std::array<ScriptRange, 6> DECIDING_SCRIPTS = {{
    {"ja", 0x3040, 0x3100},
    {"ko", 0xAC00, 0xD7B0},
    {"ar", 0x600, 0x700},
    {"he", 0x590, 0x600},
    {"el", 0x370, 0x400},
    {"ru", 0x400, 0x500},
}};
constexpr char32_t IDEOGRAPHS_FIRST = 0x4E00, IDEOGRAPHS_END = 0xA000;

// Very common words of the Latin-script languages; a word may mark several.
struct MarkerWords {
    std::string_view code;
    std::array<std::string_view, 8> words;  // "" pads the shorter lists
};
constexpr std::array<MarkerWords, 5> MARKERS = {{
    {"en", {"of", "to", "is", "in", "hello", "world", "the", "and"}},
    {"es", {"hola", "mundo", "el", "la", "de", "los", "las", "que"}},
    {"fr", {"monde", "bonjour", "le", "la", "de", "les", "des", "que"}},
    {"de", {"hallo", "welt", "der", "die", "das", "und", "ist", "ich"}},
    {"it", {"ciao", "mondo", "il", "la", "gli", "dei", "che", ""}},
}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string_view> language_by_script(std::string_view s) {
    bool ideographs = false;
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = verdamo_types::utf8_next(s, pos);
        for (const auto& r : DECIDING_SCRIPTS)
            if (c >= r.first && c < r.end) return r.code;
        ideographs = ideographs || (c >= IDEOGRAPHS_FIRST && c < IDEOGRAPHS_END);
    }
    if (ideographs) return "zh";
    return std::nullopt;
}

// The language whose marker words occur most often, when it leads alone with
// at least two.
std::optional<std::string_view> language_by_words(std::string_view text) {
    const std::string lower = verdamo_types::to_lower(text);
    std::array<int64_t, MARKERS.size()> counts{};
    const std::string_view s(lower);
    size_t i = 0;
    while (i < s.size()) {
        if (!is_ascii_letter(s[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < s.size() && is_ascii_letter(s[i])) ++i;
        const std::string_view word = s.substr(start, i - start);
        for (size_t l = 0; l < MARKERS.size(); ++l)
            for (std::string_view m : MARKERS[l].words)
                if (m == word) ++counts[l];
    }
    size_t best = 0;
    bool tied = false;
    for (size_t l = 1; l < counts.size(); ++l) {
        if (counts[l] > counts[best]) {
            best = l;
            tied = false;
        } else if (counts[l] == counts[best]) {
            tied = true;
        }
    }
    if (tied || counts[best] < 2) return std::nullopt;
    return MARKERS[best].code;
}

Result<Variant> func_detectlanguage(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("DETECTLANGUAGE requires 1 argument");
    const Variant v = VD_TRY(ctx.eval(0));
    if (!v.is_str()) return error_value(ExcelError::Value);
    const std::string& s = v.as_str();
    if (s.empty() || (s.size() > MAX_DETECT_CHARS && verdamo_types::cp_count(s) > MAX_DETECT_CHARS))
        return error_value(ExcelError::NA);
    std::optional<std::string_view> code = language_by_script(s);
    if (!code) code = language_by_words(s);
    if (!code) return error_value(ExcelError::NA);
    return Variant(std::string(*code));
}

// Nothing is translated offline: the text comes back only when both
// languages are the same, compared as = compares texts.
Result<Variant> func_translate(const CallContext& ctx) {
    if (ctx.argc() != 3) return error_value(ExcelError::NA);
    std::string text = VD_TRY(text_of(ctx, 0));
    const std::string source = VD_TRY(text_of(ctx, 1));
    const std::string target = VD_TRY(text_of(ctx, 2));
    const std::string_view from = verdamo_types::trim_ws(source), to = verdamo_types::trim_ws(target);
    if (from.empty() || to.empty() || !verdamo_types::same_text(from, to)) return error_value(ExcelError::NA);
    return Variant(std::move(text));
}

}  // namespace

std::string thai_integer_group(uint32_t g) {
    g %= 1'000'000;
    std::string out;
    uint32_t unit = 100'000;
    for (size_t place = THAI_PLACES.size(); place-- > 0; unit /= 10) {
        const uint32_t d = g / unit % 10;
        if (d == 0) continue;
        if (place == 1) {
            // Ten is "sip", twenty "yi sip".
            if (d == 2) out += "ยี่";
            else if (d != 1) out += THAI_DIGITS[d];
            out += THAI_PLACES[1];
        } else if (place == 0) {
            // A final one after higher digits is "et".
            out += d == 1 && g >= 10 ? std::string_view("เอ็ด") : THAI_DIGITS[d];
        } else {
            out += THAI_DIGITS[d];
            out += THAI_PLACES[place];
        }
    }
    return out;
}

std::string thai_integer(uint64_t n) {
    if (n == 0) return std::string(THAI_DIGITS[0]);
    std::vector<uint32_t> groups;  // least significant first
    for (; n > 0; n /= 1'000'000) groups.push_back(static_cast<uint32_t>(n % 1'000'000));
    std::string out;
    for (size_t i = groups.size(); i-- > 0;) {
        if (groups[i] == 0) continue;
        out += thai_integer_group(groups[i]);
        for (size_t k = 0; k < i; ++k) out += THAI_MILLION;
    }
    return out;
}

void register_text_periphery_functions(Registry& r) {
    r.add(Op::Bahttext, func_bahttext);
    r.add(Op::Filterxml, func_filterxml);
    r.add(Op::Encodeurl, func_encodeurl);
    r.add(Op::Detectlanguage, func_detectlanguage);
    r.add(Op::Translate, func_translate);
}

}  // namespace formula::eval
