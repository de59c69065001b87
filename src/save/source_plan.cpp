#include "save/source_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/stored_prefixes.h"
#include "formula/stored_tables.h"
#include "ooxml_patch/created_chart.h"
#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/cell_refs.h"
#include "reader/table_xml.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/validation_xml.h"
#include "reader/xml_span.h"
#include "save/calc_chain.h"
#include "save/ooxml_names.h"
#include "save/patch_pass.h"
#include "save/prune.h"
#include "save/sheet_tabs.h"
#include "save/shared_strings_writer.h"
#include "save/source_package.h"
#include "save/xlsx_plan.h"
#include "save/xml_children.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/objects/chart_create.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Status;

namespace {

constexpr std::string_view WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";
constexpr std::string_view REL_TABLE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
constexpr std::string_view CT_TABLE = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
constexpr std::string_view CT_VBA = "application/vnd.ms-office.vbaProject";

bool is_utf8(std::string_view s) { return verdamo_types::utf8_valid(s); }

// The children that hold cell references the model does not keep: the saver
// shifts them after a row or column edit of their sheet.
const std::set<std::string_view> UNSHIFTED_REF_CHILDREN = {
    "protectedRanges", "scenarios",   "sortState",     "dataConsolidate", "customSheetViews", "rowBreaks",
    "colBreaks",       "cellWatches", "ignoredErrors", "smartTags",       "extLst"};
// The drawings whose shapes sit on cells; the header and footer ones do not.
const std::set<std::string_view> DRAWING_CHILDREN = {"drawing", "legacyDrawing"};

bool has_rel_id(std::string_view raw) { return raw.find(":id=\"") != std::string_view::npos; }

// The start tag without its relationship id attributes; the rest byte for byte.
std::string strip_rel_ids(std::string_view raw) {
    auto tag = reader::find_next_open_tag(raw, 0);
    if (!tag) return std::string(raw);
    std::string head(raw.substr(0, tag->close));
    for (size_t at = head.find(":id=\""); at != std::string::npos; at = head.find(":id=\"")) {
        size_t name_start = at;
        while (name_start > 0 && head[name_start - 1] != ' ' && head[name_start - 1] != '\t' &&
               head[name_start - 1] != '\n' && head[name_start - 1] != '\r')
            --name_start;
        size_t end = head.find('"', at + 5);
        if (end == std::string::npos) break;
        size_t ws = name_start;
        while (ws > 0 && (head[ws - 1] == ' ' || head[ws - 1] == '\t' || head[ws - 1] == '\n' || head[ws - 1] == '\r'))
            --ws;
        head.erase(ws, end + 1 - ws);
    }
    return head + std::string(raw.substr(tag->close));
}

std::optional<uint32_t> table_part_number(std::string_view name) {
    if (!name.starts_with("xl/tables/table") || !name.ends_with(".xml")) return std::nullopt;
    std::string_view mid = name.substr(15, name.size() - 15 - 4);
    return reader::parse_plain_u32(mid);
}

// The content-type override a carried part is written with: (its part name,
// its type). A source override names the part as written or escaped (as
// relationships name it), and its name is kept as the source wrote it.
std::optional<std::pair<std::string, std::string>> content_type_for(std::string_view part,
                                                                    const reader::ContentTypeDecls& decls) {
    std::string slash = "/" + std::string(part);
    for (const auto& o : decls.overrides)
        if (o.first == slash) return o;
    for (const auto& o : decls.overrides)
        if (o.first.find('%') != std::string::npos && reader::decode_part_uri(o.first) == slash) return o;
    size_t dot = part.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? part : part.substr(dot + 1);
    if (ext == "rels" || ext == "xml") return std::nullopt;
    for (const auto& [e, type] : decls.defaults)
        if (e == ext) return std::pair{slash, type};
    if (part.size() > 12 && part.starts_with("xl/vbaProject")) return std::pair{slash, std::string(CT_VBA)};
    return std::nullopt;
}

// The row and column edits since loading, each with the loaded key of the
// sheet it was made on (renames followed back), for the texts of the package,
// which still name sheets as they were loaded.
std::vector<std::pair<const vm::LayoutEdit*, std::string>> line_edits_by_loaded_key(const vm::LayoutEdits& journal) {
    std::vector<std::pair<const vm::LayoutEdit*, std::string>> out;
    std::map<std::string, std::string> loaded;  // key now -> key when loaded
    for (const vm::LayoutEdit& e : journal.list) {
        auto it = loaded.find(e.sheet);
        const std::string was = it == loaded.end() ? e.sheet : it->second;
        if (e.kind == vm::LayoutEdit::Kind::Lines) {
            out.emplace_back(&e, was);
        } else if (e.kind == vm::LayoutEdit::Kind::Rename) {
            if (it != loaded.end()) loaded.erase(it);
            loaded[verdamo_types::sheet_key(e.new_name)] = was;
        }
    }
    return out;
}

// A defined name's formula after the row and column edits: names scoped to a
// sheet take it as their own sheet; workbook names only their qualified
// references (the edited sheet taken as their own).
std::string shift_defined_name(std::string body, const std::vector<std::pair<const vm::LayoutEdit*, std::string>>& edits,
                               const std::optional<std::string>& scope) {
    if (!scope && body.find('!') == std::string::npos) return body;
    for (const auto& [e, edited] : edits) {
        auto r = formula::rewrite::shift_references(
            body, scope ? *scope : edited, edited,
            e->rows ? formula::rewrite::Axis::Rows : formula::rewrite::Axis::Columns, {e->insert, e->at, e->count});
        if (r.ok() && r->status == formula::rewrite::Rewrite::Status::Rewritten) body = std::move(r->text);
    }
    return body;
}

// Defined names after sheets were deleted, moved or renamed: a name scoped to
// a deleted sheet goes, references to a deleted sheet become #REF!, scopes
// follow the sheets to their new positions, and renamed sheets are renamed.
// localSheetId counts every tab, chart sheets included: source_positions maps
// each source tab to its written place.
std::optional<std::string> carry_defined_names(const vm::Vm& vm, std::string_view workbook_xml,
                                               const std::string& element,
                                               const std::vector<std::optional<size_t>>& source_positions) {
    std::vector<reader::SheetDecl> decls = reader::xlsx_workbook_sheets(workbook_xml);
    std::vector<std::optional<size_t>> new_index(decls.size());
    std::set<std::string> deleted_names;  // keys of the names deleted sheets were loaded with
    bool changed = false;
    for (size_t i = 0; i < decls.size(); ++i) {
        std::optional<size_t> pos = i < source_positions.size() ? source_positions[i] : std::nullopt;
        if (!pos) deleted_names.insert(verdamo_types::sheet_key(decls[i].name));
        if (pos != i) changed = true;
        new_index[i] = pos;
    }
    std::map<std::string, std::string> renames(vm.sheet_renames.begin(), vm.sheet_renames.end());
    const auto line_edits = line_edits_by_loaded_key(vm.layout_edits);
    if (!changed && renames.empty() && line_edits.empty()) return element;

    std::string out;
    for (const reader::RawDefinedName& dn : reader::extract_defined_name_elements(element)) {
        std::string xml = dn.xml;
        if (auto local = reader::span_attr_str(xml, "localSheetId")) {
            auto n = reader::parse_plain_u32(*local);
            if (n && *n < decls.size()) {
                if (!new_index[*n]) continue;
                if (*new_index[*n] != *n) xml = reader::with_attr(xml, "localSheetId", fmt::format("{}", *new_index[*n]));
            }
        }
        // The content span, found again in the edited element.
        size_t shift = xml.size() - dn.xml.size();
        size_t start = dn.inner_start + shift, end = dn.inner_end + shift;
        std::string text = reader::xml_unescape_cow(std::string_view(xml).substr(start, end - start)).str();
        // Edited without the prefixes files store, which the parser does not read.
        if (auto plain = formula::strip_stored_prefixes(text)) text = std::move(*plain);
        std::string body = text;
        bool edited = false;
        if (!line_edits.empty()) {
            std::optional<std::string> scope;
            if (auto local = reader::span_attr_str(dn.xml, "localSheetId"))
                if (auto n = reader::parse_plain_u32(*local); n && *n < decls.size())
                    scope = verdamo_types::sheet_key(decls[*n].name);
            std::string shifted = shift_defined_name(body, line_edits, scope);
            if (shifted != body) {
                body = std::move(shifted);
                edited = true;
            }
        }
        if (!deleted_names.empty() && body.find('!') != std::string::npos) {
            if (auto parsed = formula::parser::parse_name_with_refs(body); parsed.ok()) {
                std::vector<formula::rewrite::TextPatch> patches;
                for (const auto& occ : parsed.value().refs)
                    if (occ.sheet && deleted_names.count(verdamo_types::sheet_key(occ.sheet->name)))
                        patches.push_back({occ.sheet->start, occ.span.end, "#REF!"});
                for (const auto& d : parsed.value().deleted)
                    if (deleted_names.count(verdamo_types::sheet_key(d.sheet.name)))
                        patches.push_back({d.span.start, d.span.end, "#REF!"});
                if (!patches.empty()) {
                    body = formula::rewrite::apply_patches(formula::parser::formula_body(body), std::move(patches));
                    edited = true;
                }
            }
        }
        if (!renames.empty()) {
            auto r = formula::rewrite::rewrite_defined_name_for_renames(body, renames);
            if (r.status == formula::rewrite::Rewrite::Status::Rewritten) {
                body = std::move(r.text);
                edited = true;
            }
        }
        if (edited) {
            if (auto stored = formula::stored_formula_text(body, {})) body = std::move(*stored);
            xml = xml.substr(0, start) + reader::xml_escape(body) + xml.substr(end);
        }
        out += xml;
    }
    if (out.empty()) return std::nullopt;
    // The source element's own attributes stay.
    auto root = reader::extract_root_attrs(element, "definedNames");
    return root ? fmt::format("<definedNames {}>{}</definedNames>", *root, out)
                : fmt::format("<definedNames>{}</definedNames>", out);
}

// An edit other than a sheet moved or copied: a reference a part writes
// may name cells or a sheet it changed.
bool references_edited(const vm::LayoutEdits& edits) {
    return std::any_of(edits.list.begin(), edits.list.end(), [](const vm::LayoutEdit& e) {
        return e.kind != vm::LayoutEdit::Kind::Move && e.kind != vm::LayoutEdit::Kind::Copy;
    });
}

// A link into the workbook follows its sheet as formulas do: renamed with
// it, #REF! once it is deleted. A place that is no reference stays.
void follow_link_location(std::string& link, const vm::Vm& vm, const std::string& key) {
    auto place = reader::span_attr_str(link, "location");
    if (!place) return;
    if (auto moved = ooxml_patch::replay_formula(*place, vm.layout_edits, key); moved && *moved != *place)
        link = reader::with_attr(link, "location", *moved);
}

}  // namespace

