// Defined names in the model: the simple names formulas may use, filled from
// a loaded package or set one by one, and kept in step with structural edits.
#include <algorithm>
#include <set>

#include "formula/ast.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/text_scan.h"
#include "reader/xlsx_defined_name.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/model/names.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/model/structural.h"
#include "vm/vm.h"

namespace vm {

using formula::rewrite::Rewrite;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr size_t MAX_NAME_CHARS = 255;

}  // namespace

std::optional<std::string> defined_name_fault(std::string_view name) {
    if (name.empty()) return "a name must not be empty";
    if (verdamo_types::cp_count(name) > MAX_NAME_CHARS) return "a name has at most 255 characters";
    bool first = true;
    for (size_t i = 0; i < name.size();) {
        const char32_t cp = verdamo_types::utf8_next(name, i);
        const bool letter = cp == U'_' || cp == U'\\' || verdamo_types::is_alphabetic(cp);
        if (first && !letter) return "a name starts with a letter, '_' or '\\'";
        if (verdamo_types::is_white_space(cp)) return "a name holds no spaces";
        if (!letter && !(cp == U'.' || verdamo_types::is_numeric(cp)))
            return "a name holds only letters, digits, '_', '.' and '\\'";
        first = false;
    }
    const std::string upper = verdamo_types::ascii_upper(name);
    if (upper == "TRUE" || upper == "FALSE") return "a name cannot be a logical value (TRUE, FALSE)";
    if (upper == "R" || upper == "C") return "a name cannot be R or C, which stand for the current row and column";
    // A1, XFD1048576, R1C1, R2, C3: what a formula would read as a reference.
    auto parsed = formula::parser::parse_with_refs(name);
    if (parsed.ok() && (!parsed->refs.empty() || !parsed->tables.empty()))
        return "a name cannot be a cell reference (A1 form)";
    const bool r1c1 = (upper[0] == 'R' || upper[0] == 'C') && upper.size() > 1 &&
                      std::all_of(upper.begin() + 1, upper.end(), [](char c) {
                          return (c >= '0' && c <= '9') || c == 'R' || c == 'C';
                      });
    if (r1c1) return "a name cannot be a cell reference (R1C1 form)";
    return std::nullopt;
}

bool valid_defined_name(std::string_view name) { return !defined_name_fault(name); }

namespace {

// An A1 cell or range; absolute markers ("$A$1:$B$2") are allowed here.
bool is_a1_range(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != '$') plain += c;
    }
    return verdamo_types::parse_range_addr(plain).has_value();
}

}  // namespace

// A named range stays where it is, while references a defined name writes
// without "$" move with the cell that uses it.
std::string absolute_address(std::string_view address) {
    std::string plain;
    for (char c : address)
        if (c != '$') plain += c;
    auto r = verdamo_types::parse_range_addr(plain);
    if (!r) return std::string(address);
    std::string out = formula::rewrite::format_cell_ref(r->first.col, r->first.row, true, true);
    if (plain.find(':') != std::string::npos)
        out += ":" + formula::rewrite::format_cell_ref(r->second.col, r->second.row, true, true);
    return out;
}

std::string_view defined_name_reference(std::string_view formula) {
    std::string_view t = verdamo_types::trim_ws(formula);
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    return verdamo_types::trim_ws(t);
}

std::string Vm::on_own_sheet(const std::string& key, std::string_view text) const {
    auto r = formula::rewrite::qualify_references(text, sheet_display_name(key));
    if (!r.ok() || r->status != Rewrite::Status::Rewritten) return std::string(text);
    return std::move(r->text);
}

void Vm::load_simple_defined_names_from_decls(const std::vector<reader::XlsxDefinedName>& decls) {
    simple_defined_names.clear();
    sheet_named_ranges.clear();
    for (const reader::XlsxDefinedName& d : decls) {
        // Any formula: formulas that use the name evaluate it (a text that
        // does not parse leaves them their stored values).
        const std::string_view ref = defined_name_reference(d.formula);
        if (ref.empty()) continue;
        std::string name_key = verdamo_types::ascii_lower(d.name);
        if (d.local_sheet_id) {
            // Scoped to a chart or other carried sheet: no worksheet has it.
            std::optional<size_t> at = worksheet_at_loaded_tab(*d.local_sheet_id);
            if (!at) continue;
            // A sheet's name reads its own sheet wherever it is used.
            const std::string& key = sheet_order[*at];
            sheet_named_ranges[key][std::move(name_key)] = on_own_sheet(key, ref);
        } else {
            simple_defined_names[std::move(name_key)] = std::string(ref);
        }
    }
}

