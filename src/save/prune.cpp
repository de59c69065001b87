/*
 * Works out, by following relationships between package parts, which parts can be dropped and
 * whether the ones that stay still hang together. Pruning walks the graph twice: first from all
 * that survives, then from the deleted sheets with the first result as a barrier, so a part both
 * sides reach is kept. The connectivity check makes a similar walk over relationship texts, where
 * owner_step handles one relationship part and pushes its targets for the caller's loop. The last
 * function follows no links and only searches part bytes for marker strings.
 */
#include "save/prune.h"

#include <algorithm>
#include <unordered_map>
#include "types/keyed_hash.h"

namespace save {

namespace {

using Walk = std::set<std::string>;

// Every part reached from `roots` through relationship parts, skipping the
// blocked names; relationship part names are visited too.
Walk walk_parts(const reader::RawEntries& entries, const std::vector<std::string>& roots, const Walk& blocked,
                const Walk& also_blocked) {
    // A name goes in before its part is pushed, so cycles end and a repeated root is walked once.
    // Roots are not tested against the blocked sets; callers filter them beforehand.
    Walk visited;
    std::vector<std::string> stack;
    for (const std::string& r : roots)
        if (visited.insert(r).second) stack.push_back(r);
    while (!stack.empty()) {
        std::string part = std::move(stack.back());
        stack.pop_back();
        std::string rels = reader::part_rels_name(part);
        // A part without a relationship part is a leaf: it stays in the result and leads nowhere.
        if (!entries.count(rels)) continue;
        visited.insert(rels);
        for (const std::string& t : reader::direct_rel_targets(entries, rels)) {
            if (blocked.count(t) || also_blocked.count(t) || visited.count(t)) continue;
            visited.insert(t);
            stack.push_back(t);
        }
    }
    return visited;
}

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

std::set<std::string> deleted_sheet_prunable_parts(const reader::RawEntries& entries,
                                                   const verdamo_types::TextMap<vm::WorksheetOrigin>& origins,
                                                   const std::vector<std::string>& sheet_order) {
    std::set<std::string> in_order(sheet_order.begin(), sheet_order.end());
    Walk deleted;
    std::vector<std::string> kept_sheets;
    for (const auto& [key, origin] : origins) {
        // An origin without a part path has no source part to keep or to prune.
        if (!origin.part_path) continue;
        if (in_order.count(key))
            kept_sheets.push_back(*origin.part_path);
        else
            deleted.insert(*origin.part_path);
    }
    // A kept sheet (a copy keeps no part) can share a path with a deleted one's origin.
    for (const std::string& k : kept_sheets) deleted.erase(k);
    if (deleted.empty()) return {};

    // What survives is reached from the kept sheets and from the targets of the workbook's and the
    // package's own relationships, which hold parts that no sheet names.
    std::vector<std::string> roots = kept_sheets;
    for (std::string_view rels : {std::string_view("xl/_rels/workbook.xml.rels"), std::string_view("_rels/.rels")})
        for (const std::string& t : reader::direct_rel_targets(entries, rels)) roots.push_back(t);
    // The workbook's relationships can still list the deleted sheets. Left among the roots, they
    // would mark all they reach as kept and nothing of theirs could be pruned.
    std::erase_if(roots, [&](const std::string& r) { return deleted.count(r) != 0; });
    Walk kept = walk_parts(entries, roots, deleted, {});

    std::vector<std::string> deleted_roots;
    for (const std::string& d : deleted)
        if (!kept.count(d)) deleted_roots.push_back(d);
    // Say kept sheet1 uses drawing1, and deleted sheet2 uses drawing1 and drawing2. The first walk
    // put drawing1 in kept, so this one stops there and returns sheet2, drawing2 and their
    // relationship parts.
    Walk gone = walk_parts(entries, deleted_roots, kept, {});
    std::set<std::string> out;
    // A relationship may name a part the entries do not hold, and the result lists only names that
    // exist there.
    for (const std::string& p : gone)
        if (!kept.count(p) && entries.count(p)) out.insert(p);
    return out;
}

namespace {

// Returns false as soon as one reference has no declaration or leads to a part outside `kept`.
// With owner XML only the ids it mentions are checked; without it, each id the relationship part
// declares.
bool owner_step(std::string_view rels_name, std::string_view rels_text, std::optional<std::string_view> owner_xml,
                std::vector<std::string>& stack, std::set<std::string>& visited, const std::set<std::string>& kept) {
    // A relationship part seen before has been checked already; stopping here also ends cycles
    // between parts.
    if (!visited.insert(std::string(rels_name)).second) return true;
    verdamo_types::TextMap<reader::RelDeclWithId> by_id;
    for (auto& r : reader::workbook_rels_decls_with_ids(rels_text)) by_id[r.id] = std::move(r);
    std::vector<std::string> ids;
    if (owner_xml) {
        std::string_view x = *owner_xml;
        // Matches the attribute under whatever namespace prefix: in r:id="rId2" the match starts
        // at the colon, the value begins 5 characters later and runs to the next quote, giving
        // rId2. An unclosed value makes the check fail.
        for (size_t at = x.find(":id=\""); at != std::string_view::npos; at = x.find(":id=\"", at + 1)) {
            size_t from = at + 5;
            size_t end = x.find('"', from);
            if (end == std::string_view::npos) return false;
            ids.emplace_back(x.substr(from, end - from));
        }
    } else {
        for (const auto& [id, target] : by_id) ids.push_back(id);
    }
    std::string dir = reader::rels_target_dir(rels_name);
    for (const std::string& id : ids) {
        auto it = by_id.find(id);
        // The XML uses an id that its relationship part does not declare.
        if (it == by_id.end()) return false;
        // A link out of the package or to a place in the workbook leaves nothing to carry.
        if (reader::rel_names_no_part(it->second)) continue;
        // A target names a kept part decoded or, failing that, as written.
        std::string part = reader::rel_target_part(dir, it->second.target,
                                                   [&](const std::string& name) { return kept.count(name) != 0; });
        if (!kept.count(part)) return false;
        stack.push_back(std::move(part));
    }
    return true;
}

}  // namespace

bool relationship_owner_graph_is_connected(std::string_view owner_xml, std::string_view owner_rels,
                                           std::string_view owner_rels_name, const RelTexts& rel_texts,
                                           const std::set<std::string>& kept) {
    std::vector<std::string> stack;
    std::set<std::string> visited;
    // Only this first step passes the owner's XML, so relationships that the element does not
    // mention cannot fail the check. Parts reached later have all their relationships checked.
    if (!owner_step(owner_rels_name, owner_rels, owner_xml, stack, visited, kept)) return false;
    while (!stack.empty()) {
        std::string part = std::move(stack.back());
        stack.pop_back();
        std::string rels = reader::part_rels_name(part);
        auto it = rel_texts.find(rels);
        if (it == rel_texts.end()) continue;
        if (!owner_step(rels, it->second, std::nullopt, stack, visited, kept)) return false;
    }
    return true;
}

bool has_unrewritable_structural_ooxml_refs(const reader::RawEntries& entries, bool rename_edit,
                                            const std::vector<std::string>& other_sheet_parts,
                                            const std::vector<std::string>& worksheet_parts) {
    // Without source entries there are no references to break.
    if (entries.empty()) return false;
    bool drawings = false, pivot_caches = false, chart_rels = false;
    auto draws = [](const std::string& xml) { return contains(xml, "<drawing") || contains(xml, "<legacyDrawing"); };
    for (const auto& [name, bytes] : entries) {
        if (name.starts_with("xl/worksheets/") && name.ends_with(".xml") && draws(bytes)) drawings = true;
        // Substring search over the relationship bytes, so relationship types and target paths
        // both count.
        if (name.ends_with(".rels") && (contains(bytes, "/chart") || contains(bytes, "/pivot"))) chart_rels = true;
    }
    for (const std::string& part : worksheet_parts)
        if (auto it = entries.find(part); it != entries.end() && draws(it->second)) drawings = true;
    // Only their relationship parts are loaded; a drawing is one of them.
    for (const std::string& part : other_sheet_parts)
        if (auto it = entries.find(reader::part_rels_name(part)); it != entries.end() && contains(it->second, "/drawing"))
            drawings = true;
    if (auto it = entries.find("xl/workbook.xml"); it != entries.end() && contains(it->second, "<pivotCaches"))
        pivot_caches = true;
    // A rename is reported as no obstacle whatever the scan found.
    if (rename_edit) return false;
    // Pivot caches block by themselves. Chart or pivot relationships block only along with a
    // drawing on some sheet.
    return pivot_caches || (chart_rels && drawings);
}

}  // namespace save
