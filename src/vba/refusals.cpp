/*
 * Fills the caller's spelling of a construct into fixed message texts; the functions only return
 * the string and do not decide whether the construct is refused.
 */
#include "vba/refusals.h"

#include <fmt/format.h>

namespace check {

std::string new_in_expression_refusal(std::string_view type) {
    return fmt::format(
        "New {0} inside an expression is not supported: create it first (Set x = New {0}) and use the variable",
        type);
}

std::string evaluate_refusal(std::string_view written) {
    return fmt::format(
        "{} is not supported: call the function through WorksheetFunction (WorksheetFunction.Sum(...)), or write "
        "the formula into a cell and read its value",
        written);
}

std::string application_member_refusal(std::string_view member) {
    // The match is exact, so `member` must come in lower case: "evaluate" gets the text with the
    // WorksheetFunction advice, while "path" gives "Application.path is not supported" and the
    // list of members.
    if (member == "evaluate") return evaluate_refusal("Application.evaluate");
    return fmt::format(
        "Application.{} is not supported: Application here reads EnableEvents, Calculation, CutCopyMode, "
        "ScreenUpdating, DisplayAlerts, DisplayStatusBar, Interactive and StatusBar, gives ActiveSheet, "
        "ActiveWorkbook, ThisWorkbook, Workbooks, Worksheets, Sheets, Range, Cells, Rows and Columns as they are "
        "written alone, and calls the functions of WorksheetFunction (Application.Sum(...))",
        member);
}

}  // namespace check
