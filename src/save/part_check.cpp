#include "save/part_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include "reader/xml_iter.h"
#include "reader/xml_limits.h"

namespace save {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

std::string_view prefix_of(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// Every element and attribute prefix bound by the element or one around it;
// the reserved prefixes xml and xmlns need no declaration. Fed the document's
// events in order, beside the budget validator, so the text is read once.
class PrefixScopes {
public:
    explicit PrefixScopes(std::string_view part) : part_(part) {}

    Status observe(const reader::Ev& ev) {
        if (ev.kind == reader::EvKind::End) {
            if (!scopes_.empty()) scopes_.pop_back();
            return {};
        }
        if (ev.kind == reader::EvKind::Text) return {};
        std::vector<std::string_view>& own = scopes_.emplace_back();
        for (const reader::Attr& a : ev.attrs)
            if (a.name.starts_with("xmlns:")) own.push_back(a.name.substr(6));
        if (!bound(prefix_of(ev.name))) return unbound(ev.name);
        for (const reader::Attr& a : ev.attrs)
            if (!bound(prefix_of(a.name))) return unbound(a.name);
        if (ev.kind == reader::EvKind::Empty) scopes_.pop_back();
        return {};
    }

private:
    bool bound(std::string_view p) const {
        if (p.empty() || p == "xml" || p == "xmlns") return true;
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
            for (std::string_view d : *s)
                if (d == p) return true;
        return false;
    }
    Status unbound(std::string_view qname) const {
        return failf("XML document uses an undeclared namespace prefix: {} ({})", part_, qname);
    }

    std::string_view part_;
    std::vector<std::vector<std::string_view>> scopes_;
};

}  // namespace

reader::XmlCountLimits written_part_counts(std::string_view part) {
    const bool carried = part.find("/_rels/") == std::string_view::npos &&
                         (part.starts_with("xl/charts/") || part.starts_with("xl/drawings/") ||
                          part.starts_with("xl/pivotCache/"));
    if (!carried) return {};
    return {UINT64_MAX, UINT64_MAX};
}

Status check_written_part(std::string_view part, std::string_view text, reader::XmlCountLimits counts) {
    auto check = [&]() -> Status {
        reader::XmlBudgetValidator limits = VD_TRY(reader::XmlBudgetValidator::create(part, text, nullptr, counts));
        PrefixScopes prefixes(part);
        // Named only once the text is otherwise sound: a broken structure is
        // the fault to report, whatever prefixes its pieces use.
        Status unbound;
        reader::XmlIter it(text);
        reader::Ev ev;
        while (it.next_ev(ev)) {
            VD_CHECK(limits.observe(ev));
            if (unbound) unbound = prefixes.observe(ev);
        }
        VD_CHECK(limits.finish(it.malformed()));
        return unbound;
    };
    if (Status ok = check(); !ok) return failf("saved part would not be well-formed XML: {}", std::move(ok).error());
    return {};
}

}  // namespace save