std::optional<std::string> rewrite_external_references_xml(std::string_view element, std::string_view workbook_rels,
                                                           const std::vector<reader::RelDecl>& carried,
                                                           size_t first_number) {
    // Each source id goes to the new id of the last carried relationship with
    // its type and target; a source id without one cannot be carried.
    std::map<std::string, std::optional<std::string>, std::less<>> by_id;
    for (auto& r : reader::workbook_rels_decls_with_ids(workbook_rels)) {
        std::optional<std::string> to;
        for (size_t i = carried.size(); i-- > 0;)
            if (carried[i].type == r.type && carried[i].target == r.target) {
                to = fmt::format("rId{}", first_number + i);
                break;
            }
        by_id[r.id] = std::move(to);
    }
    std::set<std::string, std::less<>> new_ids;
    for (size_t i = 0; i < carried.size(); ++i) new_ids.insert(fmt::format("rId{}", first_number + i));
    // Every reference, under any prefix and in either quote, is renumbered and
    // checked in one pass, so none keeps an id that now names another part.
    std::string out;
    size_t pos = 0;
    for (size_t at = element.find(":id="); at != std::string_view::npos; at = element.find(":id=", pos)) {
        const size_t from = at + 5;
        if (from > element.size()) break;
        const char quote = element[at + 4];
        if (quote != '"' && quote != '\'') {
            pos = at + 4;
            continue;
        }
        const size_t end = element.find(quote, from);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view value = element.substr(from, end - from);
        std::string_view to;
        if (auto it = by_id.find(value); it != by_id.end()) {
            if (!it->second) return std::nullopt;
            to = *it->second;
        } else if (new_ids.count(value)) {
            to = value;
        } else {
            return std::nullopt;
        }
        out.append(element.substr(pos, from - pos));
        out.append(to);
        pos = end;
    }
    out.append(element.substr(pos));
    return out;
}

namespace {

struct Carry {
    reader::ContentTypeDecls content_types;
    std::optional<std::string> workbook_xml;
    std::map<std::string, std::string> sheet_xml;  // by sheet key
    std::set<std::string> prunable;
    std::set<std::string> carried;
    RelTexts rel_texts;
    std::optional<std::string> workbook_rels_text;
    bool structural = false;
    bool rename = false;
    reader::PartExists in_source;  // the source package has the entry
};

// The target naming `part` from a part in `dir` (a directory with its
// trailing '/', or empty for the root): up past what they do not share, then
// down to the part.
std::string relative_target(std::string_view dir, std::string_view part) {
    size_t shared = 0;
    for (size_t i = 0; i < dir.size() && i < part.size() && dir[i] == part[i]; ++i)
        if (dir[i] == '/') shared = i + 1;
    std::string out;
    for (size_t i = shared; i < dir.size(); ++i)
        if (dir[i] == '/') out += "../";
    out += part.substr(shared);
    return out;
}

// A relationship part moved from `from_dir` to `to_dir` (the directories its
// targets are read from): each target that names a part of the package names
// it from the new place. Links out of the package and to places in the
// workbook stay as written.
std::string rebase_relationship_targets(std::string_view rels, std::string_view from_dir, std::string_view to_dir,
                                        const reader::PartExists& exists) {
    std::string out;
    size_t copied = 0, pos = 0;
    while (auto tag = reader::find_next_open_tag(rels, pos)) {
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "Relationship") continue;
        const std::string_view one = rels.substr(tag->start, tag->close + 1 - tag->start);
        const auto target = reader::span_attr_str(one, "Target");
        if (!target) continue;
        const auto mode = reader::span_attr_str(one, "TargetMode");
        if (reader::rel_names_no_part(
                reader::RelDeclWithId{{}, {}, *target, mode && verdamo_types::ascii_iequals(*mode, "External")}))
            continue;
        const std::string part = reader::rel_target_part(from_dir, *target, exists);
        out.append(rels.substr(copied, tag->start - copied));
        out += reader::with_attr(one, "Target", relative_target(to_dir, part));
        copied = tag->close + 1;
    }
    out.append(rels.substr(copied));
    return out;
}

// The relationship part without the relationship `id`.
std::string without_relationship(std::string_view rels, std::string_view id) {
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(rels, pos)) {
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "Relationship") continue;
        std::string_view one = rels.substr(tag->start, tag->close + 1 - tag->start);
        if (reader::span_attr_str(one, "Id") != id) continue;
        size_t end = tag->close + 1;
        if (!tag->self_closing(rels)) {
            size_t close = rels.find(">", rels.find("</", end));
            if (close == std::string_view::npos) return std::string(rels);
            end = close + 1;
        }
        return std::string(rels.substr(0, tag->start)) + std::string(rels.substr(end));
    }
    return std::string(rels);
}

// What the sheet's row and column edits did to its carried pieces.
struct SheetShift {
    ooxml_patch::LineShift lines;
    // The same with its moved and shifted cells: what follows cells, not lines.
    ooxml_patch::LineShift cells;
    // Its drawing and notes parts were shifted with the cells.
    bool drawings_follow = false;
    // Relationship ids of hyperlinks removed with their cells.
    std::vector<std::string> dropped_link_ids;
};