std::optional<size_t> Vm::worksheet_at_loaded_tab(uint64_t tab) const {
    uint64_t before = 0;
    for (const reader::CarriedSheet& c : carried_sheets) {
        if (c.tab == tab) return std::nullopt;
        if (c.tab < tab) ++before;
    }
    const uint64_t at = tab - before;
    if (at >= sheet_order.size()) return std::nullopt;
    return static_cast<size_t>(at);
}

Status Vm::set_sheet_named_range(std::string_view sheet, std::string_view name, std::string_view address) {
    const std::string key = verdamo_types::sheet_key(sheet);
    if (!sheet_exists(key)) return failf("Sheet '{}' not found", sheet);
    if (verdamo_types::trim_ws(name).empty()) return fail("named range name must not be empty");
    // "Main!A2:A3" names its sheet; only the name's own sheet may be named,
    // since a sheet's name reads that sheet's cells wherever it is used.
    std::string_view cells = address;
    if (const size_t bang = address.rfind('!'); bang != std::string_view::npos) {
        auto parsed = formula::parser::parse_with_refs(address);
        const bool one_ref = parsed.ok() && parsed->refs.size() == 1 && parsed->refs[0].sheet &&
                             !parsed->refs[0].sheet->is_span() && !parsed->refs[0].sheet->other_book();
        if (!one_ref) return failf("invalid named range address: {}", address);
        const std::string named = parsed->refs[0].sheet->name;
        if (verdamo_types::sheet_key(named) != key)
            return failf("named range address {} names sheet '{}': a name of sheet '{}' must refer to cells of that sheet",
                         address, named, sheet);
        cells = address.substr(bang + 1);
    }
    if (!is_a1_range(cells)) return failf("invalid named range address: {}", address);
    // Refused here rather than left out of the saved file.
    if (!valid_defined_name(name)) return failf("invalid named range name: {}", name);
    VD_CHECK(check_name_free_of_tables(name));
    const std::string name_key = verdamo_types::ascii_lower(name);
    sheet_named_ranges[key][name_key] = on_own_sheet(key, absolute_address(cells));
    sheet_name_spellings[key][name_key] = std::string(name);
    set_formulas_changed(true);
    return {};
}

namespace {

// One area of a name's text ("Main!$A$2:$A$3", "$B:$B", "C4"): its sheet's
// key (none when unqualified) and its rectangle; none for any other text.
std::optional<std::pair<std::optional<std::string>, Rect>> name_area(std::string_view text) {
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed.ok() || parsed->refs.size() != 1) return std::nullopt;
    const auto kind = parsed->expr.kind();
    if (kind != formula::ast::FormulaExpr::Kind::CellRef && kind != formula::ast::FormulaExpr::Kind::Range)
        return std::nullopt;
    const formula::parser::RefOccurrence& r = parsed->refs[0];
    if (r.spilled || (r.sheet && (r.sheet->is_span() || r.sheet->other_book()))) return std::nullopt;
    Rect rect{r.start_row, r.start_col, r.start_row, r.start_col};
    if (r.is_range()) rect = Rect{r.start_row, r.start_col, r.end_row, r.end_col};
    if (r.shape == formula::ast::RangeShape::Columns) {
        rect.first_row = 1;
        rect.last_row = verdamo_types::MAX_ROWS;
    } else if (r.shape == formula::ast::RangeShape::Rows) {
        rect.first_col = 1;
        rect.last_col = verdamo_types::MAX_COLS;
    }
    std::optional<std::string> sheet;
    if (r.sheet) sheet = verdamo_types::sheet_key(r.sheet->name);
    return std::pair{std::move(sheet), rect};
}

}  // namespace

