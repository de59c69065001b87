/*
 * Makes sure a workbook with dynamic array formulas is saved with a cell-metadata block that marks
 * them, and records that block's index in the save plan. The planning step first looks for such
 * formulas, then either takes the metadata part the plan already carries or generates a new one. A
 * carried part is scanned once for its type, property and cell block. Whatever is missing is
 * collected as text edits against the original offsets and applied together at the end. Planning
 * reads and changes the plan's part lists, so those must be filled before it runs.
 */
#include "save/metadata_part.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "reader/package_parts.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "save/ooxml_names.h"
#include "save/source_package.h"
#include "save/xlsx_plan.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::Status;

namespace {

// Names both the metadataType and the futureMetadata section; the scan matches each by this
// string.
constexpr std::string_view DYNAMIC_TYPE = "XLDAPR";
constexpr std::string_view DYNAMIC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";
constexpr std::string_view DYNAMIC_EXT_URI = "{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}";

// Elements in the part's own prefix ("" or "x:").
struct Names {
    // Either empty or ending in its colon, so el() can simply join the two.
    std::string p;
    std::string el(std::string_view local) const { return p + std::string(local); }
};

// <metadataType name="XLDAPR" .../>, with the flags the common application writes.
std::string type_element(const Names& n) {
    return fmt::format("<{} name=\"{}\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
                       "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" "
                       "assign=\"1\" coerce=\"1\" cellMeta=\"1\"/>",
                       n.el("metadataType"), DYNAMIC_TYPE);
}

// The future-metadata block holding the dynamic-array property.
std::string future_block(const Names& n) {
    // The xda namespace is declared on the property element itself, so the block can go into a
    // part whose root does not declare it.
    return fmt::format("<{0}><{1}><{2} uri=\"{3}\"><xda:dynamicArrayProperties xmlns:xda=\"{4}\" fDynamic=\"1\" "
                       "fCollapsed=\"0\"/></{2}></{1}></{0}>",
                       n.el("bk"), n.el("extLst"), n.el("ext"), DYNAMIC_EXT_URI, DYNAMIC_NS);
}

// `t` counts types from 1 and `v` counts future-metadata blocks from 0, so the first of each gives
// t="1" v="0".
std::string cell_block(const Names& n, uint32_t t, uint32_t v) {
    return fmt::format("<{0}><{1} t=\"{2}\" v=\"{3}\"/></{0}>", n.el("bk"), n.el("rc"), t, v);
}

// A missing attribute and an empty one both come back as an empty string.
std::string attr_text(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    const std::vector<reader::Attr> attrs = reader::parse_attrs(tag.attr_text(text));
    const reader::Attr* a = reader::find_attr(attrs, name);
    return a ? a->value.str() : std::string();
}

// A section of the part: its start tag, where its end tag starts (nothing for
// an empty-element tag) and how many records it holds.
struct Section {
    // None when the part has no such section, which is a different case from an empty-element tag.
    std::optional<reader::OpenTag> tag;
    size_t end = std::string_view::npos;
    uint32_t records = 0;
};

// Replaces [from, to) of the original text; from == to is a plain insertion.
struct Edit {
    size_t from, to;
    std::string text;
};

}  // namespace

std::string dynamic_array_metadata_xml() {
    const Names n;
    return fmt::format(
        "{}\n<metadata xmlns=\"{}\" xmlns:xda=\"{}\"><metadataTypes count=\"1\">{}</metadataTypes>"
        "<futureMetadata name=\"{}\" count=\"1\">{}</futureMetadata><cellMetadata count=\"1\">{}</cellMetadata>"
        "</metadata>\n",
        ooxml::XML_DECL, ooxml::MAIN_NS, DYNAMIC_NS, type_element(n), DYNAMIC_TYPE, future_block(n), cell_block(n, 1, 0));
}