Result<WorksheetSourceChildren> cut_sheet_children(const vm::Vm& vm, const XlsxSavePlan& plan, const Carry& c,
                                                   const WorksheetOutputPlan& ws, std::string_view xml,
                                                   SheetShift& shift) {
    WorksheetSourceChildren out;
    if (auto attrs = reader::extract_root_attrs(xml, "worksheet")) {
        auto bound = reader::ensure_r_prefix_bound(*attrs);
        out.root_attributes = bound ? *bound : *attrs;
    }
    const bool rels_written =
        ws.from_source && (std::any_of(plan.generated_parts.begin(), plan.generated_parts.end(),
                                       [&](const auto& g) { return g.first == ws.rels_path; }) ||
                           std::binary_search(plan.raw_copy_parts.begin(), plan.raw_copy_parts.end(), ws.rels_path));
    const std::string* rels_text = nullptr;
    if (auto it = c.rel_texts.find(ws.rels_path); it != c.rel_texts.end()) rels_text = &it->second;
    // Shifted rows or columns of this sheet would leave these pointing at other cells.
    const bool lines_moved = !shift.lines.empty();
    // Formulas of the extension list name cells of any sheet, by any name.
    const bool layout_edited = references_edited(vm.layout_edits);
    // A part whose elements cannot be told apart is refused: keeping none of them would lose them.
    std::optional<std::vector<RawChild>> cut = root_children(xml, "worksheet");
    // The walk over the part is long: a stop met on the way is the answer.
    VD_CHECK(verdamo_types::work_state());
    if (!cut) return failf("worksheet part cannot be carried over, its elements are not well formed: {}", ws.part_path);
    const std::vector<RawChild>& kids = *cut;
    std::vector<std::pair<int, std::string>> placed = place_children(kids, WORKSHEET_CHILD_ORDER);
    for (size_t i = 0; i < kids.size(); ++i) {
        const std::string& local = kids[i].local;
        std::string& raw = placed[i].second;
        if (local == "dimension" || local == "cols" || local == "sheetData" || local == "mergeCells") continue;
        // Filters and validations are the model's: one it no longer holds is not written.
        if (local == "autoFilter") {
            if (vm.autofilters.count(ws.key)) out.auto_filter = std::move(raw);
            continue;
        }
        if (local == "dataValidations") {
            if (auto v = vm.data_validations.find(ws.key); v != vm.data_validations.end() &&
                std::any_of(v->second.begin(), v->second.end(), [](const auto& r) { return !r.ext_index; }))
                out.data_validations = std::move(raw);
            continue;
        }
        if (local == "conditionalFormatting") {
            if (layout_edited) {
                // Its ranges and formulas follow the cells; one whose ranges
                // all went goes with its rules.
                auto moved = VD_TRY(ooxml_patch::shift_conditional_formatting(raw, shift.cells, vm.layout_edits,
                                                                              ws.key, ws.part_path));
                if (!moved) continue;
                raw = std::move(*moved);
            }
            out.conditional_formattings.push_back(std::move(raw));
            continue;
        }
        if (local == "hyperlinks") {
            // From the element alone: a scan of the whole part would walk every cell.
            out.hyperlinks = reader::extract_hyperlinks(raw, rels_written);
            if (!shift.cells.empty()) {
                // Each link follows its cell; one whose cell went goes too.
                std::vector<std::string> kept_links;
                for (std::string& h : out.hyperlinks) {
                    auto ref = reader::span_attr_str(h, "ref");
                    auto moved = shift.cells.ref_text(ref ? *ref : std::string());
                    if (!moved) return failf("hyperlink cannot be shifted safely: {}", ref ? *ref : h);
                    if (!*moved) {
                        if (auto id = reader::span_attr_str(h, "id")) shift.dropped_link_ids.push_back(*id);
                        continue;
                    }
                    kept_links.push_back(reader::with_attr(h, "ref", **moved));
                }
                out.hyperlinks = std::move(kept_links);
            }
            if (layout_edited)
                for (std::string& h : out.hyperlinks) follow_link_location(h, vm, ws.key);
            continue;
        }
        if (local == "extLst") {
            if (layout_edited) {
                raw = VD_TRY(ooxml_patch::shift_ext_list(raw, shift.cells, vm.layout_edits, ws.key, ws.part_path));
            }
            // Its validations are the model's, as the main list's are: moved
            // and shifted cells take them as the model's rules say.
            if (vm.edited_validation_sheets.count(ws.key) || vm.layout_edits.cells_moved()) {
                auto v = vm.data_validations.find(ws.key);
                auto rebuilt = reader::ext_list_with_validations(
                    raw.empty() ? std::nullopt : std::optional<std::string_view>(raw),
                    v == vm.data_validations.end() ? std::vector<reader::DataValidationRule>{} : v->second);
                if (!rebuilt) continue;
                raw = std::move(*rebuilt);
            }
            if (raw.empty()) continue;  // every extension went with its cells
        } else if (lines_moved && UNSHIFTED_REF_CHILDREN.count(local)) {
            auto shifted = VD_TRY(ooxml_patch::shift_sheet_child(raw, local, shift.lines, ws.part_path));
            if (!shifted) continue;  // every record went with its cells
            raw = std::move(*shifted);
        }
        if (local == "tableParts") {
            if (rels_written) out.table_parts = std::move(raw);
            continue;
        }
        if (has_rel_id(raw)) {
            bool keep = rels_written && rels_text &&
                        relationship_owner_graph_is_connected(raw, *rels_text, ws.rels_path, c.rel_texts, c.carried);
            if (keep && DRAWING_CHILDREN.count(local) && lines_moved && !shift.drawings_follow) keep = false;
            if (!keep) {
                // Only a page setup keeps its settings without the id; the others need it.
                if (local != "pageSetup") continue;
                raw = strip_rel_ids(raw);
            }
        }
        out.others.emplace_back(placed[i].first, std::move(raw));
    }
    return out;
}

}  // namespace

