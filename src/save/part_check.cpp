#include "save/part_check.h"

#include <string>
#include <vector>

#include "reader/xml_iter.h"

namespace save {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

std::string_view prefix_of(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// Every element and attribute prefix bound by the element or one around it;
// the reserved prefixes xml and xmlns need no declaration.
Status check_prefixes(std::string_view part, std::string_view text) {
    std::vector<std::vector<std::string_view>> scopes;
    auto bound = [&](std::string_view p) {
        if (p.empty() || p == "xml" || p == "xmlns") return true;
        for (auto s = scopes.rbegin(); s != scopes.rend(); ++s)
            for (std::string_view d : *s)
                if (d == p) return true;
        return false;
    };
    reader::XmlIter it(text);
    reader::Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == reader::EvKind::End) {
            if (!scopes.empty()) scopes.pop_back();
            continue;
        }
        if (ev.kind == reader::EvKind::Text) continue;
        std::vector<std::string_view>& own = scopes.emplace_back();
        for (const reader::Attr& a : ev.attrs)
            if (a.name.starts_with("xmlns:")) own.push_back(a.name.substr(6));
        auto unbound = [&](std::string_view qname) {
            return failf("XML document uses an undeclared namespace prefix: {} ({})", part, qname);
        };
        if (!bound(prefix_of(ev.name))) return unbound(ev.name);
        for (const reader::Attr& a : ev.attrs)
            if (!bound(prefix_of(a.name))) return unbound(a.name);
        if (ev.kind == reader::EvKind::Empty) scopes.pop_back();
    }
    return {};
}

}  // namespace

Status check_written_part(std::string_view part, std::string_view text, reader::XmlCountLimits counts) {
    Status ok = reader::validate_xml_budget(part, text, nullptr, counts);
    if (ok) ok = check_prefixes(part, text);
    if (!ok) return failf("saved part would not be well-formed XML: {}", std::move(ok).error());
    return {};
}

}  // namespace save