std::optional<RangeRef> Vm::named_range_ref(std::string_view text, const std::string& sheet) const {
    std::string_view name = verdamo_types::trim_ws(text);
    std::optional<std::string> qualifier;
    if (const size_t bang = name.rfind('!'); bang != std::string_view::npos) {
        std::string_view prefix = name.substr(0, bang);
        std::string written(prefix);
        if (prefix.size() >= 2 && prefix.front() == '\'' && prefix.back() == '\'') {
            written.clear();
            for (size_t i = 1; i + 1 < prefix.size(); ++i) {
                written += prefix[i];
                if (prefix[i] == '\'' && prefix[i + 1] == '\'') ++i;
            }
        }
        qualifier = verdamo_types::sheet_key(written);
        if (!sheet_exists(*qualifier)) return std::nullopt;
        name = name.substr(bang + 1);
    }
    if (!valid_defined_name(name)) return std::nullopt;
    // As formulas look names up: the sheet's own first, then the workbook's
    // (a macro's Range.Name ones before the file's).
    const std::string& scope = qualifier ? *qualifier : sheet;
    const std::string* def = nullptr;
    if (auto s = sheet_named_ranges.find(scope); s != sheet_named_ranges.end())
        if (auto it = s->second.find(verdamo_types::ascii_lower(name)); it != s->second.end()) def = &it->second;
    if (!def)
        if (auto it = named_ranges.find(verdamo_types::to_lower(name)); it != named_ranges.end()) def = &it->second;
    if (!def)
        if (auto it = simple_defined_names.find(verdamo_types::ascii_lower(name)); it != simple_defined_names.end())
            def = &it->second;
    if (!def) return std::nullopt;
    // Its cells: every area on one sheet, those written without one on the
    // sheet it is read from.
    std::optional<RangeRef> out;
    for (std::string_view piece : formula::area_pieces(*def)) {
        // A name may list a hundred thousand areas, each parsed (some
        // microseconds): the stop is read at every one; a stopped job finds
        // none (its caller's next tick reports the stop).
        if (!verdamo_types::work_tick().ok()) return std::nullopt;
        auto area = name_area(piece);
        if (!area) return std::nullopt;
        const std::string on = area->first.value_or(scope);
        if (!sheet_exists(on)) return std::nullopt;
        if (!out) out = RangeRef{on, {}};
        if (out->sheet != on) return std::nullopt;
        out->areas.push_back(area->second);
    }
    return out;
}

const std::string* Vm::name_spelling(const std::optional<std::string>& sheet, const std::string& key) const {
    const NameTexts* spellings = &name_spellings;
    if (sheet) {
        auto it = sheet_name_spellings.find(*sheet);
        if (it == sheet_name_spellings.end()) return nullptr;
        spellings = &it->second;
    }
    auto it = spellings->find(key);
    return it == spellings->end() ? nullptr : &it->second;
}

namespace {

template <typename Names>
auto* loaded_name(Names& names, std::string_view scope, std::string_view key) {
    for (auto& n : names)
        if ((scope.empty() ? n.workbook : n.sheet && *n.sheet == scope) && verdamo_types::ascii_lower(n.name) == key)
            return &n;
    return static_cast<decltype(&names.front())>(nullptr);
}

}  // namespace

std::optional<std::string> defined_name_spelling(const Vm& vm, std::string_view name, const std::string& scope) {
    const std::string key = verdamo_types::ascii_lower(name);
    // As the file spells it: the last declaration of that scope holds the
    // name; a copied sheet's names are spelled as its source's were.
    auto loaded = [&](std::string_view in) -> std::optional<std::string> {
        const SourceName* scoped = nullptr;
        const SourceName* any = nullptr;
        for (const SourceName& n : vm.source_defined_names) {
            if (!verdamo_types::ascii_iequals(n.name, key)) continue;
            if (in.empty() ? n.workbook : n.sheet && *n.sheet == in) scoped = &n;
            if (!any) any = &n;
        }
        if (scoped) return scoped->name;
        if (any && !in.empty()) return any->name;
        return std::nullopt;
    };
    if (auto s = vm.sheet_named_ranges.find(scope); s != vm.sheet_named_ranges.end() && s->second.count(key)) {
        if (const std::string* own = vm.name_spelling(scope, key)) return *own;
        return loaded(scope);
    }
    if (vm.named_ranges.count(key)) {
        if (const std::string* own = vm.name_spelling(std::nullopt, key)) return *own;
        return std::nullopt;
    }
    if (vm.simple_defined_names.count(key)) return loaded({});
    return std::nullopt;
}

void Vm::note_loaded_name_rewritten(std::string_view scope, std::string_view key) {
    if (SourceName* n = loaded_name(source_defined_names, scope, key)) n->rewritten = true;
}

const std::string* Vm::model_name_text(std::string_view scope, std::string_view name) const {
    const NameTexts* names = &simple_defined_names;
    if (!scope.empty()) {
        auto it = sheet_named_ranges.find(std::string(scope));
        if (it == sheet_named_ranges.end()) return nullptr;
        names = &it->second;
    }
    auto it = names->find(verdamo_types::ascii_lower(name));
    return it == names->end() ? nullptr : &it->second;
}

