/*
 * Answers, from static tables, which VBA and worksheet functions the interpreter carries, what a
 * call of a name fails with, and which parameter names and empty positions a call may use. Lookups
 * are linear scans on exact lower-case names, and nothing here changes after start-up. A name is
 * first sought among the carried functions, with a worksheet or Application prefix stripped for
 * the worksheet table, and then among the names known but not carried. builtin_call_error turns
 * the outcome into a message, and is_known_builtin_function reads its verdict back out of that
 * message, so the wording of the two must stay in step.
 */
#include "vba/builtins.h"

#include <algorithm>

#include <fmt/format.h>

#include "vba/refusals.h"

namespace vm {

namespace {

// Minimum argument count and its message; 0 and "" for the names that check
// no count (their calls without arguments succeed). Then, for the functions
// with optional parameters, the first of them and VBA's parameter count.
// (InStr's optional start comes first: only its compare may be left empty.)
const BuiltinDecl VBA_BUILTINS[] = {
    {"int", 1, "INT requires 1 argument"},
    {"fix", 1, "Fix requires 1 argument"},
    {"sgn", 1, "Sgn requires 1 argument"},
    {"abs", 1, "Abs requires 1 argument"},
    {"sqr", 1, "Sqr requires 1 argument"},
    {"round", 1, "Round requires 1 argument", 1, 2},
    {"cint", 1, "CInt/CLng requires 1 argument"},
    {"clng", 1, "CInt/CLng requires 1 argument"},
    {"cdbl", 1, "CDbl requires 1 argument"},
    {"csng", 1, "CDbl requires 1 argument"},
    {"cbool", 1, "CBool requires 1 argument"},
    {"cstr", 1, "CStr requires 1 argument"},
    {"str", 1, "Str requires 1 argument"},
    {"val", 1, "Val requires 1 argument"},
    {"iif", 3, "IIf requires 3 arguments"},
    {"len", 1, "Len requires 1 argument"},
    {"left", 2, "Left requires 2 arguments"},
    {"right", 2, "Right requires 2 arguments"},
    {"mid", 2, "Mid requires at least 2 arguments", 2, 3},
    {"trim", 1, "Trim requires 1 argument"},
    {"ltrim", 1, "LTrim requires 1 argument"},
    {"rtrim", 1, "RTrim requires 1 argument"},
    {"ucase", 1, "UCase requires 1 argument"},
    {"lcase", 1, "LCase requires 1 argument"},
    {"instr", 2, "InStr requires at least 2 arguments", 3, 4},
    {"replace", 3, "Replace requires at least 3 arguments", 3, 6},
    {"split", 1, "Split requires at least 1 argument", 1, 4},
    {"join", 1, "Join requires at least 1 argument", 1, 2},
    {"chr", 1, "Chr requires 1 argument"},
    {"asc", 1, "Asc requires 1 argument"},
    {"chrw", 1, "ChrW requires 1 argument"},
    {"format", 1, "Format requires at least 1 argument", 1, 4},
    {"array", 0, ""},
    {"ubound", 1, "UBound requires 1 argument", 1, 2},
    {"lbound", 1, "LBound requires 1 argument", 1, 2},
    {"isarray", 0, ""},
    {"isempty", 0, ""},
    {"isnull", 0, ""},
    {"isobject", 1, "IsObject requires 1 argument"},
    {"isnumeric", 0, ""},
    {"iserror", 1, "IsError requires 1 argument"},
    {"typename", 1, "TypeName requires 1 argument"},
    {"vartype", 1, "VarType requires 1 argument"},
    {"date", 0, ""},
    {"time", 0, ""},
    {"now", 0, ""},
    {"range", 1, "Range: requires a string address argument"},
    // Ranges, not values: the interpreter takes them before the built-ins.
    {"union", 2, "Union requires at least two ranges"},
    {"intersect", 2, "Intersect requires at least two ranges"},
};

// Max, Min and Average fail without values rather than on a count; XMatch and
// XLookup also have a maximum, which the interpreter checks.
const BuiltinDecl WSF_BUILTINS[] = {
    {"sum", 0, ""},
    {"max", 1, "WorksheetFunction.Max: no values"},
    {"min", 1, "WorksheetFunction.Min: no values"},
    {"average", 1, "WorksheetFunction.Average: no values"},
    {"count", 0, ""},
    {"counta", 0, ""},
    {"countblank", 0, ""},
    {"abs", 1, "Abs: no arg"},
    {"sqrt", 1, "Sqrt: no arg"},
    {"log", 1, "Log: no arg"},
    {"power", 2, "Power requires 2 arguments"},
    {"round", 1, "WorksheetFunction.Round requires arguments"},
    {"sumif", 2, "WorksheetFunction.SumIf requires at least 2 arguments"},
    {"countif", 2, "WorksheetFunction.CountIf requires 2 arguments"},
    {"match", 2, "Match: requires at least 2 arguments"},
    {"index", 2, "Index: requires at least 2 arguments"},
    {"xmatch", 2, "WorksheetFunction.XMatch requires 2 to 4 arguments"},
    {"xlookup", 3, "WorksheetFunction.XLookup requires 3 to 6 arguments"},
    {"textjoin", 3, "WorksheetFunction.TextJoin requires at least 3 arguments"},
};

// VBA's own functions and constants, and constants of the object model, that
// this interpreter does not carry. A macro that names one is not refused
// before it runs (Option Explicit knows them, as VBA does): it fails where it
// reaches one, naming it. (Shell, Dir, Environ and the other calls outside
// the workbook are refused by their own table.)
struct Unsupported {
    std::string_view name;   // lower case, as the syntax tree holds it
    std::string_view shown;  // as VBA spells it
};

// The shown text is pasted in front of "is not supported", so a row may hold a phrase: msgbox
// gives "MsgBox(...) as a function is not supported". Bare log is listed here although the
// worksheet table carries a log, because only the prefixed form reaches that table. A function
// that becomes carried must lose its row here: builtin_call_error would prefer the carried one,
// but unsupported_vba_name would go on reporting it.
const Unsupported UNSUPPORTED_FUNCTIONS[] = {
    {"ascb", "AscB"}, {"ascw", "AscW"}, {"atn", "Atn"}, {"callbyname", "CallByName"}, {"cbyte", "CByte"},
    {"ccur", "CCur"}, {"cdate", "CDate"}, {"cdec", "CDec"}, {"choose", "Choose"}, {"chrb", "ChrB"}, {"clnglng", "CLngLng"}, {"clngptr", "CLngPtr"},
    {"command", "Command"}, {"cos", "Cos"}, {"cvar", "CVar"}, {"cvdate", "CVDate"}, {"cverr", "CVErr"},
    {"dateadd", "DateAdd"}, {"datediff", "DateDiff"}, {"datepart", "DatePart"}, {"dateserial", "DateSerial"},
    {"datevalue", "DateValue"}, {"day", "Day"}, {"ddb", "DDB"}, {"error", "Error"}, {"exp", "Exp"},
    {"filter", "Filter"}, {"formatcurrency", "FormatCurrency"}, {"formatdatetime", "FormatDateTime"},
    {"formatnumber", "FormatNumber"}, {"formatpercent", "FormatPercent"}, {"fv", "FV"}, {"hex", "Hex"},
    {"hour", "Hour"}, {"inputbox", "InputBox"}, {"instrb", "InStrB"}, {"instrrev", "InStrRev"}, {"ipmt", "IPmt"},
    {"irr", "IRR"}, {"isdate", "IsDate"}, {"ismissing", "IsMissing"},
    {"leftb", "LeftB"}, {"lenb", "LenB"}, {"log", "Log"}, {"midb", "MidB"},
    {"minute", "Minute"}, {"mirr", "MIRR"}, {"month", "Month"}, {"monthname", "MonthName"}, {"nper", "NPer"},
    {"npv", "NPV"}, {"oct", "Oct"}, {"partition", "Partition"}, {"pmt", "Pmt"}, {"ppmt", "PPmt"}, {"pv", "PV"},
    {"qbcolor", "QBColor"}, {"rate", "Rate"}, {"rgb", "RGB"}, {"rightb", "RightB"}, {"rnd", "Rnd"},
    {"second", "Second"}, {"sin", "Sin"}, {"sln", "SLN"}, {"space", "Space"}, {"spc", "Spc"}, {"strcomp", "StrComp"},
    {"strconv", "StrConv"}, {"string", "String"}, {"strreverse", "StrReverse"}, {"switch", "Switch"}, {"syd", "SYD"},
    {"tan", "Tan"}, {"timer", "Timer"}, {"timeserial", "TimeSerial"}, {"timevalue", "TimeValue"},
    {"weekday", "Weekday"}, {"weekdayname", "WeekdayName"}, {"year", "Year"}, {"erl", "Erl"},
    {"msgbox", "MsgBox(...) as a function"},
};

// Kept apart from the functions because these names are read, not called. unsupported_vba_name
// finds them, while builtin_call_error does not look here, so vbnormal written as a call gives
// "Unknown VBA function: 'vbnormal'".
const Unsupported UNSUPPORTED_CONSTANTS[] = {
    {"vbnormal", "vbNormal"}, {"vbreadonly", "vbReadOnly"}, {"vbhidden", "vbHidden"}, {"vbsystem", "vbSystem"},
    {"vbvolume", "vbVolume"}, {"vbdirectory", "vbDirectory"}, {"vbarchive", "vbArchive"}, {"vbalias", "vbAlias"},
    {"vbhide", "vbHide"}, {"vbnormalfocus", "vbNormalFocus"}, {"vbminimizedfocus", "vbMinimizedFocus"},
    {"vbmaximizedfocus", "vbMaximizedFocus"}, {"vbnormalnofocus", "vbNormalNoFocus"},
    {"vbminimizednofocus", "vbMinimizedNoFocus"}, {"vbmethod", "vbMethod"}, {"vbget", "vbGet"}, {"vblet", "vbLet"},
    {"vbset", "vbSet"}, {"vbmsgboxhelpbutton", "vbMsgBoxHelpButton"},
    {"vbmsgboxsetforeground", "vbMsgBoxSetForeground"}, {"vbmsgboxright", "vbMsgBoxRight"},
    {"vbmsgboxrtlreading", "vbMsgBoxRtlReading"}, {"vbdefaultbutton4", "vbDefaultButton4"},
    {"vbcalgreg", "vbCalGreg"}, {"vbcalhijri", "vbCalHijri"}, {"vblinguisticcasing", "vbLinguisticCasing"},
    {"vbsimplifiedchinese", "vbSimplifiedChinese"}, {"vbtraditionalchinese", "vbTraditionalChinese"},
    {"vbkeylbutton", "vbKeyLButton"}, {"vbkeyrbutton", "vbKeyRButton"}, {"vbkeycancel", "vbKeyCancel"},
    {"vbkeymbutton", "vbKeyMButton"}, {"vbkeyback", "vbKeyBack"}, {"vbkeytab", "vbKeyTab"},
    {"vbkeyclear", "vbKeyClear"}, {"vbkeyreturn", "vbKeyReturn"}, {"vbkeyshift", "vbKeyShift"},
    {"vbkeycontrol", "vbKeyControl"}, {"vbkeymenu", "vbKeyMenu"}, {"vbkeypause", "vbKeyPause"},
    {"vbkeycapital", "vbKeyCapital"}, {"vbkeyescape", "vbKeyEscape"}, {"vbkeyspace", "vbKeySpace"},
    {"vbkeypageup", "vbKeyPageUp"}, {"vbkeypagedown", "vbKeyPageDown"}, {"vbkeyend", "vbKeyEnd"},
    {"vbkeyhome", "vbKeyHome"}, {"vbkeyleft", "vbKeyLeft"}, {"vbkeyup", "vbKeyUp"}, {"vbkeyright", "vbKeyRight"},
    {"vbkeydown", "vbKeyDown"}, {"vbkeyselect", "vbKeySelect"}, {"vbkeyprint", "vbKeyPrint"},
    {"vbkeyexecute", "vbKeyExecute"}, {"vbkeysnapshot", "vbKeySnapshot"}, {"vbkeyinsert", "vbKeyInsert"},
    {"vbkeydelete", "vbKeyDelete"}, {"vbkeyhelp", "vbKeyHelp"}, {"vbkeynumlock", "vbKeyNumlock"},
    {"vbkeymultiply", "vbKeyMultiply"}, {"vbkeyadd", "vbKeyAdd"}, {"vbkeyseparator", "vbKeySeparator"},
    {"vbkeysubtract", "vbKeySubtract"}, {"vbkeydecimal", "vbKeyDecimal"}, {"vbkeydivide", "vbKeyDivide"},
    {"vbkeya", "vbKeyA"}, {"vbkeyb", "vbKeyB"}, {"vbkeyc", "vbKeyC"}, {"vbkeyd", "vbKeyD"}, {"vbkeye", "vbKeyE"},
    {"vbkeyf", "vbKeyF"}, {"vbkeyg", "vbKeyG"}, {"vbkeyh", "vbKeyH"}, {"vbkeyi", "vbKeyI"}, {"vbkeyj", "vbKeyJ"},
    {"vbkeyk", "vbKeyK"}, {"vbkeyl", "vbKeyL"}, {"vbkeym", "vbKeyM"}, {"vbkeyn", "vbKeyN"}, {"vbkeyo", "vbKeyO"},
    {"vbkeyp", "vbKeyP"}, {"vbkeyq", "vbKeyQ"}, {"vbkeyr", "vbKeyR"}, {"vbkeys", "vbKeyS"}, {"vbkeyt", "vbKeyT"},
    {"vbkeyu", "vbKeyU"}, {"vbkeyv", "vbKeyV"}, {"vbkeyw", "vbKeyW"}, {"vbkeyx", "vbKeyX"}, {"vbkeyy", "vbKeyY"},
    {"vbkeyz", "vbKeyZ"}, {"vbkey0", "vbKey0"}, {"vbkey1", "vbKey1"}, {"vbkey2", "vbKey2"}, {"vbkey3", "vbKey3"},
    {"vbkey4", "vbKey4"}, {"vbkey5", "vbKey5"}, {"vbkey6", "vbKey6"}, {"vbkey7", "vbKey7"}, {"vbkey8", "vbKey8"},
    {"vbkey9", "vbKey9"}, {"vbkeynumpad0", "vbKeyNumpad0"}, {"vbkeynumpad1", "vbKeyNumpad1"},
    {"vbkeynumpad2", "vbKeyNumpad2"}, {"vbkeynumpad3", "vbKeyNumpad3"}, {"vbkeynumpad4", "vbKeyNumpad4"},
    {"vbkeynumpad5", "vbKeyNumpad5"}, {"vbkeynumpad6", "vbKeyNumpad6"}, {"vbkeynumpad7", "vbKeyNumpad7"},
    {"vbkeynumpad8", "vbKeyNumpad8"}, {"vbkeynumpad9", "vbKeyNumpad9"}, {"vbkeyf1", "vbKeyF1"},
    {"vbkeyf2", "vbKeyF2"}, {"vbkeyf3", "vbKeyF3"}, {"vbkeyf4", "vbKeyF4"}, {"vbkeyf5", "vbKeyF5"},
    {"vbkeyf6", "vbKeyF6"}, {"vbkeyf7", "vbKeyF7"}, {"vbkeyf8", "vbKeyF8"}, {"vbkeyf9", "vbKeyF9"},
    {"vbkeyf10", "vbKeyF10"}, {"vbkeyf11", "vbKeyF11"}, {"vbkeyf12", "vbKeyF12"}, {"vbkeyf13", "vbKeyF13"},
    {"vbkeyf14", "vbKeyF14"}, {"vbkeyf15", "vbKeyF15"}, {"vbkeyf16", "vbKeyF16"},
    {"xlvalidateinputonly", "xlValidateInputOnly"}, {"xlvalidatewholenumber", "xlValidateWholeNumber"},
    {"xlvalidatedecimal", "xlValidateDecimal"}, {"xlvalidatelist", "xlValidateList"},
    {"xlvalidatedate", "xlValidateDate"}, {"xlvalidatetime", "xlValidateTime"},
    {"xlvalidatetextlength", "xlValidateTextLength"}, {"xlvalidatecustom", "xlValidateCustom"},
    {"xlvalidalertstop", "xlValidAlertStop"}, {"xlvalidalertwarning", "xlValidAlertWarning"},
    {"xlvalidalertinformation", "xlValidAlertInformation"}, {"xlbetween", "xlBetween"},
    {"xlnotbetween", "xlNotBetween"}, {"xlequal", "xlEqual"}, {"xlnotequal", "xlNotEqual"},
    {"xlgreater", "xlGreater"}, {"xlless", "xlLess"}, {"xlgreaterequal", "xlGreaterEqual"},
    {"xllessequal", "xlLessEqual"}, {"xlcellvalue", "xlCellValue"}, {"xlexpression", "xlExpression"},
    {"xlworkbookdefault", "xlWorkbookDefault"},
    {"xlopenxmlworkbook", "xlOpenXMLWorkbook"}, {"xlopenxmlworkbookmacroenabled", "xlOpenXMLWorkbookMacroEnabled"},
    {"xlcsv", "xlCSV"}, {"xlrowfield", "xlRowField"},
    {"xlcolumnfield", "xlColumnField"}, {"xldatafield", "xlDataField"}, {"xlpagefield", "xlPageField"},
    {"xlhidden", "xlHidden"}, {"xlfilldefault", "xlFillDefault"}, {"xlfillcopy", "xlFillCopy"},
    {"xlfillseries", "xlFillSeries"}, {"xlfillformats", "xlFillFormats"}, {"xlfillvalues", "xlFillValues"},
};

// Taking the table by reference lets the compiler deduce N, so rows can be added without keeping a
// count. The view returned points into a string literal and stays valid for the whole run.
template <size_t N>
std::optional<std::string_view> shown_name(const Unsupported (&table)[N], std::string_view name) {
    // The comparison is exact, so a caller must pass the name in lower case: "cdate" finds
    // "CDate", but "CDate" finds nothing.
    for (const auto& u : table)
        if (name == u.name) return u.shown;
    return std::nullopt;
}

// Same scan as shown_name, but it hands back the row itself, which lives in a static table and so
// is neither owned nor freed by the caller. Were a name entered twice, the first row would win.
template <size_t N>
const BuiltinDecl* find(const BuiltinDecl (&table)[N], std::string_view name) {
    for (const auto& b : table)
        if (name == b.name) return &b;
    return nullptr;
}

}  // namespace

// Takes the bare name. Names such as abs and round stand in both tables with different messages,
// so the choice of table matters: abs here says "Abs requires 1 argument", the worksheet one "Abs:
// no arg".
const BuiltinDecl* find_vba_builtin(std::string_view name) { return find(VBA_BUILTINS, name); }
// Expects the member name with its prefix already removed, as find_carried_builtin does; a name
// still carrying the prefix matches no row.
const BuiltinDecl* find_wsf_builtin(std::string_view name) { return find(WSF_BUILTINS, name); }

// Gives the spelling to show for a function that is recognised but not carried, and nullopt for
// every other name, carried functions included.
std::optional<std::string_view> unsupported_vba_function(std::string_view name) {
    return shown_name(UNSUPPORTED_FUNCTIONS, name);
}

// The wider question, for a name that may be read as well as called: functions are tried first,
// then constants. For example, "rnd" gives "Rnd" and "xlcsv" gives "xlCSV".
std::optional<std::string_view> unsupported_vba_name(std::string_view name) {
    if (auto f = shown_name(UNSUPPORTED_FUNCTIONS, name)) return f;
    return shown_name(UNSUPPORTED_CONSTANTS, name);
}

// Tells what a call of this name without arguments fails with, or nullopt when such a call is
// accepted. It never sees the real arguments, so a carried function with a minimum count yields
// its message whatever the call passes: "left" always gives "Left requires 2 arguments". The
// caller has to compare the count before treating that text as a failure.
std::optional<std::string> builtin_call_error(std::string_view name) {
    const BuiltinDecl* b = find_carried_builtin(name);
    // find_carried_builtin has already looked behind the prefix in the worksheet table, so what
    // arrives here is an Application member that is no carried worksheet function.
    if (!b && name.starts_with(APPLICATION_PREFIX))
        return check::application_member_refusal(name.substr(APPLICATION_PREFIX.size()));
    if (!b && name.starts_with(WSF_PREFIX))
        return fmt::format("WorksheetFunction.{} is not implemented", name.substr(WSF_PREFIX.size()));
    // Here the name has neither prefix. Names that VBA knows are told apart from unknown ones,
    // since is_known_builtin_function accepts the first kind and rejects the second.
    if (!b) {
        if (auto shown = unsupported_vba_function(name)) return fmt::format("{} is not supported", *shown);
        // Evaluate alone is the Application's: refused as Application.Evaluate is.
        if (name == "evaluate") return check::evaluate_refusal("Evaluate");
        return fmt::format("Unknown VBA function: '{}'", name);
    }
    // A minimum of 0 marks a function that checks no count, whose message is the empty string;
    // returning that string instead would look like a failure without a text.
    if (b->min_args == 0) return std::nullopt;
    return std::string(b->message);
}

// A name counts as known even when calling it would fail, as long as the failure is not "unknown"
// or "not implemented". So "cdate" is known (its message ends in "is not supported"), while "foo"
// is not.
bool is_known_builtin_function(std::string_view name) {
    // Application.Member(...) is settled where it runs: a worksheet function,
    // or the Application's own member, refused naming itself.
    if (name.starts_with(APPLICATION_PREFIX)) return true;
    auto err = builtin_call_error(name);
    if (!err) return true;
    // This view points into the string held by err, which must therefore outlive every use of it
    // below.
    std::string_view e = *err;
    // These two texts repeat the wording of the formats in builtin_call_error. If either is
    // reworded in one place alone, names it should reject start to count as known.
    const std::string_view unknown = "Unknown VBA function: '";
    const std::string_view not_impl = "is not implemented";
    // substr clamps its length, so a message shorter than the prefix merely compares unequal and
    // needs no size check.
    if (e.substr(0, unknown.size()) == unknown) return false;
    // The size check has to come first: "Abs: no arg" has 11 characters against the 18 of the
    // suffix, so the subtraction would wrap round and substr would throw std::out_of_range.
    if (e.size() >= not_impl.size() && e.substr(e.size() - not_impl.size()) == not_impl) return false;
    return true;
}

// Finds the row for a name as the interpreter holds it, bare or prefixed. Bare worksheet names are
// not found: "sum" alone gives null, and only behind one of the two prefixes does it reach its
// row.
const BuiltinDecl* find_carried_builtin(std::string_view name) {
    if (const BuiltinDecl* b = find_vba_builtin(name)) return b;
    // The first prefix that fits decides, even when the worksheet table then has no such member
    // and the result is null.
    for (std::string_view prefix : {WSF_PREFIX, APPLICATION_PREFIX})
        if (name.starts_with(prefix)) return find_wsf_builtin(name.substr(prefix.size()));
    return nullptr;
}

namespace {

// The parameters of the VBA library's functions, as its object browser names
// them (MsgBox's too: its statement takes them).
struct ParamNames {
    std::string_view name;
    // In the order of the positions, so an index in this list is the argument's position. No
    // spaces may follow the commas, because the split in builtin_param_names would keep them as
    // part of the name.
    std::string_view params;  // comma-separated
};

// Also holds msgbox and callbyname, which have no row among the carried functions. Functions
// without a row, such as array or isobject, get no parameter names.
const ParamNames VBA_PARAMS[] = {
    {"int", "number"}, {"fix", "number"}, {"sgn", "number"}, {"abs", "number"}, {"sqr", "number"},
    {"round", "number,numdigitsafterdecimal"},
    {"cint", "expression"}, {"clng", "expression"}, {"cdbl", "expression"}, {"csng", "expression"},
    {"cbool", "expression"}, {"cstr", "expression"}, {"str", "number"}, {"val", "string"},
    {"iif", "expression,truepart,falsepart"}, {"len", "expression"},
    {"left", "string,length"}, {"right", "string,length"}, {"mid", "string,start,length"},
    {"trim", "string"}, {"ltrim", "string"}, {"rtrim", "string"}, {"ucase", "string"},
    {"lcase", "string"}, {"instr", "start,string1,string2,compare"},
    {"replace", "expression,find,replace,start,count,compare"},
    {"split", "expression,delimiter,limit,compare"}, {"join", "sourcearray,delimiter"},
    {"chr", "charcode"}, {"chrw", "charcode"}, {"asc", "string"},
    {"format", "expression,format,firstdayofweek,firstweekofyear"},
    {"ubound", "arrayname,dimension"}, {"lbound", "arrayname,dimension"},
    {"isarray", "varname"}, {"isempty", "expression"}, {"isnull", "expression"},
    {"isnumeric", "expression"}, {"iserror", "expression"}, {"typename", "varname"},
    {"vartype", "varname"}, {"range", "cell1,cell2"},
    {"msgbox", "prompt,buttons,title,helpfile,context"},
    {"callbyname", "object,procname,calltype,args"},
};

// A worksheet function takes up to 30 arguments, Arg1 to Arg30.
constexpr size_t WORKSHEET_ARGS = 30;

}  // namespace

// Lists the names that can be written before := in a call, lower case and in positional order. The
// result is empty both for an unknown function and for a known one without listed names, so
// emptiness does not tell the two apart.
std::vector<std::string> builtin_param_names(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& p : VBA_PARAMS) {
        if (p.name != name) continue;
        std::string_view rest = p.params;
        while (!rest.empty()) {
            // find gives npos at the last name, and min turns that into the end of the text. For
            // "string,length" the first pass takes 6 characters and removes 7; the second takes
            // the 6 of "length" and removes only those 6, since removing more than remains is
            // undefined.
            const size_t comma = std::min(rest.find(','), rest.size());
            out.emplace_back(rest.substr(0, comma));
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return out;
    }
    // These two are written without a prefix but have no row in VBA_PARAMS, so they are let
    // through by name to the numbered parameters.
    const bool union_or_intersect = name == "union" || name == "intersect";
    // A prefix is not enough: the function must also be carried, so a worksheet function without a
    // row gets no names.
    if (union_or_intersect || ((name.starts_with(WSF_PREFIX) || name.starts_with(APPLICATION_PREFIX)) &&
                               find_carried_builtin(name))) {
        // Counts from 1 and includes the limit, giving arg1 to arg30; argN thus stands at index N
        // - 1.
        for (size_t i = 1; i <= WORKSHEET_ARGS; ++i) out.push_back(fmt::format("arg{}", i));
    }
    return out;
}

// Positions count from 0. In Replace(s, a, b, , , 1) the empty positions are 3 and 4, and replace
// allows 3 to 5, so both may be left out; position 2, the replacement text, may not. Only the VBA
// table is asked, so a prefixed worksheet function always gives false.
bool builtin_arg_omittable(std::string_view name, size_t position) {
    const BuiltinDecl* b = find_vba_builtin(name);
    // The upper bound is exclusive because params is a count: round has 1 and 2, which leaves
    // position 1 as its single omittable one.
    return b && position >= b->optional_from && position < b->params;
}

}  // namespace vm