namespace {

// A sheet added to a workbook whose sheets carry code names carries the one
// it was given, as the loaded sheets keep theirs in their own sheetPr.
void add_code_name(const vm::Vm& vm, const std::string& key, WorksheetSourceChildren& kids) {
    if (vm.source_code_names.empty()) return;
    auto code = vm.sheet_code_names.find(key);
    if (code == vm.sheet_code_names.end()) return;
    kids.sheet_pr = fmt::format("<sheetPr codeName=\"{}\"/>", reader::xml_escape(code->second));
}

// A sheet whose extension-list validations have no list to go back into (a
// copied sheet, or one whose list was not kept) gets one of its own.
void add_validation_ext_list(const vm::Vm& vm, const std::string& key, WorksheetSourceChildren& kids) {
    if (!vm.edited_validation_sheets.count(key)) return;
    auto v = vm.data_validations.find(key);
    if (v == vm.data_validations.end()) return;
    const int at = child_position("extLst", WORKSHEET_CHILD_ORDER);
    if (std::any_of(kids.others.begin(), kids.others.end(), [&](const auto& o) { return o.first == at; })) return;
    if (auto list = reader::ext_list_with_validations(std::nullopt, v->second)) kids.others.emplace_back(at, std::move(*list));
}

// Whether the source package holds the entry (taken-over entries included),
// for resolving relationship targets.
reader::PartExists in_package(SourcePackage& src) {
    return [&src](const std::string& name) {
        auto index = src.archive.find(name);
        return index.ok() && index->has_value();
    };
}

// The part a relationship of the sheet names, as a package part name.
std::optional<std::string> rel_target(const std::vector<reader::RelDeclWithId>& rels, std::string_view rels_path,
                                      std::string_view id, const reader::PartExists& exists) {
    for (const reader::RelDeclWithId& r : rels)
        if (r.id == id) return reader::rel_target_part(reader::rels_target_dir(rels_path), r.target, exists);
    return std::nullopt;
}

// The sheet's comments, notes drawing and drawing, shifted with its rows and
// columns into the plan's generated parts (`patched` holds the parts done).
Status shift_sheet_parts(const vm::Vm& vm, XlsxSavePlan& plan, SourcePackage& src, const RelTexts& rel_texts,
                         const std::set<std::string>& carried, const WorksheetOutputPlan& ws, std::string_view xml,
                         std::set<std::string>& patched) {
    auto r = rel_texts.find(ws.rels_path);
    if (r == rel_texts.end()) return {};
    const std::vector<reader::RelDeclWithId> rels = reader::workbook_rels_decls_with_ids(r->second);
    const reader::PartExists exists = in_package(src);
    ooxml_patch::LineShift shift(vm.layout_edits.line_edits_of(ws.key));
    using Patcher = verdamo_types::Result<std::string> (*)(std::string_view, const ooxml_patch::LineShift&,
                                                           std::string_view);
    auto patch = [&](const std::string& part, Patcher fn, std::string_view refusal) -> Status {
        if (!carried.count(part)) return {};  // not written: the element naming it goes
        // A part two sheets share cannot follow both.
        if (!patched.insert(part).second) return failf("{} cannot be shifted safely: {}", refusal, part);
        auto gen = std::find_if(plan.generated_parts.begin(), plan.generated_parts.end(),
                                [&](const auto& g) { return g.first == part; });
        std::string text = gen != plan.generated_parts.end() ? gen->second : VD_TRY(read_source_entry(src, part));
        if (!verdamo_types::utf8_valid(text)) return failf("{} cannot be shifted safely: {}", refusal, part);
        std::string shifted = VD_TRY(fn(text, shift, part));
        if (gen != plan.generated_parts.end()) {
            gen->second = std::move(shifted);
        } else {
            std::erase(plan.raw_copy_parts, part);
            plan.generated_parts.emplace_back(part, std::move(shifted));
        }
        return {};
    };
    for (const reader::RelDeclWithId& rel : rels)
        if (rel.type.ends_with("/comments") || rel.type.ends_with("/threadedComment"))
            if (auto part = rel_target(rels, ws.rels_path, rel.id, exists))
                VD_CHECK(patch(*part, ooxml_patch::shift_comments_part, "comments part"));
    auto linked = [&](std::string_view element) -> std::optional<std::string> {
        auto raw = reader::extract_raw_element(xml, element);
        if (!raw) return std::nullopt;
        auto id = reader::span_attr_str(*raw, "id");
        return id ? rel_target(rels, ws.rels_path, *id, exists) : std::nullopt;
    };
    if (auto vml = linked("legacyDrawing")) VD_CHECK(patch(*vml, ooxml_patch::shift_vml_notes, "legacy drawing"));
    if (auto drawing = linked("drawing")) VD_CHECK(patch(*drawing, ooxml_patch::shift_drawing_anchors, "drawing part"));
    return {};
}

// A sheet's table list holding `records`; nothing for none.
std::optional<std::string> table_parts_element(const std::vector<std::string>& records) {
    if (records.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& rec : records) joined += rec;
    return fmt::format("<tableParts count=\"{}\">{}</tableParts>", records.size(), joined);
}

// The carried part `name` takes the text `text` in the output.
void replace_part_text(XlsxSavePlan& plan, const std::string& name, std::string text) {
    auto gen = std::find_if(plan.generated_parts.begin(), plan.generated_parts.end(),
                            [&](const auto& g) { return g.first == name; });
    if (gen != plan.generated_parts.end()) {
        gen->second = std::move(text);
    } else {
        std::erase(plan.raw_copy_parts, name);
        plan.generated_parts.emplace_back(name, std::move(text));
    }
}

// The sheet's relationship part takes the text `text` in the output.
void replace_sheet_rels(XlsxSavePlan& plan, const WorksheetOutputPlan& ws, std::string text) {
    replace_part_text(plan, ws.rels_path, std::move(text));
}

// A table a row or column edit removed leaves the sheet's table list and
// relationships; its part is pruned.
void drop_removed_table_parts(const vm::Vm& vm, XlsxSavePlan& plan, RelTexts& rel_texts, const WorksheetOutputPlan& ws,
                              WorksheetSourceChildren& kids, const reader::PartExists& exists) {
    if (vm.removed_table_parts.empty() || !kids.table_parts) return;
    auto r = rel_texts.find(ws.rels_path);
    if (r == rel_texts.end()) return;
    const std::map<std::string, std::string> targets = reader::xlsx_rels(r->second, "/table");
    const std::string base = reader::rels_target_dir(ws.rels_path);
    std::string text = r->second;
    std::vector<std::string> kept;
    for (std::string& rec : reader::extract_records(*kids.table_parts, "tableParts", "tablePart")) {
        const auto id = reader::span_attr_str(rec, "id");
        const auto t = id ? targets.find(*id) : targets.end();
        if (t != targets.end() &&
            vm.removed_table_parts.count(reader::rel_target_part(base, t->second, exists))) {
            text = without_relationship(text, *id);
            continue;
        }
        kept.push_back(std::move(rec));
    }
    if (text == r->second) return;
    kids.table_parts = table_parts_element(kept);
    r->second = text;
    replace_sheet_rels(plan, ws, std::move(text));
}

// Relationships of hyperlinks removed with their cells, when nothing else the
// sheet keeps refers to them: the sheet's relationship part is then written
// without them.
Status drop_unused_link_relationships(XlsxSavePlan& plan, RelTexts& rel_texts, const WorksheetOutputPlan& ws,
                                      const WorksheetSourceChildren& kids, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    auto r = rel_texts.find(ws.rels_path);
    if (r == rel_texts.end()) return {};
    std::vector<std::string_view> pieces;
    for (const std::string& h : kids.hyperlinks) pieces.push_back(h);
    for (const auto& [pos, raw] : kids.others) pieces.push_back(raw);
    for (const auto* o : {&kids.drawing, &kids.legacy_drawing, &kids.table_parts, &kids.page_setup})
        if (*o) pieces.push_back(**o);
    std::string text = r->second;
    for (const std::string& id : ids) {
        const std::string quoted = "\"" + id + "\"";
        if (std::any_of(pieces.begin(), pieces.end(), [&](std::string_view p) { return p.find(quoted) != p.npos; }))
            continue;
        text = without_relationship(text, id);
    }
    if (text == r->second) return {};
    r->second = text;
    replace_sheet_rels(plan, ws, std::move(text));
    return {};
}

// Links of shapes to places in the workbook follow the sheets they name as
// the sheets' own hyperlinks do. A place without a sheet is on the sheet
// that shows the drawing (none for a drawing no sheet shows: such places stay).
void follow_drawing_links(const vm::Vm& vm, XlsxSavePlan& plan, Carry& c) {
    std::map<std::string, std::string> shown_on;  // drawing relationship part -> sheet key
    for (const WorksheetOutputPlan& ws : plan.worksheet_plans) {
        auto r = c.rel_texts.find(ws.rels_path);
        if (!c.sheet_xml.count(ws.key) || r == c.rel_texts.end()) continue;
        // A sheet shows one drawing, the one its relationship of that type names.
        const std::vector<reader::RelDeclWithId> rels = reader::workbook_rels_decls_with_ids(r->second);
        for (const reader::RelDeclWithId& rel : rels)
            if (rel.type.ends_with("/drawing"))
                if (auto part = rel_target(rels, ws.rels_path, rel.id, c.in_source))
                    shown_on.try_emplace(reader::part_rels_name(*part), ws.key);
    }
    for (auto& [name, text] : c.rel_texts) {
        if (!name.starts_with("xl/drawings/_rels/")) continue;
        auto on = shown_on.find(name);
        std::string moved =
            ooxml_patch::follow_place_links(text, vm.layout_edits, on == shown_on.end() ? "" : on->second);
        if (moved == text) continue;
        text = moved;
        replace_part_text(plan, name, std::move(moved));
    }
}

// The first free N of a part name "{prefix}N{suffix}" in the package and the parts written so far.
std::string fresh_part_name(const reader::RawEntries& entries, const XlsxSavePlan& plan, std::string_view prefix,
                            std::string_view suffix) {
    uint64_t largest = 0;
    auto note = [&](std::string_view name) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return;
        if (auto n = verdamo_types::parse_uint64(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
            largest = std::max(largest, *n);
    };
    for (const auto& [name, bytes] : entries) note(name);
    for (const auto& [name, text] : plan.generated_parts) note(name);
    return fmt::format("{}{}{}", prefix, largest + 1, suffix);
}

// The source package holds the entry (taken-over entries included).
Result<bool> source_has(SourcePackage& src, std::string_view name) {
    std::optional<uint64_t> index = VD_TRY(src.archive.find(name));
    return index.has_value();
}

// The start tag with its relationship id (under whatever prefix) set to `id`.
std::string with_rel_id(const std::string& tag, std::string_view id) {
    auto open = ooxml_patch::start_tag_at(tag, 0);
    if (!open) return tag;
    for (const reader::Attr& a : reader::parse_attrs(open->attr_text(tag)))
        if (reader::local_name(a.name) == "id")
            if (auto out = ooxml_patch::put_attr(tag, *open, a.name, id)) return *out;
    return tag;
}

// The relationship element of `rels` with the id `id`, raw.
std::optional<std::string> relationship_element(std::string_view rels, std::string_view id) {
    for (std::string& r : reader::extract_all_raw_elements(rels, "Relationship"))
        if (reader::span_attr_str(r, "Id") == id) return r;
    return std::nullopt;
}

// A sheet made by copy_sheet takes from the loaded part it was copied from
// what the application's copy takes: the conditional formats, the hyperlinks,
// the comments (notes) and the pivot tables, each after the row and column
// edits the copy inherited from its source and made since; its comments and
// pivot tables get parts and relationships of their own, a pivot table over
// the source's cache. (Its drawings and charts are not copied.)
Status add_copied_children(const vm::Vm& vm, XlsxSavePlan& plan, SourcePackage& src, const WorksheetOutputPlan& ws,
                           std::string_view source_part, WorksheetSourceChildren& out) {
    const std::string xml = VD_TRY(read_source_entry(src, source_part));
    if (!is_utf8(xml)) return failf("worksheet part cannot be copied, it is not UTF-8: {}", source_part);
    std::optional<std::vector<RawChild>> kids = root_children(xml, "worksheet");
    if (!kids) return failf("worksheet part cannot be copied, its elements are not well formed: {}", source_part);
    if (auto attrs = reader::extract_root_attrs(xml, "worksheet")) {
        auto bound = reader::ensure_r_prefix_bound(*attrs);
        out.root_attributes = bound ? *bound : *attrs;
    }
    const ooxml_patch::LineShift shift(vm.layout_edits.line_edits_of(ws.key));
    // Links and formats follow moved and shifted cells too; comments stay.
    const ooxml_patch::LineShift cells(vm.layout_edits.cell_edits_of(ws.key));
    const bool sheets_edited = references_edited(vm.layout_edits);
    const std::string source_rels_name = reader::part_rels_name(source_part);
    std::string source_rels;
    if (VD_TRY(source_has(src, source_rels_name))) source_rels = VD_TRY(read_source_entry(src, source_rels_name));
    std::vector<std::string> relationships;  // for the copy, ids still to give
    std::string legacy;

    // Conditional formats: the model moved their ranges with the cells; one
    // list per element while none vanished, else each range list shifted.
    const auto cf = vm.conditional_format_ranges.find(ws.key);
    std::vector<std::string> formats;
    for (const RawChild& k : *kids)
        if (k.local == "conditionalFormatting") formats.emplace_back(k.raw);
    for (size_t i = 0; i < formats.size(); ++i) {
        std::string& el = formats[i];
        if (cf != vm.conditional_format_ranges.end() && cf->second.size() == formats.size()) {
            std::vector<verdamo_types::RangeAddr> ranges;
            for (const vm::Rect& r : cf->second[i]) ranges.push_back({{r.first_row, r.first_col}, {r.last_row, r.last_col}});
            el = reader::with_attr(el, "sqref", reader::format_sqref(ranges));
        } else if (!cells.empty()) {
            const std::string was = reader::span_attr_str(el, "sqref").value_or("");
            const std::string now = VD_TRY(cells.sqref_text(was));
            el = now.empty() ? std::string() : reader::with_attr(el, "sqref", now);
        }
        if (!el.empty()) out.conditional_formattings.push_back(std::move(el));
    }

    // Hyperlinks: each follows its cell and, into the workbook, its sheet; a
    // link out of it takes a copy of its relationship.
    for (const RawChild& k : *kids) {
        if (k.local != "hyperlinks") continue;
        for (std::string& h : reader::extract_hyperlinks(k.raw, true)) {
            if (!cells.empty()) {
                auto ref = reader::span_attr_str(h, "ref");
                auto moved = VD_TRY(cells.ref_text(ref.value_or("")));
                if (!moved) continue;  // its cell went
                h = reader::with_attr(h, "ref", *moved);
            }
            if (sheets_edited) follow_link_location(h, vm, ws.key);
            if (auto id = reader::span_attr_str(h, "id")) {
                auto rel = relationship_element(source_rels, *id);
                if (!rel) continue;  // the source's link led nowhere either
                h = with_rel_id(h, "copy:" + std::to_string(relationships.size()));
                relationships.push_back(std::move(*rel));
            }
            out.hyperlinks.push_back(std::move(h));
        }
    }

    // Comments: the comments part and the drawing of their notes, each a new part.
    const std::vector<reader::RelDeclWithId> rels = reader::workbook_rels_decls_with_ids(source_rels);
    const reader::PartExists exists = in_package(src);
    std::optional<std::string> comments, notes;
    for (const reader::RelDeclWithId& r : rels)
        if (r.type.ends_with("/comments")) comments = rel_target(rels, source_rels_name, r.id, exists);
    for (const RawChild& k : *kids)
        if (k.local == "legacyDrawing")
            if (auto id = reader::span_attr_str(k.raw, "id")) notes = rel_target(rels, source_rels_name, *id, exists);
    if (comments && notes && VD_TRY(source_has(src, *comments)) && VD_TRY(source_has(src, *notes))) {
        const std::string comments_name = fresh_part_name(src.entries, plan, "xl/comments", ".xml");
        const std::string notes_name = fresh_part_name(src.entries, plan, "xl/drawings/vmlDrawing", ".vml");
        std::string comments_text = VD_TRY(read_source_entry(src, *comments));
        std::string notes_text = VD_TRY(read_source_entry(src, *notes));
        if (!is_utf8(comments_text) || !is_utf8(notes_text))
            return failf("comments part cannot be copied, it is not UTF-8: {}", *comments);
        if (!shift.empty()) {
            comments_text = VD_TRY(ooxml_patch::shift_comments_part(comments_text, shift, *comments));
            notes_text = VD_TRY(ooxml_patch::shift_vml_notes(notes_text, shift, *notes));
        }
        plan.generated_parts.emplace_back(comments_name, std::move(comments_text));
        plan.generated_parts.emplace_back(notes_name, std::move(notes_text));
        // The notes drawing's own relationships point beside it, as the source's did.
        const std::string notes_rels = reader::part_rels_name(*notes);
        if (VD_TRY(source_has(src, notes_rels)))
            plan.generated_parts.emplace_back(reader::part_rels_name(notes_name), VD_TRY(read_source_entry(src, notes_rels)));
        plan.part_content_types.emplace_back("/" + comments_name, std::string(ooxml::CT_COMMENTS));
        plan.part_content_types.emplace_back("/" + notes_name, std::string(ooxml::CT_VML_DRAWING));
        legacy = std::to_string(relationships.size());
        relationships.push_back(fmt::format("<Relationship Id=\"\" Type=\"{}/comments\" Target=\"../{}\"/>",
                                            ooxml::REL_NS, comments_name.substr(3)));
        relationships.push_back(fmt::format("<Relationship Id=\"\" Type=\"{}/vmlDrawing\" Target=\"../{}\"/>",
                                            ooxml::REL_NS, notes_name.substr(3)));
    }
    // Pivot tables: a part each beside the source's, whose relationships (to
    // its cache) point where the source's did. A row or column edit with
    // pivot caches in the package fails the save before this, so the copy's
    // pivot tables stand where the source's do.
    for (const reader::RelDeclWithId& r : rels) {
        if (!r.type.ends_with("/pivotTable")) continue;
        auto pivot = rel_target(rels, source_rels_name, r.id, exists);
        if (!pivot || !VD_TRY(source_has(src, *pivot))) continue;
        const std::string dir = pivot->substr(0, pivot->rfind('/') + 1);
        const std::string name = fresh_part_name(src.entries, plan, dir + "pivotTable", ".xml");
        plan.generated_parts.emplace_back(name, VD_TRY(read_source_entry(src, *pivot)));
        const std::string pivot_rels = reader::part_rels_name(*pivot);
        if (VD_TRY(source_has(src, pivot_rels)))
            plan.generated_parts.emplace_back(reader::part_rels_name(name), VD_TRY(read_source_entry(src, pivot_rels)));
        plan.part_content_types.emplace_back("/" + name, std::string(ooxml::CT_PIVOT_TABLE));
        const std::string target = name.starts_with("xl/") ? "../" + name.substr(3) : "/" + name;
        relationships.push_back(fmt::format("<Relationship Id=\"\" Type=\"{}/pivotTable\" Target=\"{}\"/>",
                                            ooxml::REL_NS, reader::xml_escape(target)));
    }
    if (relationships.empty()) return {};

    // The copy's relationship part (it may hold its new tables already), the
    // ids numbered after the ones it has.
    auto gen = std::find_if(plan.generated_parts.begin(), plan.generated_parts.end(),
                            [&](const auto& g) { return g.first == ws.rels_path; });
    std::string text = gen != plan.generated_parts.end()
                           ? gen->second
                           : fmt::format("{}\n<Relationships xmlns=\"{}\"></Relationships>\n", ooxml::XML_DECL,
                                         ooxml::PACKAGE_REL_NS);
    const uint64_t next = ooxml_patch::created_chart_rid_base(text);
    auto id_of = [&](size_t i) { return fmt::format("rId{}", next + 1 + i); };
    std::string added;
    for (size_t i = 0; i < relationships.size(); ++i) added += reader::with_attr(relationships[i], "Id", id_of(i));
    text = reader::insert_before_close(text, added);
    for (std::string& h : out.hyperlinks)
        if (auto id = reader::span_attr_str(h, "id"); id && id->starts_with("copy:"))
            h = with_rel_id(h, id_of(std::stoul(id->substr(5))));
    if (!legacy.empty())
        out.legacy_drawing = fmt::format("<legacyDrawing r:id=\"{}\"/>", id_of(std::stoul(legacy) + 1));
    replace_sheet_rels(plan, ws, std::move(text));
    return {};
}

}  // namespace

TableIds saved_table_ids(const vm::Vm& vm) {
    TableIds out;
    std::set<uint32_t> taken;
    std::vector<const reader::TableDef*> unnumbered;
    for (const std::string& key : vm.sheet_order) {
        auto t = vm.tables.find(key);
        if (t == vm.tables.end()) continue;
        for (const reader::TableDef& def : t->second) {
            if (!def.part_path.empty() && def.id && taken.insert(*def.id).second) {
                out[&def] = *def.id;
            } else {
                unnumbered.push_back(&def);
            }
        }
    }
    // One past the highest; past the last id, the first free one.
    uint32_t highest = taken.empty() ? 0 : *taken.rbegin();
    uint32_t free = 1;
    for (const reader::TableDef* def : unnumbered) {
        uint32_t id = highest + 1;
        if (highest == UINT32_MAX) {
            while (taken.count(free)) ++free;
            id = free;
        } else {
            highest = id;
        }
        taken.insert(id);
        out[def] = id;
    }
    return out;
}

std::map<std::string, std::vector<std::string>> plan_created_tables(const vm::Vm& vm, XlsxSavePlan& plan,
                                                                    RelTexts& rel_texts, uint32_t largest_table) {
    uint32_t next_table = largest_table;
    const TableIds ids = saved_table_ids(vm);
    std::map<std::string, std::vector<std::string>> new_table_parts;
    for (const WorksheetOutputPlan& ws : plan.worksheet_plans) {
        auto t = vm.tables.find(ws.key);
        if (t == vm.tables.end()) continue;
        for (const reader::TableDef& def : t->second) {
            if (!def.part_path.empty()) continue;
            ++next_table;
            std::string part = fmt::format("xl/tables/table{}.xml", next_table);
            // Its column formulas in the form files hold, with its own name.
            reader::TableDef stored = def;
            for (reader::TableColumn& c : stored.columns)
                for (std::optional<std::string>* text : {&c.calculated_column_formula, &c.totals_row_formula})
                    if (*text)
                        if (auto s = formula::stored_formula_text(**text, vm::table_formula_name(def))) **text = std::move(*s);
            plan.generated_parts.emplace_back(part, reader::render_table_xml(stored, ids.at(&def)));
            plan.part_content_types.emplace_back("/" + part, std::string(CT_TABLE));
            auto gen = std::find_if(plan.generated_parts.begin(), plan.generated_parts.end(),
                                    [&](const auto& g) { return g.first == ws.rels_path; });
            std::optional<std::string> text;
            if (gen != plan.generated_parts.end())
                text = verdamo_types::utf8_sanitize(gen->second);
            else if (auto r = rel_texts.find(ws.rels_path); r != rel_texts.end())
                text = r->second;
            uint32_t n = 1;
            if (text)
                for (const std::string& id : reader::relationship_ids(*text))
                    if (id.starts_with("rId"))
                        if (auto v = reader::parse_plain_u32(std::string_view(id).substr(3)); v && *v >= n) n = *v + 1;
            std::string rel = fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"../tables/table{}.xml\"/>", n,
                                          REL_TABLE, next_table);
            std::string new_text =
                text ? reader::insert_before_close(*text, rel)
                     : fmt::format("{}\n<Relationships xmlns=\"{}\">{}</Relationships>\n", ooxml::XML_DECL,
                                   ooxml::PACKAGE_REL_NS, rel);
            rel_texts[ws.rels_path] = new_text;
            if (gen != plan.generated_parts.end()) {
                gen->second = std::move(new_text);
            } else {
                std::erase(plan.raw_copy_parts, ws.rels_path);
                plan.generated_parts.emplace_back(ws.rels_path, std::move(new_text));
            }
            new_table_parts[ws.key].push_back(
                fmt::format("<tablePart xmlns:r=\"{}\" r:id=\"rId{}\"/>", ooxml::REL_NS, n));
        }
    }
    return new_table_parts;
}