const std::string* Vm::loaded_name_rewritten(std::string_view scope, std::string_view name) const {
    const SourceName* n = loaded_name(source_defined_names, scope, verdamo_types::ascii_lower(name));
    return n && n->rewritten ? model_name_text(scope, name) : nullptr;
}

bool Vm::redefined_since_load(const std::optional<std::string>& sheet, std::string_view name) const {
    // A macro's names are keyed by their full lower case, the file's and a
    // sheet's by ASCII: either names the same.
    return name_spelling(sheet, verdamo_types::ascii_lower(name)) ||
           (!sheet && name_spelling(sheet, verdamo_types::to_lower(name)));
}

Result<std::map<std::string, std::string>> Vm::defined_names() const {
    // A sheet's own name is listed under its sheet, named as a reference
    // names it: two sheets' names of one spelling are two entries.
    auto listed = [](const std::optional<std::string>& sheet_name, std::string_view name) {
        if (!sheet_name) return std::string(name);
        return formula::rewrite::format_sheet_qualifier(*sheet_name) + "!" + std::string(name);
    };
    std::map<std::string, std::string> out;
    // The file's names listed as written, by scope ("" for the workbook's)
    // under both foldings the model keys names by; and their spellings.
    std::set<std::pair<std::string, std::string>> held;
    std::map<std::string, std::string> spelled;
    for (const SourceName& n : source_defined_names) {
        spelled.emplace(verdamo_types::ascii_lower(n.name), n.name);
        if (n.workbook ? redefined_since_load(std::nullopt, n.name) : n.sheet && redefined_since_load(n.sheet, n.name))
            continue;
        // As the model holds it now: row, column and sheet edits move it too.
        // (A name of a chart or other carried sheet has no model text.)
        const std::string* now =
            n.workbook ? model_name_text({}, n.name) : n.sheet ? model_name_text(*n.sheet, n.name) : nullptr;
        const std::optional<std::string> scope_name =
            n.sheet ? std::optional<std::string>(sheet_display_name(*n.sheet)) : n.carried_sheet;
        out[listed(scope_name, n.name)] = now && *now != defined_name_reference(n.formula) ? *now : n.formula;
        if (n.workbook || n.sheet) {
            const std::string scope = n.sheet.value_or("");
            held.emplace(scope, verdamo_types::ascii_lower(n.name));
            held.emplace(scope, verdamo_types::to_lower(n.name));
        }
    }
    // The model's names the file does not hold as they are, spelled as
    // defined, else as the file spelled them; names a save leaves out
    // (reserved for the files' own use, or no valid name) are left out here.
    auto add = [&](const NameTexts& names, const std::optional<std::string>& sheet) {
        for (const auto& [key, text] : names) {
            if (held.count({sheet.value_or(""), key})) continue;
            std::string name;
            if (const std::string* own = name_spelling(sheet, key)) {
                name = *own;
            } else {
                auto it = spelled.find(key);
                name = it == spelled.end() ? key : it->second;
            }
            if (verdamo_types::ascii_lower(name).starts_with("_xlnm.") || !valid_defined_name(name)) continue;
            out[listed(sheet ? std::optional<std::string>(sheet_display_name(*sheet)) : std::nullopt, name)] = text;
        }
    };
    add(workbook_names(), std::nullopt);
    for (const std::string& sheet : sheet_order)
        if (auto it = sheet_named_ranges.find(sheet); it != sheet_named_ranges.end()) add(it->second, sheet);
    // Names kept as an OpenDocument file wrote them, with that text.
    for (const KeptOdfName* k : kept_odf_names_in_force())
        out.emplace(listed(k->sheet ? std::optional<std::string>(sheet_display_name(*k->sheet)) : std::nullopt, k->name),
                    k->definition);
    return out;
}

bool Vm::defines_name(const std::optional<std::string>& sheet, std::string_view name) const {
    if (sheet) return model_name_text(*sheet, name) != nullptr;
    return simple_defined_names.count(verdamo_types::ascii_lower(name)) ||
           named_ranges.count(verdamo_types::ascii_lower(name)) || named_ranges.count(verdamo_types::to_lower(name));
}

std::vector<const KeptOdfName*> Vm::kept_odf_names_in_force() const {
    std::vector<const KeptOdfName*> out;
    for (const KeptOdfName& k : kept_odf_names)
        if (!defines_name(k.sheet, k.name)) out.push_back(&k);
    return out;
}

