#pragma once
// Formulas of OpenDocument files ("of:=SUM([.A1:.B2];[$'Sheet 2'.C3])") and
// the model's A1 text ("=SUM(A1:B2,'Sheet 2'!C3)"), both ways. References
// lose their brackets and dots ([.A:.A] is A:A, [$S1.A1:$S3.A1] is S1:S3!A1),
// ";" separates arguments, the union "~" is "," inside parentheses and the
// intersection "!" a blank, and function names take the spelling of each side
// (the OpenDocument one may carry a namespace: COM.MICROSOFT.STDEV.S is
// STDEV.S). String literals, other operators and spacing stay as written.
//
// Defined names stand as written on both sides; a name of one sheet joins
// the quoted sheet and the name with "." ('Data'.Rate is Data!Rate). A
// deleted reference is #REF! ([#REF!], Data!#REF! and Jan:Mar!#REF! alike).
//
// A function one side does not know keeps the name as written (the model
// computes #NAME? for it). A formula that one side cannot express (a table,
// a reference into another file, "@" before a call, a name qualified by a
// span of sheets, text the model's parser refuses) translates to nothing:
// the reader keeps the cell's value and the OpenDocument text, the writer
// refuses the cell (tables it writes as their cells first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/address.h"

namespace formula {

struct ExternalBooks;

// "of:=..." (the namespace prefix "of:" required) to "=...". The older
// syntax ("oooc:=...") is read too, where each function it calls has a name
// the model reads as that function. A reference into another file
// (['file:///x/base.ods'#$Sheet1.A1]) reads as the model's link to it
// ([1]Sheet1!A1) where `links` holds the file (its target), and has no form
// otherwise.
std::optional<std::string> odf_to_a1(std::string_view odf, const ExternalBooks* links = nullptr);
// "=..." (or without "=") to "of:=...". A sheet is written relative, as a
// cell's formula has it ("[Data.A1]"); `absolute_sheets` marks each one
// absolute ("[$Data.A1]"), as the definition of a name needs: a relative
// sheet there would move with the sheet of the cell using the name. A link
// to another workbook is written as that file's address where `links` gives
// one.
std::optional<std::string> a1_to_odf(std::string_view a1, bool absolute_sheets = false,
                                     const ExternalBooks* links = nullptr);

// How the references of an OpenDocument formula mark their sheets: none
// names a sheet, or each sheet it names is marked absolute ("[$Data.A1]"),
// or some are and some are not (or it names sheets, none marked).
enum class OdfSheetMarks : uint8_t { NoSheets, AllAbsolute, Other };
OdfSheetMarks odf_sheet_marks(std::string_view odf);

// What the references of an OpenDocument formula ("of:=" or "oooc:=") reach,
// for an edit that cannot rewrite its text: each place one of them names
// (a reference's cells, a name of one sheet, a label looked up among its own
// sheet's cells), and whether some part reads as nothing known (it may reach
// anything). A reference into another file, or one holding an error token
// ("[#REF!]", "[$Data.#REF!]", "$Data.$#rif!"), reaches nothing of this
// workbook.
struct OdfTarget {
    std::optional<std::string> sheet;  // as written, unquoted; none: the text's own sheet
    std::optional<std::string> last;   // the other end of a span of sheets: every sheet between
    // The cells it names; none for a name of one sheet, which follows its
    // cells itself. A line the text does not fix (whole columns' rows, a
    // name's relative part) covers every line.
    std::optional<verdamo_types::Rect> cells;
    friend bool operator==(const OdfTarget&, const OdfTarget&) = default;
};
struct OdfReach {
    std::vector<OdfTarget> targets;
    bool unknown = false;
};
OdfReach odf_reach(std::string_view odf);
// The same for a defined name's definition: a named range's address, or a
// list of them separated by ";" or blanks, or a named expression's formula
// with or without "of:=". Its references without a sheet count from the
// name's base cell (their own sheet is the base cell's), its relative parts
// from the cell using it (they fix no line), and it may name a sheet as the
// A1 text the office suite keeps for a part it could not read
// ("sheet1!$a$1").
OdfReach odf_name_reach(std::string_view definition, bool range);
// The sheet of a name's base cell ("$Data.$B$2" is on Data), and the base
// cell put on another sheet ("$Other.$B$2"): none when the base is no cell
// of a named sheet.
std::optional<std::string> odf_base_sheet(std::string_view address);
std::optional<std::string> odf_base_on_sheet(std::string_view address, std::string_view sheet);

// Defined names of OpenDocument files: named ranges hold an address
// ("$Data.$A$1:.$B$5"), named expressions a formula without its "=" (or with
// "of:=", both are read), and both a base cell, which their relative parts
// count from. The office suite writes a name of several areas as a list
// joined by ";" ("[$Data.$A$1:.$A$2];[$Data.$C$3]"), an area it could not
// read kept as the A1 text it read, in lower case ("data!#ref!"): read as
// their union. The model's text of a name has no "=" ("Data!$A$1:$B$5") and
// counts relative parts from A1.
std::optional<std::string> odf_range_address_to_a1(std::string_view address);
std::optional<std::string> odf_expression_to_a1(std::string_view expression);
// The base cell "$Data.$B$2" as (row, column).
std::optional<std::pair<uint32_t, uint32_t>> odf_base_cell(std::string_view address);
// A name's text as the address of a named range: a single reference to a
// cell or a range of one named sheet; none for anything else.
std::optional<std::string> a1_to_odf_range_address(std::string_view a1);
// A name's text as the expression of a named expression, sheets absolute;
// a list of areas as their union.
std::optional<std::string> a1_to_odf_expression(std::string_view a1);

}  // namespace formula
