#pragma once
// What a file keeps of the other workbooks its formulas read ([1]Sheet1!A1,
// [1]!Name): one link per workbook, in the order the file lists them ([1] is
// the first), each with that workbook's sheet names, the cells of them it
// cached and its defined names. The common application computes from this
// cache until its links are updated, and so do formulas here; nothing ever
// writes to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"

namespace formula {

struct ExternalSheet {
    std::string name;
    // The cells the link read of the sheet. It keeps only those that held
    // something, so a cell it lacks reads as empty. Absent: the link holds no
    // data of the sheet (or could not refresh it), and references to it give
    // #REF!.
    std::optional<CellMap> cells;
};

struct ExternalName {
    std::string name;                // as written
    std::optional<uint32_t> sheet;   // a sheet's own name: its index in the sheets
    std::string formula;             // without "=": Sheet1!$B$2
};

struct ExternalBook {
    std::vector<ExternalSheet> sheets;
    std::vector<ExternalName> names;
    // The workbook's address as an OpenDocument file's formulas write it
    // ('file:///x/base.ods'); empty for a link of an .xlsx file.
    std::string target;
};

struct ExternalBooks {
    std::vector<ExternalBook> books;  // link 1 first

    // The cached cells of link `book`'s sheet (compared as sheet names are),
    // and a number telling the sheets of every link apart (the sheets of
    // earlier links first); none where the cache holds no data of it.
    struct Sheet {
        uint32_t index = 0;
        const CellMap* cells = nullptr;
    };
    std::optional<Sheet> sheet(uint32_t book, std::string_view name) const;
    // Link `book` lists a sheet of that name, whether or not it cached its cells.
    bool has_sheet(uint32_t book, std::string_view name) const;
    // The formula of link `book`'s name (ASCII letters in any case): `sheet`'s
    // own name first, when a sheet is given, then the workbook's; null when
    // the link holds neither.
    const std::string* name_formula(uint32_t book, std::string_view sheet, std::string_view name) const;
};

// The first link number the tree names ([N]Sheet1!A1, [N]!Name) that `books`
// (null: the file links no workbook) lacks; none when it names none such.
std::optional<uint32_t> unlinked_book(const ast::FormulaExpr& expr, const ExternalBooks* books);

}  // namespace formula