namespace {

// Texts longer than this that list areas are rewritten an area at a time.
constexpr size_t LONG_AREA_LIST = 4096;

// The edit's rewrite of a long list of areas (a name of a hundred thousand
// one-cell areas), made an area at a time so the running job's deadline
// and interrupt are read throughout: parsed whole, one list is a single step
// of a tenth of a second or more. The same as a rewrite of the whole text,
// as each reference is rewritten on its own; none when the text is no such
// list (a piece that does not parse alone): then it is rewritten whole.
std::optional<Result<Rewrite>> shift_area_list(std::string_view text, std::string_view own_sheet,
                                               const std::string& key, Axis axis, const StructuralEdit& edit,
                                               const formula::rewrite::Band* band) {
    const std::string_view body = verdamo_types::trim_ws(text);
    if (text.size() <= LONG_AREA_LIST || body.starts_with('=')) return std::nullopt;
    const std::vector<std::string_view> pieces = formula::area_pieces(text);
    if (pieces.size() < 2) return std::nullopt;
    Rewrite out;
    size_t copied = 0;  // bytes of `text` before this point are in out.text
    for (std::string_view piece : pieces) {
        // Each piece is parsed and rewritten, some microseconds: the stop
        // is read at every one.
        if (Status st = verdamo_types::work_tick(); !st.ok()) return Result<Rewrite>(fail(st.error()));
        // A piece that parses alone is an operand of the list's union (a
        // comma inside a call, an array or a text leaves pieces that do not).
        auto r = formula::rewrite::shift_references(piece, own_sheet, key, axis, edit, band);
        if (!r.ok()) return std::nullopt;
        if (r->status == Rewrite::Status::Unchanged) continue;
        if (r->status != Rewrite::Status::Rewritten) return std::nullopt;
        const size_t at = size_t(piece.data() - text.data());
        out.text.append(text.substr(copied, at - copied));
        out.text.append(r->text);
        copied = at + piece.size();
        out.status = Rewrite::Status::Rewritten;
    }
    if (out.status == Rewrite::Status::Rewritten) out.text.append(text.substr(copied));
    return Result<Rewrite>(std::move(out));
}

}  // namespace

Status Vm::stage_name_rewrites_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                                   const formula::rewrite::Band* band, StagedChanges& changes) {
    struct Update {
        std::string* text;
        std::string to;
        // A loaded name to mark as rewritten: (scope, name).
        std::optional<std::pair<std::string, std::string>> note;
    };
    std::vector<Update> updates;
    Status stopped;
    auto shift = [&](std::string& text, std::string_view own_sheet) {
        if (!stopped.ok()) return false;
        stopped = verdamo_types::work_tick();
        if (!stopped.ok()) return false;
        std::optional<Result<Rewrite>> listed = shift_area_list(text, own_sheet, key, axis, edit, band);
        if (listed && !listed->ok()) {
            stopped = fail(listed->error());
            return false;
        }
        auto r = listed ? std::move(*listed) : formula::rewrite::shift_references(text, own_sheet, key, axis, edit, band);
        if (!r.ok() || r->status != Rewrite::Status::Rewritten) return false;
        updates.push_back({&text, std::move(r->text), std::nullopt});
        return true;
    };
    if (!band) {
        // A workbook name without a sheet in it names no sheet's cells to move.
        for_each_defined_name_text([&](std::string& text, std::string_view scope) {
            if (!scope.empty())
                shift(text, scope);
            else if (text.find('!') != std::string::npos)
                shift(text, key);
        });
    } else {
        // An edit of part of a sheet leaves no layout edit for a save to
        // replay on the file's names: a loaded name it moves is marked, so a
        // save writes its new text.
        for (auto& [name, text] : simple_defined_names)
            if (text.find('!') != std::string::npos && shift(text, key)) updates.back().note.emplace("", name);
        for (auto& [_, text] : named_ranges)
            if (text.find('!') != std::string::npos) shift(text, key);
        for (auto& [sheet, names] : sheet_named_ranges)
            for (auto& [name, text] : names)
                if (shift(text, sheet)) updates.back().note.emplace(sheet, name);
    }
    VD_CHECK(stopped);
    if (updates.empty()) return {};
    changes.then([this, held = std::make_shared<std::vector<Update>>(std::move(updates))] {
        for (Update& u : *held) {
            *u.text = std::move(u.to);
            if (u.note) note_loaded_name_rewritten(u.note->first, u.note->second);
        }
    });
    return {};
}

}  // namespace vm
