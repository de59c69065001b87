// The named whole-number constants of VBA's library and of the application's
// object library that macros here may write: every enumeration a member of
// the subset takes (its own arguments and those of the formatting and screen
// members it accepts without effect), each with its documented value, so a
// module that names one compiles and runs as it does there. Constants of
// members the subset does not carry are listed in vba/builtins.cpp instead:
// a read of one fails naming it.
#include <string>
#include <unordered_map>

#include "vm/macro/interp.h"
#include "types/keyed_hash.h"

namespace vm::interp {

namespace {

using Table = verdamo_types::KeyedMap<std::string_view, int64_t>;

// The table is a function-local static, so it is built on the first call, and the language
// guarantees that this happens once even if several threads arrive together. Because nothing is
// built at load time, a lookup made while another translation unit is still initialising its own
// globals also finds a complete table. Later calls cost only the check that it exists. It is const
// and handed out by const reference, so readers share one instance and need no lock of their own.
const Table& table() {
    // Keys are string_views, which own no text: they stay valid because each one points at a
    // string literal, so a key built from a temporary string would dangle. Each key is written in
    // lower case, the form library_constant is asked for. Several names may share a value (xlup,
    // xlshiftup and xlpatternup are all -4162), so the table can't be read backwards from number
    // to name. Some values are repeated as bare numbers where they are used: in member_chain.cpp,
    // range_step tests End's direction against -4162, -4121, -4159 and -4161, and address_of tests
    // ReferenceStyle against 1 and -4150. Such pairs have to change together.
    static const Table t = {
        // VBA: MsgBox results, compare methods, Err.Raise's base.
        {"vbok", 1}, {"vbcancel", 2}, {"vbyes", 6}, {"vbno", 7}, {"vbabort", 3}, {"vbretry", 4}, {"vbignore", 5},
        {"vbbinarycompare", 0}, {"vbtextcompare", 1}, {"vbdatabasecompare", 2}, {"vbobjecterror", -2147221504},
        // VBA: colours.
        {"vbblack", 0}, {"vbred", 255}, {"vbgreen", 65280}, {"vbyellow", 65535}, {"vbblue", 16711680},
        {"vbmagenta", 16711935}, {"vbcyan", 16776960}, {"vbwhite", 16777215},
        // VbVarType.
        {"vbempty", 0}, {"vbnull", 1}, {"vbinteger", 2}, {"vblong", 3}, {"vbsingle", 4}, {"vbdouble", 5},
        {"vbcurrency", 6}, {"vbdate", 7}, {"vbstring", 8}, {"vbobject", 9}, {"vberror", 10}, {"vbboolean", 11},
        {"vbvariant", 12}, {"vbdataobject", 13}, {"vbdecimal", 14}, {"vbbyte", 17}, {"vblonglong", 20},
        {"vbuserdefinedtype", 36}, {"vbarray", 8192},
        // VbDayOfWeek and VbFirstWeekOfYear.
        {"vbusesystemdayofweek", 0}, {"vbsunday", 1}, {"vbmonday", 2}, {"vbtuesday", 3}, {"vbwednesday", 4},
        {"vbthursday", 5}, {"vbfriday", 6}, {"vbsaturday", 7},
        {"vbusesystem", 0}, {"vbfirstjan1", 1}, {"vbfirstfourdays", 2}, {"vbfirstfullweek", 3},
        // VbStrConv.
        {"vbuppercase", 1}, {"vblowercase", 2}, {"vbpropercase", 3}, {"vbwide", 4}, {"vbnarrow", 8},
        {"vbkatakana", 16}, {"vbhiragana", 32}, {"vbunicode", 64}, {"vbfromunicode", 128},
        // VbMsgBoxStyle.
        {"vbokonly", 0}, {"vbokcancel", 1}, {"vbabortretryignore", 2}, {"vbyesnocancel", 3}, {"vbyesno", 4},
        {"vbretrycancel", 5}, {"vbcritical", 16}, {"vbquestion", 32}, {"vbexclamation", 48},
        {"vbinformation", 64}, {"vbdefaultbutton1", 0}, {"vbdefaultbutton2", 256}, {"vbdefaultbutton3", 512},
        {"vbapplicationmodal", 0}, {"vbsystemmodal", 4096},
        // VbDateTimeFormat and VbTriState's default.
        {"vbgeneraldate", 0}, {"vblongdate", 1}, {"vbshortdate", 2}, {"vblongtime", 3}, {"vbshorttime", 4},
        {"vbusedefault", -2},

        // XlCVError.
        {"xlerrnull", 2000}, {"xlerrdiv0", 2007}, {"xlerrvalue", 2015}, {"xlerrref", 2023}, {"xlerrname", 2029},
        {"xlerrnum", 2036}, {"xlerrna", 2042},
        // Range.End: XlDirection.
        {"xlup", -4162}, {"xldown", -4121}, {"xltoleft", -4159}, {"xltoright", -4161},
        // Range.SpecialCells: XlCellType and XlSpecialCellsValue.
        {"xlcelltypeblanks", 4}, {"xlcelltypeconstants", 2}, {"xlcelltypeformulas", -4123},
        {"xlcelltypecomments", -4144}, {"xlcelltypelastcell", 11}, {"xlcelltypevisible", 12},
        {"xlcelltypeallvalidation", -4174}, {"xlcelltypesamevalidation", -4175},
        {"xlcelltypeallformatconditions", -4172}, {"xlcelltypesameformatconditions", -4173},
        {"xlnumbers", 1}, {"xltextvalues", 2}, {"xllogical", 4}, {"xlerrors", 16},
        // The older name of xlCellTypeLastCell, as recorded macros write it.
        {"xllastcell", 11},
        // Application.Calculation: XlCalculation; CutCopyMode: XlCutCopyMode.
        {"xlcalculationautomatic", -4105}, {"xlcalculationmanual", -4135}, {"xlcalculationsemiautomatic", 2},
        // ... and the older names of the modes (xlAutomatic is below).
        {"xlmanual", -4135}, {"xlsemiautomatic", 2},
        {"xlcopy", 1}, {"xlcut", 2},
        // Worksheet.Visible: XlSheetVisibility; Sheets.Add's Type: XlSheetType
        // and XlWBATemplate.
        {"xlsheetvisible", -1}, {"xlsheethidden", 0}, {"xlsheetveryhidden", 2},
        {"xlworksheet", -4167}, {"xlchart", -4109}, {"xldialogsheet", -4116}, {"xlexcel4macrosheet", 3},
        {"xlexcel4intlmacrosheet", 4}, {"xlwbatworksheet", -4167}, {"xlwbatchart", -4109},
        {"xlwbatexcel4macrosheet", 3}, {"xlwbatexcel4intlmacrosheet", 4},
        // Range.Find: XlFindLookIn, XlLookAt, XlSearchOrder, XlSearchDirection.
        {"xlvalues", -4163}, {"xlformulas", -4123}, {"xlformulas2", -4185}, {"xlcomments", -4144},
        {"xlcommentsthreaded", -4184}, {"xlwhole", 1}, {"xlpart", 2}, {"xlbyrows", 1}, {"xlbycolumns", 2},
        {"xlnext", 1}, {"xlprevious", 2},
        // Application.Cursor: XlMousePointer.
        {"xldefault", -4143}, {"xlibeam", 3}, {"xlnorthwestarrow", 1}, {"xlwait", 2},
        // Range.Delete and Insert: XlDeleteShiftDirection, XlInsertShiftDirection, XlInsertFormatOrigin.
        {"xlshiftup", -4162}, {"xlshifttoleft", -4159}, {"xlshiftdown", -4121}, {"xlshifttoright", -4161},
        {"xlformatfromleftorabove", 0}, {"xlformatfromrightorbelow", 1},
        // Range.Sort: XlSortType, XlSortOrder, XlYesNoGuess, XlSortOrientation,
        // XlSortMethod, XlSortDataOption, XlSortOn.
        {"xlsortvalues", 1}, {"xlsortlabels", 2}, {"xlascending", 1}, {"xldescending", 2}, {"xlguess", 0},
        {"xlyes", 1}, {"xlno", 2}, {"xltoptobottom", 1}, {"xllefttoright", 2}, {"xlsortcolumns", 1},
        {"xlsortrows", 2}, {"xlpinyin", 1}, {"xlstroke", 2}, {"xlsortnormal", 0}, {"xlsorttextasnumbers", 1},
        {"xlsortonvalues", 0}, {"xlsortoncellcolor", 1}, {"xlsortonfontcolor", 2}, {"xlsortonicon", 3},
        // Range.AutoFilter: XlAutoFilterOperator and XlDynamicFilterCriteria.
        {"xland", 1}, {"xlor", 2}, {"xltop10items", 3}, {"xlbottom10items", 4}, {"xltop10percent", 5},
        {"xlbottom10percent", 6}, {"xlfiltervalues", 7}, {"xlfiltercellcolor", 8}, {"xlfilterfontcolor", 9},
        {"xlfiltericon", 10}, {"xlfilterdynamic", 11}, {"xlfilternofill", 12}, {"xlfilterautomaticfontcolor", 13},
        {"xlfilternoicon", 14},
        {"xlfiltertoday", 1}, {"xlfilteryesterday", 2}, {"xlfiltertomorrow", 3}, {"xlfilterthisweek", 4},
        {"xlfilterlastweek", 5}, {"xlfilternextweek", 6}, {"xlfilterthismonth", 7}, {"xlfilterlastmonth", 8},
        {"xlfilternextmonth", 9}, {"xlfilterthisquarter", 10}, {"xlfilterlastquarter", 11},
        {"xlfilternextquarter", 12}, {"xlfilterthisyear", 13}, {"xlfilterlastyear", 14}, {"xlfilternextyear", 15},
        {"xlfilteryeartodate", 16}, {"xlfilteralldatesinperiodquarter1", 17},
        {"xlfilteralldatesinperiodquarter2", 18}, {"xlfilteralldatesinperiodquarter3", 19},
        {"xlfilteralldatesinperiodquarter4", 20}, {"xlfilteralldatesinperiodjanuary", 21},
        {"xlfilteralldatesinperiodfebruray", 22}, {"xlfilteralldatesinperiodmarch", 23},
        {"xlfilteralldatesinperiodapril", 24}, {"xlfilteralldatesinperiodmay", 25},
        {"xlfilteralldatesinperiodjune", 26}, {"xlfilteralldatesinperiodjuly", 27},
        {"xlfilteralldatesinperiodaugust", 28}, {"xlfilteralldatesinperiodseptember", 29},
        {"xlfilteralldatesinperiodoctober", 30}, {"xlfilteralldatesinperiodnovember", 31},
        {"xlfilteralldatesinperioddecember", 32}, {"xlfilteraboveaverage", 33}, {"xlfilterbelowaverage", 34},
        // Range.PasteSpecial: XlPasteType and XlPasteSpecialOperation.
        {"xlpasteall", -4104}, {"xlpastevalues", -4163}, {"xlpasteformulas", -4123}, {"xlpasteformats", -4122},
        {"xlpastecomments", -4144}, {"xlpastevalidation", 6}, {"xlpasteallexceptborders", 7},
        {"xlpastecolumnwidths", 8}, {"xlpasteformulasandnumberformats", 11}, {"xlpastevaluesandnumberformats", 12},
        {"xlpasteallusingsourcetheme", 13}, {"xlpasteallmergingconditionalformats", 14},
        {"xlpastespecialoperationnone", -4142}, {"xlpastespecialoperationadd", 2},
        {"xlpastespecialoperationsubtract", 3}, {"xlpastespecialoperationmultiply", 4},
        {"xlpastespecialoperationdivide", 5},
        // ... and the older names of the operations, as the recorder writes them.
        {"xladd", 2}, {"xlsubtract", 3}, {"xlmultiply", 4}, {"xldivide", 5},
        // Range.Address and Application.ReferenceStyle: XlReferenceStyle.
        {"xla1", 1}, {"xlr1c1", -4150},
        // The constants the formatting members take: alignments (XlHAlign,
        // XlVAlign), Orientation, fonts (XlUnderlineStyle), colours
        // (XlColorIndex, XlThemeColor), fills (XlPattern), borders
        // (XlBordersIndex, XlLineStyle, XlBorderWeight).
        {"xlgeneral", 1}, {"xlleft", -4131}, {"xlright", -4152}, {"xlcenter", -4108}, {"xljustify", -4130},
        {"xldistributed", -4117}, {"xlfill", 5}, {"xlcenteracrossselection", 7}, {"xltop", -4160},
        {"xlbottom", -4107}, {"xlhaligngeneral", 1}, {"xlhalignleft", -4131}, {"xlhalignright", -4152},
        {"xlhaligncenter", -4108}, {"xlhalignjustify", -4130}, {"xlhaligndistributed", -4117}, {"xlhalignfill", 5},
        {"xlhaligncenteracrossselection", 7}, {"xlvaligntop", -4160}, {"xlvalignbottom", -4107},
        {"xlvaligncenter", -4108}, {"xlvalignjustify", -4130}, {"xlvaligndistributed", -4117},
        {"xlhorizontal", -4128}, {"xlvertical", -4166}, {"xlupward", -4171}, {"xldownward", -4170},
        {"xlunderlinestylenone", -4142}, {"xlunderlinestylesingle", 2}, {"xlunderlinestyledouble", -4119},
        {"xlunderlinestylesingleaccounting", 4}, {"xlunderlinestyledoubleaccounting", 5},
        {"xlnone", -4142}, {"xlautomatic", -4105}, {"xlcolorindexnone", -4142}, {"xlcolorindexautomatic", -4105},
        {"xlthemecolordark1", 1}, {"xlthemecolorlight1", 2}, {"xlthemecolordark2", 3}, {"xlthemecolorlight2", 4},
        {"xlthemecoloraccent1", 5}, {"xlthemecoloraccent2", 6}, {"xlthemecoloraccent3", 7},
        {"xlthemecoloraccent4", 8}, {"xlthemecoloraccent5", 9}, {"xlthemecoloraccent6", 10},
        {"xlthemecolorhyperlink", 11}, {"xlthemecolorfollowedhyperlink", 12},
        {"xlsolid", 1}, {"xlchecker", 9}, {"xlcrisscross", 16}, {"xlgray8", 18}, {"xlgray16", 17}, {"xlgray25", -4124},
        {"xlgray50", -4125}, {"xlgray75", -4126}, {"xlgrid", 15}, {"xllightdown", 13}, {"xllighthorizontal", 11},
        {"xllightup", 14}, {"xllightvertical", 12}, {"xlsemigray75", 10},
        {"xlpatternautomatic", -4105}, {"xlpatternchecker", 9}, {"xlpatterncrisscross", 16},
        {"xlpatterndown", -4121}, {"xlpatterngray8", 18}, {"xlpatterngray16", 17}, {"xlpatterngray25", -4124},
        {"xlpatterngray50", -4125}, {"xlpatterngray75", -4126}, {"xlpatterngrid", 15},
        {"xlpatternhorizontal", -4128}, {"xlpatternlightdown", 13}, {"xlpatternlighthorizontal", 11},
        {"xlpatternlightup", 14}, {"xlpatternlightvertical", 12}, {"xlpatternnone", -4142},
        {"xlpatternsemigray75", 10}, {"xlpatternsolid", 1}, {"xlpatternup", -4162}, {"xlpatternvertical", -4166},
        {"xlpatternlineargradient", 4000}, {"xlpatternrectangulargradient", 4001},
        {"xldiagonaldown", 5}, {"xldiagonalup", 6}, {"xledgeleft", 7}, {"xledgetop", 8}, {"xledgebottom", 9},
        {"xledgeright", 10}, {"xlinsidevertical", 11}, {"xlinsidehorizontal", 12},
        {"xlcontinuous", 1}, {"xldash", -4115}, {"xldashdot", 4}, {"xldashdotdot", 5}, {"xldot", -4118},
        {"xldouble", -4119}, {"xlslantdashdot", 13}, {"xllinestylenone", -4142},
        {"xlhairline", 1}, {"xlthin", 2}, {"xlmedium", -4138}, {"xlthick", 4},
        // PageSetup: XlPageOrientation, XlPaperSize, XlOrder, XlPrintLocation, XlPrintErrors.
        {"xlportrait", 1}, {"xllandscape", 2},
        {"xlpaperletter", 1}, {"xlpaperlettersmall", 2}, {"xlpapertabloid", 3}, {"xlpaperledger", 4},
        {"xlpaperlegal", 5}, {"xlpaperstatement", 6}, {"xlpaperexecutive", 7}, {"xlpapera3", 8}, {"xlpapera4", 9},
        {"xlpapera4small", 10}, {"xlpapera5", 11}, {"xlpaperb4", 12}, {"xlpaperb5", 13}, {"xlpaperfolio", 14},
        {"xlpaperquarto", 15}, {"xlpaper10x14", 16}, {"xlpaper11x17", 17}, {"xlpapernote", 18},
        {"xlpaperenvelope9", 19}, {"xlpaperenvelope10", 20}, {"xlpaperenvelope11", 21}, {"xlpaperenvelope12", 22},
        {"xlpaperenvelope14", 23}, {"xlpapercsheet", 24}, {"xlpaperdsheet", 25}, {"xlpaperesheet", 26},
        {"xlpaperenvelopedl", 27}, {"xlpaperenvelopec5", 28}, {"xlpaperenvelopec3", 29}, {"xlpaperenvelopec4", 30},
        {"xlpaperenvelopec6", 31}, {"xlpaperenvelopec65", 32}, {"xlpaperenvelopeb4", 33},
        {"xlpaperenvelopeb5", 34}, {"xlpaperenvelopeb6", 35}, {"xlpaperenvelopeitaly", 36},
        {"xlpaperenvelopemonarch", 37}, {"xlpaperenvelopepersonal", 38}, {"xlpaperfanfoldus", 39},
        {"xlpaperfanfoldstdgerman", 40}, {"xlpaperfanfoldlegalgerman", 41}, {"xlpaperuser", 256},
        {"xldownthenover", 1}, {"xloverthendown", 2},
        {"xlprintnocomments", -4142}, {"xlprintsheetend", 1}, {"xlprintinplace", 16},
        {"xlprinterrorsdisplayed", 0}, {"xlprinterrorsblank", 1}, {"xlprinterrorsdash", 2}, {"xlprinterrorsna", 3},
        // Application.WindowState, EnableCancelKey and DisplayCommentIndicator:
        // XlWindowState, XlEnableCancelKey, XlCommentDisplayMode.
        {"xlmaximized", -4137}, {"xlminimized", -4140}, {"xlnormal", -4143},
        {"xldisabled", 0}, {"xlinterrupt", 1}, {"xlerrorhandler", 2},
        {"xlnoindicator", 0}, {"xlcommentindicatoronly", -1}, {"xlcommentandindicator", 1},
        // Worksheet functions' consolidation names.
        {"xlsum", -4157}, {"xlcount", -4112}, {"xlaverage", -4106}, {"xldatabase", 1},
        // Conditional formats' value types: XlConditionValueTypes.
        {"xlconditionvaluenone", -1}, {"xlconditionvaluenumber", 0}, {"xlconditionvaluelowestvalue", 1},
        {"xlconditionvaluehighestvalue", 2}, {"xlconditionvaluepercent", 3}, {"xlconditionvalueformula", 4},
        {"xlconditionvaluepercentile", 5}, {"xlconditionvalueautomaticmin", 6}, {"xlconditionvalueautomaticmax", 7},
    };
    // Returning a reference is sound because the static lives until the program ends, and it
    // avoids copying several hundred entries for each lookup.
    return t;
}

}  // namespace

// Gives the value of a constant, or nullopt when the name is not in the table. The caller must
// pass the name already in lower case, since no folding is done here: "xlup" gives -4162, while
// "xlUp" matches no key. Zero is a real value (vbblack, vbokonly and xlguess are all 0), so a
// caller has to test whether the optional holds something, not whether the number is nonzero. An
// unknown name is no failure at this point; what it means is left to the caller. The number is
// returned by value, so the result keeps no tie to the table.
std::optional<int64_t> library_constant(std::string_view lower_name) {
    const Table& t = table();
    if (auto it = t.find(lower_name); it != t.end()) return it->second;
    return std::nullopt;
}

}  // namespace vm::interp
