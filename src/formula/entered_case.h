#pragma once
// An entered formula in the case the application shows and stores it:
// function names, cell references, TRUE, FALSE and error literals in
// capitals; sheets, defined names and tables as the workbook spells them
// (given its spellings); texts, LET or LAMBDA names, table columns and what
// names nothing as typed. A name that is no function ("=myfunc(1)") keeps
// its case, which is how a user sees a misspelt function.
#include <optional>
#include <string>
#include <string_view>

#include "formula/parser.h"

namespace formula {

// How the workbook spells what a formula names; none where it names nothing
// of the workbook, which then keeps the case it was typed in.
class Spellings {
public:
    virtual ~Spellings() = default;
    // The sheet `name` names (in any case), as the workbook names it.
    virtual std::optional<std::string> sheet(std::string_view name) const = 0;
    // The defined name, or the table, that `name` reads, looked up as
    // formulas look names up: from the sheet `qualifier` names, else from
    // the formula's own sheet.
    virtual std::optional<std::string> name(std::string_view name, std::optional<std::string_view> qualifier) const = 0;
    // The table a structured reference names by `name`.
    virtual std::optional<std::string> table(std::string_view name) const = 0;
};

// `text` in that case, `parsed` being its parse; nullopt when nothing
// changes.
std::optional<std::string> entered_case(std::string_view text, const parser::Parsed& parsed,
                                        const Spellings* spellings = nullptr);

}  // namespace formula
