#include "save/content_checks.h"

#include <optional>
#include <string_view>

#include "formula/rewrite.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xlsx_package.h"
#include "reader/xml_limits.h"
#include "reader/xml_iter.h"
#include "save/shared_string_index.h"
#include "save/xml_text.h"
#include "types/address.h"
#include "types/deadline.h"
#include "types/limits.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::Status;

namespace {

// The formula text as the file holds it: no leading '=' (the worksheet
// writer's rule); characters as the user counts them.
size_t formula_chars(std::string_view formula) {
    std::string_view f = reader::uws_trim(formula);
    while (!f.empty() && f.front() == '=') f.remove_prefix(1);
    return verdamo_types::cp_count(f);
}

}  // namespace

std::optional<size_t> xlsx_cell_text_excess(std::string_view text) {
    // Byte counts bound character counts: most texts need no counting.
    if (text.size() <= limits::XLSX_CELL_TEXT_CHARS.value) return std::nullopt;
    const size_t n = verdamo_types::cp_count(text);
    if (n <= limits::XLSX_CELL_TEXT_CHARS.value) return std::nullopt;
    return n;
}

Status check_xlsx_kept_names(const vm::Vm& vm) {
    const std::vector<const vm::KeptOdfName*> kept = vm.kept_odf_names_in_force();
    if (kept.empty()) return {};
    const vm::KeptOdfName& k = *kept.front();
    return verdamo_types::failf("cannot write the defined name {} to .xlsx: its definition {} has no .xlsx form",
                                vm.kept_odf_name_label(k), k.definition);
}

Status check_xlsx_sheet_contents(const vm::Vm& vm, const std::string& key) {
    const vm::CellMap* cells = vm.cells_by_key(key);
    size_t merges = 0;
    if (auto m = vm.merges.find(key); m != vm.merges.end()) merges = m->second.size();
    const std::string name = vm.sheet_display_name(key);
    VD_CHECK(reader::validate_sheet_model(name, cells ? cells->size() : 0, merges));
    if (!cells) return {};
    // The first offending cell in row and column order, whatever the map's order.
    struct Offence {
        verdamo_types::CellKey key;
        // None: a character of the formula, or (`no_form`) a formula that
        // has no .xlsx form, named in `what`.
        const limits::Limit* limit;
        size_t chars;
        std::string what;
        bool no_form = false;
    };
    std::optional<Offence> first;
    auto note = [&](verdamo_types::CellKey k, const limits::Limit* limit, size_t chars, std::string what = {},
                    bool no_form = false) {
        if (!first || k < first->key) first = Offence{k, limit, chars, std::move(what), no_form};
    };
    // A formula of an OpenDocument file the model could not read lives on
    // only as that file's text while its cell keeps the value it had: an
    // .xlsx file has no place for that text, and the cell would be saved as
    // a bare value.
    if (auto kept = vm.odf_formulas.find(key); kept != vm.odf_formulas.end())
        for (uint64_t i = 0; const auto& [pos, k] : kept->second) {
            VD_CHECK(verdamo_types::work_tick_at(i++));
            if (k.formula) continue;
            const vm::CellContent* c = cells->find(pos.first, pos.second);
            if (c && k.stands_for(*c))
                note(verdamo_types::cell_key(pos.first, pos.second), nullptr, 0, k.text, true);
        }
    uint64_t looked = 0;
    std::string scratch;
    for (const vm::CellEntry& e : *cells) {
        VD_CHECK(verdamo_types::work_tick_at(looked++));
        const verdamo_types::Variant& v = e.cell.value;
        if (v.is_str())
            if (auto n = xlsx_cell_text_excess(v.as_str())) note(e.key, &limits::XLSX_CELL_TEXT_CHARS, *n);
        if (!e.cell.formula) continue;
        // As for texts, the byte count spares most formulas the counting.
        const std::string_view text = e.cell.formula.view(scratch);
        if (text.size() > limits::XLSX_FORMULA_CHARS.value)
            if (size_t n = formula_chars(text); n > limits::XLSX_FORMULA_CHARS.value)
                note(e.key, &limits::XLSX_FORMULA_CHARS, n);
        // Cell texts escape such a character; formulas are read back as
        // written, so it would come back as another one.
        if (auto bad = xml_unwritable(text)) note(e.key, nullptr, 0, std::move(*bad));
    }
    if (!first) return {};
    const uint32_t row = verdamo_types::key_row(first->key), col = verdamo_types::key_col(first->key);
    if (first->no_form)
        return verdamo_types::failf("cannot write cell {} to .xlsx: its formula {} has no .xlsx form",
                                    refused_cell_name(name, row, col), first->what);
    if (!first->limit)
        return verdamo_types::failf("cannot write cell {} to .xlsx: its formula holds {}, which XML cannot hold",
                                    refused_cell_name(name, row, col), first->what);
    const std::string cell = verdamo_types::cell_a1(row, col);
    if (first->limit == &limits::XLSX_FORMULA_CHARS)
        return verdamo_types::failf(limits::XLSX_FORMULA_CHARS.message, name, cell, first->chars,
                                    limits::XLSX_FORMULA_CHARS.value);
    return verdamo_types::failf(limits::XLSX_CELL_TEXT_CHARS.message, name, cell, first->chars,
                                limits::XLSX_CELL_TEXT_CHARS.value);
}

std::string refused_cell_name(std::string_view sheet, uint32_t row, uint32_t col) {
    return formula::rewrite::format_sheet_qualifier(sheet) + "!" + formula::rewrite::format_cell_ref(col, row, false, false);
}

Status check_shared_string_table(const SharedStringIndex& index) {
    uint64_t bytes = 0;
    for (std::string_view t : index.texts) bytes += t.size();
    VD_CHECK(reader::validate_shared_string_sizes(index.size(), bytes));
    if (index.runs.empty()) return {};
    // Kept runs bring their own elements: the part written must still read
    // back within its limits. A plain item is two elements and one attribute.
    uint64_t elements = 0, attributes = 0;
    reader::Ev ev;
    for (size_t pos = 0; pos < index.texts.size(); ++pos) {
        const reader::RichText* r = index.runs[pos];
        if (!r) {
            elements += 2, attributes += 1;
            continue;
        }
        ++elements;
        reader::XmlIter it(r->runs);
        while (it.next_ev(ev))
            if (ev.kind == reader::EvKind::Start || ev.kind == reader::EvKind::Empty)
                ++elements, attributes += ev.attrs.size();
    }
    constexpr std::string_view part = "xl/sharedStrings.xml";
    if (elements + 1 > reader::SHARED_STRINGS_XML_COUNTS.elements)
        return verdamo_types::failf(limits::XML_ELEMENTS.message, part, reader::SHARED_STRINGS_XML_COUNTS.elements);
    if (attributes + 3 > reader::SHARED_STRINGS_XML_COUNTS.attributes)
        return verdamo_types::failf(limits::XML_ATTRIBUTES.message, part, reader::SHARED_STRINGS_XML_COUNTS.attributes);
    return {};
}

}  // namespace save