// Looks for a type, a property and a cell block that names both. If all three exist the part needs
// no change and only the index is returned; otherwise the missing pieces are appended and the
// patched text is returned too.
std::optional<DynamicArrayMetadata> dynamic_array_metadata(std::string_view xml) {
    // One walk over the start tags: the sections, the index of the dynamic
    // type (1-based), of its property block (0-based) and of the cell block
    // naming both (1-based).
    std::optional<reader::OpenTag> root;
    Section types, future, cells;
    std::optional<size_t> root_ext;       // a root-level extLst
    std::optional<size_t> value_section;  // valueMetadata
    uint32_t type = 0, cell = 0;
    std::optional<uint32_t> property;
    enum class In { Root, Types, Future, OtherFuture, Cells, Other } in = In::Root;
    // The walk sees start tags only, so leaving a section is detected by comparing a tag's offset
    // with this one.
    size_t section_end = std::string_view::npos;
    auto end_of = [&](const reader::OpenTag& tag) {
        // The offset just past the tag, so even a section that follows directly counts as outside
        // it.
        if (tag.self_closing(xml)) return tag.close + 1;
        size_t at = xml.find("</" + std::string(tag.name) + ">", tag.close);
        return at == std::string_view::npos ? xml.size() : at;
    };
    // The pair (0, UINT32_MAX) stands for a block without a usable record; type indexes start at
    // 1, so 0 matches no type.
    std::vector<std::pair<uint32_t, uint32_t>> rc_of_block;  // (t, v) of each cell block's first record
    for (auto tag = reader::find_next_open_tag(xml, 0); tag; tag = reader::find_next_open_tag(xml, tag->close + 1)) {
        const std::string_view local = reader::local_name(tag->name);
        if (!root) {
            if (local != "metadata") return std::nullopt;
            root = tag;
            continue;
        }
        // Must come before the Root test, because the tag that ends one section may itself open
        // the next.
        if (section_end != std::string_view::npos && tag->start >= section_end) in = In::Root;
        if (in == In::Root) {
            section_end = end_of(*tag);
            if (local == "metadataTypes") {
                in = In::Types;
                // `end` stays npos for an empty-element tag, although section_end is set: there is
                // no end tag to insert in front of, and the patching below tells the cases apart
                // by this.
                types = {tag, tag->self_closing(xml) ? std::string_view::npos : section_end, 0};
            } else if (local == "futureMetadata") {
                // Only the first section with this name is used; a later one is skipped like one
                // of another type.
                const bool ours = attr_text(xml, *tag, "name") == DYNAMIC_TYPE && !future.tag;
                in = ours ? In::Future : In::OtherFuture;
                if (ours) future = {tag, tag->self_closing(xml) ? std::string_view::npos : section_end, 0};
            } else if (local == "cellMetadata") {
                in = In::Cells;
                cells = {tag, tag->self_closing(xml) ? std::string_view::npos : section_end, 0};
            } else {
                in = In::Other;
                // The first valueMetadata and root-level extLst are remembered as places to insert
                // new sections before.
                if (local == "valueMetadata" && !value_section) value_section = tag->start;
                if (local == "extLst" && !root_ext) root_ext = tag->start;
            }
            continue;
        }
        if (in == In::Types && local == "metadataType") {
            ++types.records;
            // Every type is counted, whatever its name, since the index is its position among them
            // all; the first match wins.
            if (!type && attr_text(xml, *tag, "name") == DYNAMIC_TYPE) type = types.records;
        } else if (in == In::Future && local == "bk") {
            ++future.records;
        } else if (in == In::Future && local == "dynamicArrayProperties" && !property && future.records > 0) {
            // An XML boolean may be spelled either way. The records > 0 test above keeps the
            // subtraction from wrapping.
            const std::string d = attr_text(xml, *tag, "fDynamic");
            if (d == "1" || d == "true") property = future.records - 1;
        } else if (in == In::Cells && local == "bk") {
            ++cells.records;
            // Each block gets an entry even if no record in it can be read, so an entry's position
            // plus one is always the block's cm index.
            rc_of_block.emplace_back(0, UINT32_MAX);
        } else if (in == In::Cells && local == "rc" && !rc_of_block.empty() && rc_of_block.back().first == 0) {
            const auto t = reader::parse_plain_u32(attr_text(xml, *tag, "t"));
            const auto v = reader::parse_plain_u32(attr_text(xml, *tag, "v"));
            if (t && v) rc_of_block.back() = {*t, *v};
        }
    }
    // An empty-element root has no inside to add sections to, so it is treated like text that is
    // no metadata part.
    if (!root || root->self_closing(xml)) return std::nullopt;
    if (type && property) {
        // With type 1 and property 0, blocks (2,0) and (1,0) give cell 2.
        for (size_t i = 0; i < rc_of_block.size() && !cell; ++i)
            if (rc_of_block[i] == std::make_pair(type, *property)) cell = uint32_t(i + 1);
        if (cell) return DynamicArrayMetadata{cell, std::nullopt};
    }

    // Added where missing, after what the part holds, so no index it uses moves.
    Names n;
    // For a root named "x:metadata" this gives "x:", so added elements land in the same namespace
    // as the root.
    if (size_t colon = root->name.find(':'); colon != std::string_view::npos)
        n.p = std::string(root->name.substr(0, colon + 1));
    const size_t root_end = xml.rfind("</" + std::string(root->name));
    if (root_end == std::string_view::npos) return std::nullopt;
    std::vector<Edit> edits;
    auto recount = [&](const Section& s, uint32_t count) {
        std::string_view tag = xml.substr(s.tag->start, s.tag->close + 1 - s.tag->start);
        // Touches the start tag only, so it never overlaps the insertion made at the section's end
        // tag.
        edits.push_back({s.tag->start, s.tag->close + 1, reader::with_attr(tag, "count", fmt::format("{}", count))});
    };
    // A section that is an empty-element tag is written again whole.
    auto fill = [&](const Section& s, std::string_view local, std::string attrs, std::string inner) {
        // The old tag is dropped with its attributes, so `attrs` has to supply all the section
        // needs.
        const size_t from = s.tag ? s.tag->start : 0;
        const size_t to = s.tag ? s.tag->close + 1 : 0;
        edits.push_back({from, to, fmt::format("<{0}{1}>{2}</{0}>", n.el(local), attrs, inner)});
    };
    // New sections keep the schema's order: futureMetadata, cellMetadata, valueMetadata, extLst.
    // Each goes before the first later section present, or before the root's end tag.
    const size_t before_cells = cells.tag ? cells.tag->start : value_section ? *value_section : root_ext ? *root_ext : root_end;
    const size_t before_tail = value_section ? *value_section : root_ext ? *root_ext : root_end;
    if (!type) {
        // A part with two other types gets the new one as number 3; the numbers 1 and 2 used by
        // its records still hold.
        type = types.records + 1;
        if (types.tag && types.end != std::string_view::npos) {
            edits.push_back({types.end, types.end, type_element(n)});
            recount(types, type);
        } else if (types.tag) {
            fill(types, "metadataTypes", " count=\"1\"", type_element(n));
        } else {
            // metadataTypes comes first in the schema's order, hence directly after the root's
            // start tag.
            edits.push_back({root->close + 1, root->close + 1,
                             fmt::format("<{0} count=\"1\">{1}</{0}>", n.el("metadataTypes"), type_element(n))});
        }
    }
    if (!property) {
        // Zero-based, so the old block count is the new block's index.
        property = future.records;
        if (future.tag && future.end != std::string_view::npos) {
            edits.push_back({future.end, future.end, future_block(n)});
            recount(future, future.records + 1);
        } else if (future.tag) {
            fill(future, "futureMetadata", fmt::format(" name=\"{}\" count=\"1\"", DYNAMIC_TYPE), future_block(n));
        } else {
            edits.push_back({before_cells, before_cells,
                             fmt::format("<{0} name=\"{1}\" count=\"1\">{2}</{0}>", n.el("futureMetadata"),
                                         DYNAMIC_TYPE, future_block(n))});
        }
    }
    // Also reached when the type and property exist but no block pairs them; then just this block
    // is added.
    cell = cells.records + 1;
    if (cells.tag && cells.end != std::string_view::npos) {
        edits.push_back({cells.end, cells.end, cell_block(n, type, *property)});
        recount(cells, cell);
    } else if (cells.tag) {
        fill(cells, "cellMetadata", " count=\"1\"", cell_block(n, type, *property));
    } else {
        edits.push_back({before_tail, before_tail,
                         fmt::format("<{0} count=\"1\">{1}</{0}>", n.el("cellMetadata"), cell_block(n, type, *property))});
    }
    // Applied from the end, so earlier offsets hold; of two at one place the
    // later is applied first, so the earlier ends up in front.
    std::reverse(edits.begin(), edits.end());
    // In a part with an empty root body, all three sections are inserted at one offset. They were
    // queued as types, future, cells; applied as cells, future, types, each pushes the previous
    // one back and they end up in the queued order.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from > b.from; });
    std::string out(xml);
    for (const Edit& e : edits) out.replace(e.from, e.to - e.from, e.text);
    return DynamicArrayMetadata{cell, std::move(out)};
}

