/*
 * Finds sheets and names in the cached links of a workbook, and a link number in a formula that
 * has no link behind it. Link numbers start at 1 and vector indexes at 0, so each lookup by link
 * number checks its range before subtracting 1. Results point into the stored books and hold only
 * while those stay unchanged.
 */
#include "formula/external_books.h"

#include "types/unicode.h"

namespace formula {

namespace {

std::optional<size_t> sheet_index(const ExternalBook& b, std::string_view name) {
    const std::string key = verdamo_types::sheet_key(name);
    for (size_t i = 0; i < b.sheets.size(); ++i)
        if (verdamo_types::sheet_key(b.sheets[i].name) == key) return i;
    return std::nullopt;
}

}  // namespace

std::optional<ExternalBooks::Sheet> ExternalBooks::sheet(uint32_t book, std::string_view name) const {
    if (book == 0 || book > books.size()) return std::nullopt;
    // Sheets of earlier links are counted first: with 3 sheets in link 1, the second sheet of link
    // 2 gets 3 + 1 = 4.
    uint64_t before = 0;
    for (uint32_t b = 0; b + 1 < book; ++b) before += books[b].sheets.size();
    const ExternalBook& b = books[book - 1];
    const auto i = sheet_index(b, name);
    if (!i || !b.sheets[*i].cells || before + *i >= UINT32_MAX) return std::nullopt;
    return Sheet{uint32_t(before + *i), &*b.sheets[*i].cells};
}

bool ExternalBooks::has_sheet(uint32_t book, std::string_view name) const {
    return book != 0 && book <= books.size() && sheet_index(books[book - 1], name).has_value();
}

const std::string* ExternalBooks::name_formula(uint32_t book, std::string_view sheet, std::string_view name) const {
    if (book == 0 || book > books.size()) return nullptr;
    const ExternalBook& b = books[book - 1];
    std::optional<size_t> scope;
    if (!sheet.empty()) {
        scope = sheet_index(b, sheet);
        // A sheet the link lacks ends the search; the workbook's name does not stand in for it.
        if (!scope) return nullptr;
    }
    const std::string* workbook_level = nullptr;
    for (const ExternalName& n : b.names) {
        if (!verdamo_types::ascii_iequals(n.name, name)) continue;
        if (!n.sheet) {
            // Kept while the search goes on, as the sheet's own name may come later in the list
            // and wins.
            if (!workbook_level) workbook_level = &n.formula;
        } else if (scope && *n.sheet == *scope) {
            return &n.formula;
        }
    }
    return workbook_level;
}

std::optional<uint32_t> unlinked_book(const ast::FormulaExpr& expr, const ExternalBooks* books) {
    // Without books the count is 0, so a qualifier with any link number above 0 is reported.
    const size_t linked = books ? books->books.size() : 0;
    std::vector<const ast::FormulaExpr*> stack{&expr};
    while (!stack.empty()) {
        const ast::FormulaExpr* e = stack.back();
        stack.pop_back();
        const ast::OptionalQualifier* q = nullptr;
        if (const auto* c = e->get_if<ast::CellRef>()) q = &c->sheet;
        if (const auto* r = e->get_if<ast::Range>()) q = &r->sheet;
        if (const auto* c = e->get_if<ast::Call>()) q = &c->sheet;
        if (q && *q && (*q)->book > linked) return (*q)->book;
        ast::push_operands(*e, stack);
    }
    return std::nullopt;
}

}  // namespace formula
