/*
 * Turns the references inside an OOXML package into part names and reads the relationship and
 * content-type XML that holds them. A target is percent-decoded, joined to the directory of its
 * relationship part and normalised; where the caller can tell which parts exist, the spelling as
 * written serves as a fallback. The relationship readers share one element walk and differ in
 * which attributes they demand and how they treat external targets and repeated ids. On top of
 * both, the role checks compare lower-cased part names to refuse a part used in two roles. No
 * state is kept between calls.
 */
#include "reader/package_parts.h"

#include <algorithm>

#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/number.h"
#include "types/unicode.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Calls fn(ev) for each Start/Empty element with the given local name.
template <typename Fn>
void for_each_element(std::string_view xml, std::string_view local, bool empty_only, Fn fn) {
    // A callback returning false ends the walk. With empty_only, an element written as a start tag
    // and an end tag is passed over, and only the self-closing form reaches fn.
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Empty || (!empty_only && ev.kind == EvKind::Start)) {
            if (local_name(ev.name) == local) {
                if (!fn(ev)) return;
            }
        }
    }
}

std::optional<std::string> attr_of(const Ev& ev, std::string_view name) {
    const Attr* a = find_attr(ev.attrs, name);
    if (!a) return std::nullopt;
    return a->value.str();
}

}  // namespace

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a part at the root, "a.xml", gives
// "_rels/a.xml.rels".
std::string part_rels_name(std::string_view part) {
    size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
    return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

// Keeps the trailing '/' so that join_rel_target can simply concatenate:
// "xl/_rels/workbook.xml.rels" gives "xl/". The package's own "_rels/.rels" has no '/' before
// "_rels" and gives the empty prefix, which is the root.
std::string rels_target_dir(std::string_view rels_part) {
    size_t at = rels_part.rfind("/_rels/");
    if (at == std::string_view::npos) return {};
    return std::string(rels_part.substr(0, at + 1));
}

std::string normalize_part_path(std::string_view path) {
    std::vector<std::string_view> kept;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (seg == "..") {
            // A ".." with nothing left to remove is dropped, so "a/../../b" gives "b".
            // workbook_target_path fails on the same input instead.
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            // Empty segments are skipped, so doubled, leading and trailing slashes vanish from the
            // result.
            kept.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (std::string_view s : kept) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

std::string join_rel_target(std::string_view dir_prefix, std::string_view target) {
    if (!target.empty() && target[0] == '/') {
        // All leading slashes go, not just one: "//xl/a.xml" gives "xl/a.xml", and a target of
        // slashes alone gives an empty name.
        size_t i = target.find_first_not_of('/');
        return std::string(i == std::string_view::npos ? std::string_view() : target.substr(i));
    }
    return fmt::format("{}{}", dir_prefix, target);
}

namespace {

// `path` (the target, decoded or not) under xl/ as a part name; the messages
// name the target as the relationship holds it.
verdamo_types::Result<std::string> workbook_target_path(std::string_view path_text, std::string_view target) {
    std::string path;
    // A relative target starts in xl/, so one ".." is still inside the package: "../custom/s.xml"
    // gives "custom/s.xml", while "../../s.xml" fails below.
    if (!path_text.empty() && path_text[0] == '/') {
        path = join_rel_target("", path_text);
    } else {
        path = fmt::format("xl/{}", path_text);
    }
    std::vector<std::string_view> kept;
    // The kept segments are views into path, which must stay unchanged until they are joined into
    // out.
    std::string_view p = path;
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        std::string_view seg = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
        if (seg == "..") {
            if (kept.empty()) return failf("worksheet relationship escapes ZIP root: {}", target);
            kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Reached by targets such as "/" or "..", where the second cancels the "xl" put in front of
    // it.
    if (kept.empty()) return failf("worksheet relationship has an empty target: {}", target);
    std::string out;
    for (std::string_view s : kept) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

}  // namespace

std::string decode_part_uri(std::string_view target) {
    if (target.find('%') == std::string_view::npos) return std::string(target);
    std::string out;
    out.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        int hi = -1, lo = -1;
        // Both digits must lie inside the text, so a '%' among the last two characters is copied
        // as it is.
        if (target[i] == '%' && i + 2 < target.size()) {
            hi = hex_digit(target[i + 1]);
            lo = hex_digit(target[i + 2]);
        }
        if (hi < 0 || lo < 0) {
            // Only this one character is passed, so the next may still start an escape: "%%41"
            // gives "%A". Decoded output is never scanned again: "%2541" gives "%41", not "A".
            out += target[i];
            continue;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // One bad sequence brings back the whole target as written; a partly decoded name is never
    // returned.
    if (out.find('\0') != std::string::npos || !verdamo_types::utf8_valid(out)) return std::string(target);
    return out;
}

std::string rel_target_part(std::string_view dir_prefix, std::string_view target, const PartExists& exists) {
    const std::string text = decode_part_uri(target);
    std::string decoded = normalize_part_path(join_rel_target(dir_prefix, text));
    // The decoded name wins when both spellings exist. If decoding changed nothing, the second
    // spelling would give the same name, so it is not tried.
    if (!exists || text == target || exists(decoded)) return decoded;
    std::string written = normalize_part_path(join_rel_target(dir_prefix, target));
    // With neither spelling in the package the decoded name is returned all the same, so a result
    // is no proof that the part exists.
    return exists(written) ? written : decoded;
}

verdamo_types::Result<std::string> resolve_xlsx_target(std::string_view target, const PartExists& exists) {
    const std::string text = decode_part_uri(target);
    auto decoded = workbook_target_path(text, target);
    // The decoded spelling may fail where the written one is a real part: "%2E%2E/%2E%2E/a.xml"
    // leaves the root once decoded, but as written it is an ordinary path under xl/. So a failure
    // here is held back until the written spelling has been looked up.
    if (!exists || text == target || (decoded.ok() && exists(*decoded))) return decoded;
    auto written = workbook_target_path(target, target);
    // When the written spelling does not help either, the caller gets the decoded result, be it a
    // name or a failure.
    return written.ok() && exists(*written) ? std::move(written) : std::move(decoded);
}

std::set<std::string> direct_rel_targets(const RawEntries& entries, std::string_view rels_part) {
    std::set<std::string> out;
    auto it = entries.find(std::string(rels_part));
    // A relationship part that is absent or is not UTF-8 counts as one without relationships; the
    // caller cannot tell these cases apart.
    if (it == entries.end() || !verdamo_types::utf8_valid(it->second)) return out;
    std::string dir = rels_target_dir(rels_part);
    const PartExists in_entries = [&](const std::string& name) { return entries.count(name) != 0; };
    for (const RelDecl& d : workbook_rels_decls(it->second)) out.insert(rel_target_part(dir, d.target, in_entries));
    return out;
}

std::vector<RelDecl> carry_over_rels(const RawEntries& entries, std::string_view rels_part,
                                     std::string_view dir_prefix, const std::set<std::string>& kept,
                                     const std::vector<std::string_view>& excluded_types) {
    std::vector<RelDecl> out;
    auto it = entries.find(std::string(rels_part));
    if (it == entries.end() || !verdamo_types::utf8_valid(it->second)) return out;
    const PartExists in_entries = [&](const std::string& name) { return entries.count(name) != 0; };
    for (RelDecl& d : workbook_rels_decls(it->second)) {
        bool excluded = false;
        // The whole type is compared, not its last segment, so a caller must list the transitional
        // and the strict form of a type separately.
        for (std::string_view t : excluded_types) excluded = excluded || d.type == t;
        if (excluded) continue;
        // The names in kept must have the form rel_target_part returns, normalised and in the same
        // letter case, or the relationship is dropped. What passes keeps its document order, but
        // without its id, so the caller has to number it anew.
        if (!kept.count(rel_target_part(dir_prefix, d.target, in_entries))) continue;
        out.push_back(std::move(d));
    }
    return out;
}

bool is_writer_owned_part(std::string_view name) {
    static constexpr std::string_view fixed[] = {"[Content_Types].xml", "_rels/.rels",           "xl/workbook.xml",
                                                 "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedStrings.xml"};
    for (std::string_view f : fixed)
        if (name == f) return true;
    constexpr std::string_view dir = "xl/worksheets/";
    if (!name.starts_with(dir) || !ends_with(name, ".xml")) return false;
    // Only files directly in the directory count: "xl/worksheets/sheet1.xml" does,
    // "xl/worksheets/sub/a.xml" does not. A sheet's relationship part has already failed the
    // ".xml" test.
    return name.substr(dir.size()).find('/') == std::string_view::npos;
}

std::optional<uint32_t> parse_sheet_part_number(std::string_view name) {
    constexpr std::string_view prefix = "xl/worksheets/sheet";
    constexpr std::string_view suffix = ".xml";
    // The length test comes first, so the length of the middle part computed below cannot wrap
    // under zero.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !ends_with(name, suffix))
        return std::nullopt;
    auto n = verdamo_types::parse_uint64(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // A larger number is refused rather than cut: 4294967296 would otherwise become sheet 0.
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

std::optional<uint64_t> created_chart_part_number(std::string_view name) {
    // A chart and its relationship part give the same number: "xl/charts/chart-new-7.xml" and
    // "xl/charts/_rels/chart-new-7.xml.rels" both give 7.
    for (auto [prefix, suffix] : {std::pair<std::string_view, std::string_view>{"xl/charts/chart-new-", ".xml"},
                                  {"xl/charts/_rels/chart-new-", ".xml.rels"}}) {
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !ends_with(name, suffix))
            continue;
        return verdamo_types::parse_uint64(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return std::nullopt;
}

std::vector<RelDecl> workbook_rels_decls(std::string_view xml) {
    std::vector<RelDecl> out;
    for_each_element(xml, "Relationship", false, [&](const Ev& ev) {
        auto type = attr_of(ev, "Type");
        auto target = attr_of(ev, "Target");
        // Order and repeats are kept, but the target mode is not; callers that must tell external
        // targets apart need workbook_rels_decls_with_ids.
        if (type && target) out.push_back(RelDecl{std::move(*type), std::move(*target)});
        return true;
    });
    return out;
}

std::vector<RelDeclWithId> workbook_rels_decls_with_ids(std::string_view xml) {
    std::vector<RelDeclWithId> out;
    for_each_element(xml, "Relationship", false, [&](const Ev& ev) {
        auto id = attr_of(ev, "Id");
        auto type = attr_of(ev, "Type");
        auto target = attr_of(ev, "Target");
        // A relationship without one of the three attributes is skipped silently, so the list can
        // be shorter than the number of elements.
        if (!id || !type || !target) return true;
        auto mode = attr_of(ev, "TargetMode");
        // A missing TargetMode means a part of the package.
        out.push_back(RelDeclWithId{std::move(*id), std::move(*type), std::move(*target),
                                    mode && verdamo_types::ascii_iequals(*mode, "External")});
        return true;
    });
    return out;
}

bool rel_names_no_part(const RelDeclWithId& rel) {
    // The target is tested as written, before any decoding. Other schemes, such as "mailto:", are
    // recognised only through their TargetMode.
    return rel.external || rel.target.starts_with('#') || rel.target.starts_with("http://") ||
           rel.target.starts_with("https://");
}

std::vector<std::string> relationship_ids(std::string_view xml) {
    std::vector<std::string> out;
    for_each_element(xml, "Relationship", false, [&](const Ev& ev) {
        // The id counts even when Type or Target is missing, unlike in the declaration readers
        // above, so the list also shows ids held by incomplete relationships.
        if (auto id = attr_of(ev, "Id")) out.push_back(std::move(*id));
        return true;
    });
    return out;
}

verdamo_types::Result<std::map<std::string, std::string>> xlsx_worksheet_rels(std::string_view xml) {
    std::map<std::string, std::string> out;
    // The callback can only stop the walk, so the reason is carried out through this variable and
    // tested once the walk has ended.
    std::optional<verdamo_types::Failure> failure;
    for_each_element(xml, "Relationship", true, [&](const Ev& ev) {
        auto id = attr_of(ev, "Id");
        auto type = attr_of(ev, "Type");
        auto target = attr_of(ev, "Target");
        // Matching the end of the type accepts both the transitional and the strict namespace.
        // Relationships of other types leave before the checks below, so an external hyperlink or
        // an id shared with one is no failure here.
        if (!id || !type || !target || !ends_with(*type, "/worksheet")) return true;
        if (auto mode = attr_of(ev, "TargetMode"); mode && verdamo_types::ascii_iequals(*mode, "External")) {
            failure = failf("external worksheet relationship target is not allowed: {}", *target);
            return false;
        }
        // Tested before emplace, which would keep the first target without a word and leave the
        // second sheet unnoticed.
        if (out.count(*id)) {
            failure = failf("duplicate worksheet relationship id is not allowed: {}", *id);
            return false;
        }
        out.emplace(std::move(*id), std::move(*target));
        return true;
    });
    if (failure) return std::move(*failure);
    return out;
}

namespace {

// A relationship's role: the last segment of its type, which the transitional
// and the strict namespaces share.
std::string_view type_role(std::string_view type) {
    // The view points into type, which must outlive it. A type without '/' is its own role.
    const size_t slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// What the package's own machinery owns, by part name in lower case: its
// content types and every relationship part. A save writes those itself, so
// no relationship names one in any role. Empty for any other part.
std::string_view machinery_part(std::string_view key) {
    if (key == "[content_types].xml") return "content types";
    if (ends_with(key, ".rels")) return "relationships";
    return {};
}

}  // namespace

PartRoles package_part_roles(std::optional<std::string_view> package_rels, std::optional<std::string_view> content_types,
                             const PartExists& exists) {
    PartRoles out;
    if (package_rels)
        for (const RelDeclWithId& rel : workbook_rels_decls_with_ids(*package_rels)) {
            const std::string_view role = type_role(rel.type);
            if (rel_names_no_part(rel) || role == "officeDocument") continue;
            // The first role given to a part stays. The package relationships are read before the
            // content types, so they win where the two disagree.
            out.try_emplace(verdamo_types::ascii_lower(rel_target_part("", rel.target, exists)), role);
        }
    if (content_types)
        for (const auto& [name, type] : content_type_decls(*content_types).overrides) {
            // "application/vnd.openxmlformats-officedocument.theme+xml": the
            // kind between the last '.' and "+xml".
            if (!ends_with(type, "+xml")) continue;
            const std::string_view kind = std::string_view(type).substr(0, type.size() - 4);
            // Without a '.', npos + 1 wraps to 0 and all of kind is taken.
            const std::string_view role = kind.substr(kind.rfind('.') + 1);
            static constexpr std::string_view OWN[] = {"theme", "calcChain", "core-properties", "extended-properties",
                                                       "custom-properties"};
            // Kinds outside the list are skipped, because the last word of a content type need not
            // be a relationship role: a workbook's "sheet.main+xml" would give "main" and clash
            // with every proper use.
            if (std::find(std::begin(OWN), std::end(OWN), role) == std::end(OWN)) continue;
            // A part name starting with '/' resolves from the root, and a relative one does too,
            // as the prefix is empty.
            out.try_emplace(verdamo_types::ascii_lower(rel_target_part("", name, exists)), role);
        }
    return out;
}

verdamo_types::Status check_part_roles(std::string_view rels_part, std::string_view xml, const PartExists& exists,
                                       bool among_themselves, const PartRoles* package_roles) {
    // The parts a read takes by their names, in their roles.
    static const std::map<std::string, std::string> BY_NAME{
        {"xl/workbook.xml", "workbook"}, {"xl/styles.xml", "styles"}, {"xl/sharedstrings.xml", "sharedStrings"}};
    const std::string dir = rels_target_dir(rels_part);
    // The part the relationships belong to: "xl/_rels/workbook.xml.rels" is xl/workbook.xml's.
    std::string owner;
    // 7 is the length of "/_rels/" and 5 that of ".rels": for "xl/_rels/workbook.xml.rels", at is
    // 2 and 26 - 2 - 7 - 5 = 12 characters remain, "workbook.xml". For "_rels/.rels" the owner
    // stays empty and the self-reference test is skipped.
    if (const size_t at = rels_part.rfind("/_rels/"); at != std::string_view::npos && ends_with(rels_part, ".rels"))
        owner = dir + std::string(rels_part.substr(at + 7, rels_part.size() - at - 7 - 5));
    const std::string owner_key = verdamo_types::ascii_lower(owner);
    // By part name in lower case: entry names are unique whatever their
    // letter case (the package checks). The id and role of the first
    // relationship naming each part.
    std::map<std::string, std::pair<std::string, std::string>> named;
    for (const RelDeclWithId& rel : workbook_rels_decls_with_ids(xml)) {
        if (rel_names_no_part(rel)) continue;
        const std::string part = rel_target_part(dir, rel.target, exists);
        const std::string key = verdamo_types::ascii_lower(part);
        const std::string_view role = type_role(rel.type);
        // Comes before the role tests because no role makes such a target acceptable.
        if (const std::string_view own = machinery_part(key); !own.empty())
            return failf("relationship {} ({}) of {} names {}, the package's {} part; one part cannot have two roles",
                         rel.id, role, rels_part, part, own);
        if (!owner.empty() && key == owner_key)
            return failf("relationship {} ({}) of {} names {}, the part it belongs to; one part cannot have two roles",
                         rel.id, role, rels_part, part);
        // The right role passes: a "styles" relationship may name xl/styles.xml, a "worksheet" one
        // may not.
        if (auto by_name = BY_NAME.find(key); by_name != BY_NAME.end() && by_name->second != role)
            return failf("relationship {} ({}) of {} names {}, the package's {} part; one part cannot have two roles",
                         rel.id, role, rels_part, part, by_name->second);
        if (!among_themselves) continue;
        // try_emplace leaves an earlier entry alone, so the message can name the first
        // relationship that claimed the part.
        auto [it, fresh] = named.try_emplace(key, rel.id, std::string(role));
        // Two tabs may show one worksheet part: a save gives each its own.
        if (!fresh && it->second.second != role)
            return failf("relationship {} ({}) of {} names {}, which relationship {} ({}) names already; one part "
                         "cannot have two roles",
                         rel.id, role, rels_part, part, it->second.first, it->second.second);
    }
    if (!package_roles) return {};
    // A second walk, so that a conflict found by the first one, in whichever relationship, is
    // reported ahead of a conflict with the package's roles.
    for (const RelDeclWithId& rel : workbook_rels_decls_with_ids(xml)) {
        if (rel_names_no_part(rel)) continue;
        const std::string part = rel_target_part(dir, rel.target, exists);
        const std::string_view role = type_role(rel.type);
        if (auto given = package_roles->find(verdamo_types::ascii_lower(part));
            given != package_roles->end() && given->second != role)
            return failf("relationship {} ({}) of {} names {}, the package's {} part; one part cannot have two roles",
                         rel.id, role, rels_part, part, given->second);
    }
    return {};
}

bool is_carried_sheet_type(std::string_view type) {
    // The leading '/' makes each suffix match a whole last segment, which is why the international
    // macro sheet needs its own entry: "/xlIntlMacrosheet" does not end with "/xlMacrosheet".
    for (std::string_view suffix : {"/chartsheet", "/dialogsheet", "/xlMacrosheet", "/xlIntlMacrosheet"})
        if (ends_with(type, suffix)) return true;
    return false;
}

std::map<std::string, RelDecl> xlsx_carried_sheet_rels(std::string_view xml) {
    std::map<std::string, RelDecl> out;
    for_each_element(xml, "Relationship", true, [&](const Ev& ev) {
        auto id = attr_of(ev, "Id");
        auto type = attr_of(ev, "Type");
        auto target = attr_of(ev, "Target");
        if (!id || !type || !target || !is_carried_sheet_type(*type)) return true;
        // A sheet must be a part of this package.
        if (auto mode = attr_of(ev, "TargetMode"); mode && verdamo_types::ascii_iequals(*mode, "External")) return true;
        // emplace ignores a repeated id, where xlsx_worksheet_rels fails and xlsx_rels takes the
        // later target.
        out.emplace(std::move(*id), RelDecl{std::move(*type), std::move(*target)});
        return true;
    });
    return out;
}

std::map<std::string, std::string> xlsx_rels(std::string_view xml, std::string_view type_suffix) {
    std::map<std::string, std::string> out;
    for_each_element(xml, "Relationship", true, [&](const Ev& ev) {
        auto id = attr_of(ev, "Id");
        auto type = attr_of(ev, "Type");
        auto target = attr_of(ev, "Target");
        // The last of several relationships with one id wins, and TargetMode is not looked at, so
        // external targets are returned as well.
        if (id && type && target && ends_with(*type, type_suffix)) out[std::move(*id)] = std::move(*target);
        return true;
    });
    return out;
}

bool workbook_has_external_link_relationship(std::string_view xml) {
    // The suffix must end the type, so a type ending in "/externalLinkPath" does not count.
    return !xlsx_rels(xml, "/externalLink").empty();
}

ContentTypeDecls content_type_decls(std::string_view xml) {
    ContentTypeDecls out;
    // Walks the XML itself because it collects two element names in one pass. Both lists keep
    // document order and repeats, and part names stay as written, so a caller has to resolve them
    // before comparing them with entry names.
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != EvKind::Start && ev.kind != EvKind::Empty) continue;
        std::string_view local = local_name(ev.name);
        if (local == "Default") {
            auto ext = attr_of(ev, "Extension");
            auto ct = attr_of(ev, "ContentType");
            if (ext && ct) out.defaults.emplace_back(std::move(*ext), std::move(*ct));
        } else if (local == "Override") {
            auto part = attr_of(ev, "PartName");
            auto ct = attr_of(ev, "ContentType");
            if (part && ct) out.overrides.emplace_back(std::move(*part), std::move(*ct));
        }
    }
    return out;
}

std::vector<std::string> extract_hyperlinks(std::string_view worksheet_xml, bool keep_linked) {
    std::vector<std::string> out;
    auto span = extract_raw_element(worksheet_xml, "hyperlinks");
    if (!span) return out;
    std::string_view s = *span;
    size_t pos = 0;
    while (auto tag = find_next_open_tag(s, pos)) {
        // Moved on before any test, so that a skipped tag is not found again forever.
        pos = tag->close + 1;
        // The name must match whole, so a "hyperlinks" container tag is passed over.
        if (local_name(tag->name) != "hyperlink") continue;
        std::string_view a = tag->attr_text(s);
        std::string_view t = uws_trim_end(a);
        // The '/' of a self-closing tag is cut off so that the attribute parser sees attributes
        // alone.
        if (!t.empty() && t.back() == '/') a = t.substr(0, t.size() - 1);
        if (!keep_linked && find_attr(parse_attrs(a), "id")) continue;
        // The parsed attributes only decide whether the tag is taken; its text is copied unchanged
        // from '<' to '>', entities included. Content after a start tag is not copied.
        out.emplace_back(s.substr(tag->start, tag->close + 1 - tag->start));
    }
    return out;
}

}  // namespace reader