bool has_dynamic_array_formulas(const vm::Vm& vm) {
    // A non-empty spill map settles the question without scanning cells.
    for (const std::string& key : vm.sheet_order)
        if (const vm::SpillMap* sm = vm.spills(key); sm && !sm->empty()) return true;
    // Formulas marked dynamic that spill nothing.
    for (const std::string& key : vm.sheet_order)
        if (const vm::CellMap* cells = vm.cells_by_key(key))
            for (const vm::CellEntry& e : *cells)
                if (e.cell.formula.marked()) return true;
    return false;
}

Status plan_dynamic_array_metadata(const vm::Vm& vm, XlsxSavePlan& plan) {
    // dynamic_array_cm is left untouched when there is nothing to mark.
    if (!has_dynamic_array_formulas(vm)) return {};
    // Parts the output has so far.
    auto taken = [&](const std::string& name) {
        return std::find(plan.raw_copy_parts.begin(), plan.raw_copy_parts.end(), name) != plan.raw_copy_parts.end() ||
               std::any_of(plan.generated_parts.begin(), plan.generated_parts.end(),
                           [&](const auto& g) { return g.first == name; });
    };
    // The workbook's own metadata part, when the source package carries one.
    std::optional<std::string> part;
    // Without a break, the last relationship of this type decides.
    for (const reader::RelDecl& r : plan.workbook_carried_rels)
        if (r.type == REL_SHEET_METADATA) part = reader::rel_target_part("xl/", r.target, taken);
    if (part) {
        auto generated = std::find_if(plan.generated_parts.begin(), plan.generated_parts.end(),
                                      [&](const auto& g) { return g.first == *part; });
        auto raw = std::find(plan.raw_copy_parts.begin(), plan.raw_copy_parts.end(), *part);
        std::optional<std::string> text;
        if (generated != plan.generated_parts.end()) {
            // Text already generated for the part is what will be saved, so it is patched in
            // preference to the source's bytes.
            text = generated->second;
        } else if (raw != plan.raw_copy_parts.end() && plan.source) {
            text = VD_TRY(read_source_entry(*plan.source, *part));
        }
        if (text) {
            auto found = dynamic_array_metadata(*text);
            // A part we cannot read is carried as it is; the formulas are then
            // saved as array formulas without the mark.
            if (!found) return {};
            plan.dynamic_array_cm = found->cm;
            // The block was already there, so the part stays in whichever list holds it.
            if (!found->patched) return {};
            if (generated != plan.generated_parts.end()) {
                generated->second = std::move(*found->patched);
            } else {
                // Moved from the copied parts to the generated ones, or the output would hold two
                // entries of one name.
                plan.raw_copy_parts.erase(raw);
                plan.generated_parts.emplace_back(*part, std::move(*found->patched));
            }
            return {};
        }
    }
    // A new part, under a name no other part has.
    std::string name = "xl/metadata.xml";
    // Tries xl/metadata.xml, then xl/metadata1.xml, xl/metadata2.xml and so on.
    for (uint32_t i = 1; taken(name); ++i) name = fmt::format("xl/metadata{}.xml", i);
    plan.generated_parts.emplace_back(name, dynamic_array_metadata_xml());
    // Last, so the ids the carried relationships were given stay theirs.
    plan.workbook_carried_rels.push_back({std::string(REL_SHEET_METADATA), name.substr(3)});
    // Content types name a part from the package root, with a leading slash; the relationship
    // target above is relative to xl/, so "xl/metadata.xml" becomes "metadata.xml" there.
    plan.part_content_types.emplace_back("/" + name, std::string(CT_SHEET_METADATA));
    // The generated part holds a single cell block, and cm counts from 1.
    plan.dynamic_array_cm = 1;
    return {};
}

}  // namespace save
