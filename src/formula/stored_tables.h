#pragma once
// Structured references as workbook files store them. The common application
// writes every this-row reference with its table's name and the item
// ("Sales[[#This Row],[Units]]", never "[@Units]"), and every reference with
// its table's name, also inside that table; other readers take only that
// form. The model keeps what was typed; the writer stores this form, and the
// parser reads both.
#include <optional>
#include <string>
#include <string_view>

namespace formula {

// The formula's body (no leading "=") with its structured references in the
// stored form: "[@Units]" and "Sales[@Units]" as "Sales[[#This Row],[Units]]",
// "[@[Jan]:[Mar]]" as "Sales[[#This Row],[Jan]:[Mar]]", "[@]" as
// "Sales[#This Row]", and "[Units]" as "Sales[Units]", `own_table` being the
// table the formula stands in. A reference without a table name keeps that
// lack where `own_table` is empty ("[@Units]" as "[[#This Row],[Units]]").
// nullopt when nothing changes, or when the
// text does not parse (it is then stored as it is).
std::optional<std::string> stored_table_references(std::string_view text, std::string_view own_table);

// The inverse, for a formula read from a file: this-row references in the
// form the application shows, "Sales[[#This Row],[Units]]" as "Sales[@Units]",
// "Sales[[#This Row],[Jan]:[Mar]]" as "Sales[@[Jan]:[Mar]]" and
// "Sales[#This Row]" as "Sales[@]"; a column name holding a blank or another
// character the short form cannot take bare keeps its brackets
// ("Sales[@[Unit Price]]"). The rest of the text is left as it is. nullopt
// when nothing changes, or when the text does not parse.
std::optional<std::string> shown_table_references(std::string_view text);

// A formula as read from a file, in the form the model holds and shows: the
// stored prefixes stripped (strip_stored_prefixes) and this-row references
// shortened as above; nullopt when nothing changes.
std::optional<std::string> shown_formula_text(std::string_view stored);

// The formula's body as files store it: its structured references as above
// and the prefixes of newer functions (add_stored_prefixes); nullopt when
// nothing changes.
std::optional<std::string> stored_formula_text(std::string_view text, std::string_view own_table);

}  // namespace formula
