// The cached points of a series' categories and values. Values are numbers
// and go into a number cache; categories go into a number cache when every
// one is a number, else into a text cache, the reference's kind following
// (c:numRef holds a c:numCache, c:strRef a c:strCache), its formula kept. A
// cache of the right kind keeps its format code, and elements other than the
// points stay in place.
#include <algorithm>

#include <fmt/format.h>

#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/number.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

namespace {

std::string point_list(const ChartNames& n, const std::vector<std::string>& points) {
    const std::string pt = n.c("pt"), v = n.c("v");
    std::string out;
    for (size_t i = 0; i < points.size(); ++i) {
        out += fmt::format("<{} idx=\"{}\"><{}>", pt, i, v);
        reader::append_xml_escaped(out, points[i]);
        out += fmt::format("</{}></{}>", v, pt);
    }
    return out;
}

std::string pt_count(const ChartNames& n, size_t count) { return fmt::format("<{} val=\"{}\"/>", n.c("ptCount"), count); }

// The content of an existing, non-empty cache: ptCount set to the number of
// points (inserted after formatCode when missing), the old points replaced by
// the new ones, every other child kept.
Result<std::string> refill_cache(const std::string& ser, const ChartNames& n, const reader::OpenTag& cache,
                                 size_t count, const std::string& points) {
    auto end = element_end(ser, cache);
    auto children = direct_children(ser, cache);
    if (!end || !children) return fail("chart series cache is unterminated");
    const size_t content_end = ser.rfind('<', *end - 1);
    std::vector<Span> old_points;
    std::optional<Span> count_at, format;
    for (const reader::OpenTag& c : *children) {
        auto span = element_span(ser, c);
        if (!span) return fail("chart series cache is unterminated");
        if (c.name == n.c("pt"))
            old_points.push_back(*span);
        else if (c.name == n.c("ptCount") && !count_at)
            count_at = span;
        else if (c.name == n.c("formatCode") && !format)
            format = span;
    }
    std::string out = ser.substr(0, cache.close + 1);
    size_t pos = cache.close + 1;
    // Copies the content up to `upto`, leaving out the old points.
    auto copy_to = [&](size_t upto) {
        for (const Span& p : old_points) {
            if (p.begin < pos || p.begin >= upto) continue;
            out.append(ser, pos, p.begin - pos);
            pos = p.end;
        }
        if (upto > pos) out.append(ser, pos, upto - pos);
        pos = std::max(pos, upto);
    };
    if (count_at) {
        copy_to(count_at->begin);
        out += reader::with_attr(std::string_view(ser).substr(count_at->begin, count_at->end - count_at->begin),
                                 "val", std::to_string(count));
        pos = count_at->end;
    } else {
        // The schema puts the count after a number cache's format code.
        copy_to(format ? format->end : pos);
        out += pt_count(n, count);
    }
    out += points;
    copy_to(content_end);
    out.append(ser, content_end);
    return out;
}

// Whether the points go into a number cache: values always, categories when
// every one reads as a number; none for no points (the cache keeps its kind).
std::optional<bool> numeric_points(std::string_view local, const std::vector<std::string>& points) {
    if (local == "val") return true;
    if (points.empty()) return std::nullopt;
    return std::all_of(points.begin(), points.end(),
                       [](const std::string& p) { return verdamo_types::parse_number(p).has_value(); });
}

// The reference rebuilt as the other kind: its formula and extension list
// kept, a new cache of that kind holding the points.
Result<std::string> reference_of_kind(const std::string& ser, const ChartNames& n, const reader::OpenTag& ref,
                                      bool numeric, size_t count, const std::string& points) {
    auto children = direct_children(ser, ref);
    if (!children) return fail("chart series reference is unterminated");
    std::string f, ext;
    for (const reader::OpenTag& c : *children) {
        auto span = element_span(ser, c);
        if (!span) return fail("chart series reference is unterminated");
        if (c.name == n.c("f")) f = ser.substr(span->begin, span->end - span->begin);
        if (c.name == n.c("extLst")) ext = ser.substr(span->begin, span->end - span->begin);
    }
    const std::string kind = n.c(numeric ? "numRef" : "strRef"), cache = n.c(numeric ? "numCache" : "strCache");
    std::string out = "<" + kind + ">" + f + "<" + cache + ">";
    if (numeric) out += "<" + n.c("formatCode") + ">General</" + n.c("formatCode") + ">";
    out += pt_count(n, count) + points + "</" + cache + ">" + ext + "</" + kind + ">";
    return out;
}

// The cache of the series' own container `local` ("cat" or "val") holding
// `points`.
Status replace_cache(std::string& ser, const ChartNames& n, std::string_view local,
                     const std::vector<std::string>& points) {
    const reader::OpenTag series = *start_tag_at(ser, 0);
    auto container = find_direct_child(ser, series, n.c(local));
    if (!container) return failf("chart series is missing <c:{}> reference", local);
    auto refs = direct_children(ser, *container);
    if (!refs) return fail("chart series cache container is unterminated");
    const std::string str_ref = n.c("strRef");
    auto ref = std::find_if(refs->begin(), refs->end(),
                            [&](const reader::OpenTag& t) { return t.name == str_ref || t.name == n.c("numRef"); });
    if (ref == refs->end()) return fail("chart series reference is missing a cacheable formula");
    if (auto numeric = numeric_points(local, points); numeric && *numeric == (ref->name == str_ref)) {
        auto span = element_span(ser, *ref);
        if (!span) return fail("chart series reference is unterminated");
        const std::string rebuilt = VD_TRY(reference_of_kind(ser, n, *ref, *numeric, points.size(), point_list(n, points)));
        ser = replace_span(ser, *span, rebuilt);
        return {};
    }
    std::optional<reader::OpenTag> cache = find_direct_child(ser, *ref, n.c("strCache"));
    if (!cache) cache = find_direct_child(ser, *ref, n.c("numCache"));
    const std::string kind = cache ? std::string(cache->name) : n.c(ref->name == str_ref ? "strCache" : "numCache");
    const std::string list = point_list(n, points);

    if (!cache) {
        const std::string fragment = "<" + kind + ">" + pt_count(n, points.size()) + list + "</" + kind + ">";
        const std::string f = n.c("f"), ext = n.c("extLst");
        auto out = insert_child(ser, *ref, kind, fragment, {f, kind, ext});
        if (!out) return fail("chart series reference is unterminated");
        ser = std::move(*out);
        return {};
    }
    if (cache->self_closing(ser)) {
        size_t slash = cache->close;
        while (ser[slash] != '/') --slash;
        const std::string opened = ser.substr(cache->start, slash - cache->start) + ">" +
                                   pt_count(n, points.size()) + list + "</" + kind + ">";
        ser = replace_span(ser, Span{cache->start, cache->close + 1}, opened);
        return {};
    }
    ser = VD_TRY(refill_cache(ser, n, *cache, points.size(), list));
    return {};
}

}  // namespace

Result<std::string> rewrite_chart_series_caches(std::string_view text,
                                                const std::map<size_t, vm::ChartSeriesEdit>& edits) {
    const ChartNames n(text);
    std::string out(text);
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const vm::ChartSeriesEdit& e = it->second;
        SeriesText ser = VD_TRY(select_series(out, n, it->first));
        if (e.categories_cache) VD_CHECK(replace_cache(ser.text, n, "cat", *e.categories_cache));
        if (e.values_cache) VD_CHECK(replace_cache(ser.text, n, "val", *e.values_cache));
        out = replace_span(out, ser.span, ser.text);
    }
    return out;
}

}  // namespace ooxml_patch