void add_table_part_records(WorksheetSourceChildren& kids, std::vector<std::string> added) {
    std::vector<std::string> records;
    if (kids.table_parts) records = reader::extract_records(*kids.table_parts, "tableParts", "tablePart");
    for (std::string& r : added) records.push_back(std::move(r));
    // `added` is never empty (each sheet's list holds the tables made for it).
    kids.table_parts = table_parts_element(records);
}

Status plan_source_package(const vm::Vm& vm, XlsxSavePlan& plan, const ooxml_patch::PatchTable& steps) {
    std::shared_ptr<SourcePackage> src = VD_TRY(open_source_package(vm));
    reader::RawEntries& entries = src->entries;
    // Worksheets read from parts outside xl/worksheets/: a listing loads no
    // bytes of theirs, and the save writes them whole.
    std::vector<std::string> worksheets_elsewhere;
    for (const auto& [key, o] : vm.sheet_origins) {
        if (!o.part_path || o.part_path->starts_with("xl/worksheets/")) continue;
        auto it = entries.find(*o.part_path);
        if (it == entries.end()) continue;
        if (it->second.empty()) it->second = VD_TRY(read_source_entry(*src, *o.part_path));
        worksheets_elsewhere.push_back(*o.part_path);
    }

    VD_CHECK(check_pending_edit_parts(vm, entries));

    if (entries.count("xl/sharedStrings.xml")) {
        std::string text = VD_TRY(read_source_entry(*src, "xl/sharedStrings.xml"));
        plan.reuse_source_shared_strings =
            shared_string_table_matches_index(reader::xlsx_shared_string_table(text), plan.string_index);
    }

    Carry c;
    c.in_source = in_package(*src);
    c.structural = vm.structural_edit_marker();
    // Renames alone: charts and pivot caches follow them. Any row, column,
    // move or delete edit, before or after a rename, makes it more than that.
    const vm::LayoutEdits& journal = vm.layout_edits;
    c.rename = charts_follow_edits(vm);
    std::vector<std::string> carried_sheet_parts;
    for (const reader::CarriedSheet& cs : vm.carried_sheets)
        if (!cs.part_path.empty()) carried_sheet_parts.push_back(cs.part_path);
    if (c.structural &&
        has_unrewritable_structural_ooxml_refs(entries, c.rename, carried_sheet_parts, worksheets_elsewhere))
        return fail(
            "OOXML structural edit rejected: chart/drawing or pivot references cannot yet be rewritten safely; save "
            "without the structural edit or use a workbook without these objects");
    VD_CHECK(check_patchers_registered(vm, entries, c.rename, steps));
    VD_CHECK(journal.check_complete());

    // Parts taken over.
    for (const auto& [name, bytes] : entries)
        if (plan.macro_enabled_output && name.size() > 12 && name.starts_with("xl/vbaProject")) plan.keep_vba_project = true;
    if (entries.erase("xl/styles.xml")) plan.copy_source_styles = true;
    if (auto it = entries.find("xl/workbook.xml"); it != entries.end()) {
        if (is_utf8(it->second)) c.workbook_xml = std::move(it->second);
        entries.erase(it);
    }
    std::optional<uint32_t> largest_sheet_part;
    uint32_t largest_table = 0;
    for (const auto& [name, bytes] : entries) {
        if (auto n = reader::parse_sheet_part_number(name)) largest_sheet_part = std::max(largest_sheet_part.value_or(0), *n);
        if (auto n = table_part_number(name)) largest_table = std::max(largest_table, *n);
    }
    if (auto it = entries.find("[Content_Types].xml"); it != entries.end()) {
        if (is_utf8(it->second)) c.content_types = reader::content_type_decls(it->second);
        entries.erase(it);
    }
    // Where each sheet goes, known before the parts it takes along are.
    plan.worksheet_plans = build_worksheet_plans(vm, vm.sheet_order, largest_sheet_part);
    // A source worksheet no kept sheet writes counts as deleted even when its
    // origin is gone (a sheet deleted and then created again under its name).
    vm::PerSheet<vm::WorksheetOrigin> origins = vm.sheet_origins;
    std::set<std::string> kept_parts;
    for (const std::string& key : vm.sheet_order)
        if (auto o = vm.sheet_origins.find(key); o != vm.sheet_origins.end() && o->second.part_path)
            kept_parts.insert(*o->second.part_path);
    for (const auto& [name, bytes] : entries)
        if (name.starts_with("xl/worksheets/") && reader::is_writer_owned_part(name) && !kept_parts.count(name))
            origins["\x01" + name].part_path = name;
    c.prunable = deleted_sheet_prunable_parts(entries, origins, vm.sheet_order);
    // Tables a row or column edit removed go with their parts.
    for (const std::string& part : vm.removed_table_parts)
        if (entries.count(part)) c.prunable.insert(part);
    for (const std::string& key : vm.sheet_order) {
        auto o = vm.sheet_origins.find(key);
        if (o == vm.sheet_origins.end() || !o->second.part_path) continue;
        auto it = entries.find(*o->second.part_path);
        if (it == entries.end()) continue;
        if (is_utf8(it->second)) c.sheet_xml[key] = std::move(it->second);
        entries.erase(it);
    }
    // A sheet leaving a part the writer does not own takes its relationships
    // along, each target written from its new place.
    std::set<std::string> moved_rels;
    for (const WorksheetOutputPlan& ws : plan.worksheet_plans) {
        if (!ws.from_source || ws.source_part_path == ws.part_path) continue;
        const std::string old_rels = reader::part_rels_name(ws.source_part_path);
        auto it = entries.find(old_rels);
        if (it == entries.end()) continue;
        std::string text = verdamo_types::utf8_sanitize(it->second);
        entries.erase(it);
        entries[ws.rels_path] = rebase_relationship_targets(text, reader::rels_target_dir(old_rels),
                                                            reader::rels_target_dir(ws.rels_path), c.in_source);
        moved_rels.insert(ws.rels_path);
    }

    // A calculation chain that no longer lists the formula cells is left out
    // with its relationship and content type; applications rebuild it.
    bool drop_calc_chain = false;
    if (entries.count("xl/calcChain.xml")) {
        std::string chain = VD_TRY(read_source_entry(*src, "xl/calcChain.xml"));
        drop_calc_chain = !is_utf8(chain) || !calc_chain_matches_model(vm, chain);
    }

    // Carried parts and relationships.
    const bool drop_links = vm.external_links_policy == vm::ExternalLinksPolicy::Drop;
    auto dropped = [&](const std::string& name) {
        return reader::is_writer_owned_part(name) ||
               (!plan.macro_enabled_output && name.size() >= 13 && name.starts_with("xl/vbaProject")) ||
               c.prunable.count(name) || (drop_links && name.size() >= 17 && name.starts_with("xl/externalLinks/")) ||
               (drop_calc_chain && name == "xl/calcChain.xml");
    };
    for (const auto& [name, bytes] : entries)
        if (!dropped(name)) c.carried.insert(name);
    // A chart sheet's tab is written back, so its part must be too.
    for (const std::string& part : carried_sheet_parts)
        if (!c.carried.count(part)) return failf("sheet part cannot be carried over: {}", part);
    plan.workbook_carried_rels = reader::carry_over_rels(
        entries, WORKBOOK_RELS, "xl/", c.carried,
        {ooxml::REL_WORKSHEET, ooxml::REL_SHARED_STRINGS, ooxml::REL_STYLES, ooxml::REL_VBA_PROJECT});
    // The chart sheets' own relationships are written with their tabs.
    std::erase_if(plan.workbook_carried_rels, [&](const reader::RelDecl& r) {
        const std::string part = reader::rel_target_part("xl/", r.target, c.in_source);
        return reader::is_carried_sheet_type(r.type) &&
               std::find(carried_sheet_parts.begin(), carried_sheet_parts.end(), part) != carried_sheet_parts.end();
    });
    if (drop_links)
        std::erase_if(plan.workbook_carried_rels,
                      [](const reader::RelDecl& r) { return r.type.size() > 12 && r.type.ends_with("/externalLink"); });
    plan.package_carried_rels = reader::carry_over_rels(entries, "_rels/.rels", "", c.carried, {ooxml::REL_OFFICE_DOCUMENT});
    for (const std::string& name : c.carried) {
        if (!name.ends_with(".rels")) continue;
        std::string& bytes = entries[name];
        if (is_utf8(bytes)) c.rel_texts[name] = std::move(bytes);
        bytes.clear();
    }
    if (auto it = entries.find(std::string(WORKBOOK_RELS)); it != entries.end()) {
        if (is_utf8(it->second)) c.workbook_rels_text = std::move(it->second);
        entries.erase(it);
    }
    auto by_target = [](const reader::RelDecl& a, const reader::RelDecl& b) { return a.target < b.target; };
    std::stable_sort(plan.workbook_carried_rels.begin(), plan.workbook_carried_rels.end(), by_target);
    std::stable_sort(plan.package_carried_rels.begin(), plan.package_carried_rels.end(), by_target);

    // Table edits queued against loaded table parts.
    // A calculated column's formula goes into the part in the form files
    // hold, with its table's name.
    // A part whose id another table holds (or that gives none) takes its own.
    std::map<std::string, std::vector<reader::TableEditOp>> table_edits;
    const TableIds ids = saved_table_ids(vm);
    for (const std::string& key : vm.sheet_order)
        if (auto t = vm.tables.find(key); t != vm.tables.end())
            for (const reader::TableDef& def : t->second) {
                if (def.part_path.empty()) continue;
                std::vector<reader::TableEditOp> edits = def.pending_edits;
                const std::string& own = vm::table_formula_name(def);
                for (reader::TableEditOp& e : edits)
                    if (auto* f = std::get_if<reader::TableEditOp::SetColumnFormula>(&e.op))
                        if (auto stored = formula::stored_table_references(f->text, own)) f->text = std::move(*stored);
                // Also a part that holds one in another form ("[@Units]"), as
                // files written by other programs may.
                for (size_t k = 0; k < def.columns.size(); ++k)
                    if (const auto& text = def.columns[k].calculated_column_formula)
                        if (auto stored = formula::stored_table_references(*text, own))
                            vm::queue_table_edit(edits, reader::TableEditOp::SetColumnFormula{uint32_t(k), *stored});
                if (const uint32_t id = ids.at(&def); def.id != id)
                    vm::queue_table_edit(edits, reader::TableEditOp::SetId{id});
                if (!edits.empty()) table_edits[def.part_path] = std::move(edits);
            }

    // The fate of every remaining entry, in name order.
    const PatchPass patch_pass(vm, c.rename, steps, &c.rel_texts);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (dropped(name)) continue;
        std::string& bytes = entries[name];
        bool from_bytes = false;
        if (auto te = table_edits.find(name); te != table_edits.end()) {
            std::string raw = VD_TRY(read_source_entry(*src, name));
            bytes = reader::apply_table_edits(verdamo_types::utf8_sanitize(raw), te->second);
            from_bytes = true;
        } else if (name.starts_with("xl/worksheets/") && name.find("/_rels/") == std::string::npos) {
            from_bytes = true;
        } else if (moved_rels.count(name)) {
            // From its text: the source holds it under another name.
            if (auto t = c.rel_texts.find(name); t != c.rel_texts.end()) bytes = t->second;
            from_bytes = true;
        } else if (auto kind = patch_pass.kind_of(name)) {
            // A part its steps leave unchanged keeps its compressed data.
            auto tried = patch_pass.patch(*src, *kind, name);
            if (!tried) {
                // Queued edits the part can no longer take keep every later save from
                // going through until they are dropped: say how.
                const bool queued = std::any_of(vm::edit_stores().begin(), vm::edit_stores().end(),
                                                [&](const auto& s) { return vm::store_has_part(vm, s.store, name); });
                if (!queued) return std::move(tried).failure();
                return failf("{}; Vm.discard_pending_edits(\"{}\") drops the edits queued for it", tried.error(), name);
            }
            if (auto patched = std::move(*tried)) {
                bytes = std::move(*patched);
                from_bytes = true;
            }
        }
        if (from_bytes)
            plan.generated_parts.emplace_back(name, std::move(bytes));
        else
            plan.raw_copy_parts.push_back(name);
        if (auto ct = content_type_for(name, c.content_types)) plan.part_content_types.push_back(std::move(*ct));
    }

    // Created charts: their parts, and a relationship each in their drawing's
    // relationship part, whose ids the anchors written above already name.
    if (!vm.chart_creations.empty()) {
        const bool styled = c.carried.count("xl/charts/style1.xml") && c.carried.count("xl/charts/colors1.xml");
        std::map<std::string, uint64_t> bases, earlier;  // per drawing relationship part
        for (size_t i = 0; i < vm.chart_creations.size(); ++i) {
            const vm::ChartCreation& chart = vm.chart_creations[i];
            const std::string part = vm::created_chart_part(vm, i);
            plan.generated_parts.emplace_back(part, ooxml_patch::render_created_chart_xml(chart));
            // Written like a carried part, so the sheet's drawing that reaches it stays.
            c.carried.insert(part);
            if (styled)
                plan.generated_parts.emplace_back(reader::part_rels_name(part),
                                                  ooxml_patch::render_created_chart_relationships());
            plan.part_content_types.emplace_back("/" + part, std::string(ooxml::CT_CHART));
            const std::string rels_name = reader::part_rels_name(chart.drawing_part);
            auto text = c.rel_texts.find(rels_name);
            if (text == c.rel_texts.end()) return failf("drawing relationships are missing: {}", rels_name);
            auto [base, fresh] = bases.try_emplace(rels_name, 0);
            if (fresh) base->second = ooxml_patch::created_chart_rid_base(text->second);
            const std::string rel_id = fmt::format("rId{}", base->second + earlier[rels_name]++ + 1);
            text->second = VD_TRY(ooxml_patch::append_created_chart_relationship(text->second, rel_id, part));
            std::erase(plan.raw_copy_parts, rels_name);
            std::erase_if(plan.generated_parts, [&](const auto& g) { return g.first == rels_name; });
            plan.generated_parts.emplace_back(rels_name, text->second);
        }
    }

    // Worksheets.
    SheetTabs tabs = place_sheet_tabs(vm, plan.worksheet_plans, c.workbook_xml ? *c.workbook_xml : std::string());
    plan.carried_sheets = std::move(tabs.carried);

    // Tables created since loading get parts numbered after the source's.
    std::map<std::string, std::vector<std::string>> new_table_parts = plan_created_tables(vm, plan, c.rel_texts, largest_table);
    std::sort(plan.raw_copy_parts.begin(), plan.raw_copy_parts.end());

    // Kept children of each source worksheet; what names its cells follows
    // its row and column edits.
    std::set<std::string> shifted_parts;
    for (const WorksheetOutputPlan& ws : plan.worksheet_plans) {
        WorksheetSourceChildren kids;
        if (auto x = c.sheet_xml.find(ws.key); x != c.sheet_xml.end()) {
            SheetShift shift{ooxml_patch::LineShift(vm.layout_edits.line_edits_of(ws.key)),
                             ooxml_patch::LineShift(vm.layout_edits.cell_edits_of(ws.key)), false, {}};
            if (!shift.lines.empty()) {
                VD_CHECK(shift_sheet_parts(vm, plan, *src, c.rel_texts, c.carried, ws, x->second, shifted_parts));
                shift.drawings_follow = true;
            }
            kids = VD_TRY(cut_sheet_children(vm, plan, c, ws, x->second, shift));
            VD_CHECK(drop_unused_link_relationships(plan, c.rel_texts, ws, kids, shift.dropped_link_ids));
            drop_removed_table_parts(vm, plan, c.rel_texts, ws, kids, c.in_source);
        } else {
            if (auto o = vm.sheet_origins.find(ws.key); o != vm.sheet_origins.end() && o->second.copied_from) {
                if (VD_TRY(source_has(*src, *o->second.copied_from)))
                    VD_CHECK(add_copied_children(vm, plan, *src, ws, *o->second.copied_from, kids));
            }
            add_code_name(vm, ws.key, kids);
        }
        add_validation_ext_list(vm, ws.key, kids);
        if (auto nt = new_table_parts.find(ws.key); nt != new_table_parts.end())
            add_table_part_records(kids, std::move(nt->second));
        plan.sheet_children[ws.key] = std::move(kids);
    }
    if (references_edited(journal)) follow_drawing_links(vm, plan, c);

    // Kept children of the workbook part.
    if (c.workbook_xml) {
        const std::string& wb = *c.workbook_xml;
        WorkbookSourceChildren& out = plan.workbook_children;
        if (auto attrs = reader::extract_root_attrs(wb, "workbook")) {
            auto bound = reader::ensure_r_prefix_bound(*attrs);
            out.root_attributes = bound ? *bound : *attrs;
        }
        const size_t first =
            plan.worksheet_plans.size() + plan.carried_sheets.size() + 3 + (plan.keep_vba_project ? 1 : 0);
        std::optional<std::vector<RawChild>> cut = root_children(wb, "workbook");
        if (!cut) return fail("workbook part cannot be carried over, its elements are not well formed: xl/workbook.xml");
        const std::vector<RawChild>& kids = *cut;
        std::vector<std::pair<int, std::string>> placed = place_children(kids, WORKBOOK_CHILD_ORDER);
        for (size_t i = 0; i < kids.size(); ++i) {
            const std::string& local = kids[i].local;
            std::string& raw = placed[i].second;
            if (local == "sheets") continue;
            if (local == "externalReferences") {
                if (drop_links || !c.workbook_rels_text) continue;
                out.external_references =
                    rewrite_external_references_xml(raw, *c.workbook_rels_text, plan.workbook_carried_rels, first);
                continue;
            }
            if (local == "pivotCaches") {
                // Kept whenever every cache definition it registers is carried;
                // a definition missing its records part keeps its registration.
                if ((c.structural && !c.rename) || !c.workbook_rels_text) continue;
                out.pivot_caches =
                    rewrite_external_references_xml(raw, *c.workbook_rels_text, plan.workbook_carried_rels, first);
                continue;
            }
            if (local == "definedNames") {
                out.defined_names = carry_defined_names(vm, wb, raw, tabs.source_positions);
                continue;
            }
            if (local == "bookViews") raw = remap_book_views(raw, tabs.source_positions);
            if (local == "workbookPr") {
                out.workbook_pr = std::move(raw);
                continue;
            }
            if (has_rel_id(raw)) {
                // Its ids must follow the renumbered workbook relationships.
                std::optional<std::string> renumbered;
                if (c.workbook_rels_text)
                    renumbered = rewrite_external_references_xml(raw, *c.workbook_rels_text, plan.workbook_carried_rels,
                                                                 first);
                if (!renumbered) continue;
                raw = std::move(*renumbered);
            }
            out.others.emplace_back(placed[i].first, std::move(raw));
        }
    }
    plan.source = std::move(src);
    return {};
}

}  // namespace save
