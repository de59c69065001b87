// Files we write read back elsewhere: every XML part parses with Python's
// expat, and the workbook opens in openpyxl (normal and read-only) with the
// same values, formulas and sheet names. Skipped where Python lacks them.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "save/save_dispatch.h"
#include "save_test_util.h"

using save_test::put;
using save_test::read_file;
using save_test::TempDir;
using verdamo_types::ExcelError;
using verdamo_types::Variant;
namespace fs = std::filesystem;

namespace {

// The script prints one "parsed" line per part before it tries to import openpyxl, and leaves with
// status 0 if that import fails, so its output then ends after those lines. A part that is not
// well-formed raises, which gives a non-zero status. An expat parser reads a single document,
// hence a new one per part; the True marks the data as complete, so a cut-off part fails too.
constexpr const char* SCRIPT = R"PY(
import sys, zipfile, xml.parsers.expat
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    for name in z.namelist():
        if name.endswith('.xml') or name.endswith('.rels'):
            p = xml.parsers.expat.ParserCreate()
            p.Parse(z.read(name), True)
            print('parsed', name)
try:
    import openpyxl
except ImportError:
    sys.exit(0)
for ro in (False, True):
    wb = openpyxl.load_workbook(path, read_only=ro)
    print('read_only' if ro else 'normal', wb.sheetnames)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    print(ws.title, c.coordinate, repr(c.value))
)PY";

// The project's virtual environment (beside the build directory) has openpyxl.
std::string python() {
    std::error_code ec;
    // Going up twice from the binary finds the project: /p/build/tests gives /p/build, then /p,
    // then /p/.venv/bin/python. If the link cannot be read, ec is set instead of an exception
    // thrown, and the python3 on the PATH is used.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path venv = exe.parent_path().parent_path() / ".venv" / "bin" / "python";
        if (fs::exists(venv)) return venv.string();
    }
    return "python3";
}

}  // namespace

TEST(SaveReadBack, XlsxPartsParseAndOpenInOpenpyxl) {
    std::string py = python();
    if (std::system((py + " -c 'import xml.parsers.expat' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python with expat is not available";
    TempDir dir;
    vm::Vm m;
    // "sheet1" has a display name and must appear as "Data"; "q&a" has none and appears under its
    // key.
    m.sheet_order = {"sheet1", "q&a"};
    m.sheet_origins["sheet1"].display_name = "Data";
    // The literal is split because \x takes as many hex digits as follow it, so "\x01b" would be
    // the single character 0x1B.
    put(m, 1, 1, Variant(std::string("a\x01" "b")));
    put(m, 1, 2, Variant(std::nan("")));
    put(m, 1, 3, Variant(true));
    put(m, 2, 1, Variant(int64_t(2)));
    put(m, 2, 2, Variant(0.1));
    // openpyxl gives the formula of such a cell by default, not its value, so the 4 does not show
    // in the expected output.
    put(m, 2, 3, Variant(int64_t(4)), "=A2*2");
    put(m, 3, 1, Variant::error(ExcelError::DivZero));
    put(m, 3, 2, Variant(std::string(" <&> ")));
    m.hidden_lines["sheet1"].rows = {{5, 6}};
    m.column_widths["sheet1"] = {{1, 2, 12.5}};
    m.merges["sheet1"] = {{{7, 1}, {7, 2}}};
    std::string path = dir.file("out.xlsx");
    ASSERT_TRUE(save::save_workbook_impl_with_sync(m, path, true).ok());
    std::string script = dir.file("check.py");
    save_test::write_file(script, SCRIPT);
    std::string out = dir.file("out.txt");
    ASSERT_EQ(std::system((py + " " + script + " " + path + " > " + out + " 2>&1").c_str()), 0) << read_file(out);
    std::string got = read_file(out);
    // The names come in the order of the ZIP directory, so this also pins the order of the parts
    // in the package.
    std::string parsed =
        "parsed [Content_Types].xml\nparsed _rels/.rels\nparsed xl/workbook.xml\nparsed xl/_rels/workbook.xml.rels\n"
        "parsed xl/worksheets/sheet1.xml\nparsed xl/worksheets/sheet2.xml\nparsed xl/sharedStrings.xml\n"
        "parsed xl/styles.xml\n";
    ASSERT_TRUE(got.starts_with(parsed)) << got;
    if (got == parsed) GTEST_SKIP() << "openpyxl is not available";
    std::string cells =
        "Data A1 'a_x0001_b'\nData B1 '#NUM!'\nData C1 True\nData A2 2\nData B2 0.1\nData C2 '=A2*2'\n"
        "Data A3 '#DIV/0!'\nData B3 ' <&> '\n";
    EXPECT_EQ(got, parsed + "normal ['Data', 'q&a']\n" + cells + "read_only ['Data', 'q&a']\n" + cells);
}

TEST(SaveReadBack, HostileTextsStillGiveWellFormedParts) {
    std::string py = python();
    if (std::system((py + " -c 'import xml.parsers.expat' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python with expat is not available";
    std::string hostile;
    // Pushed one at a time since the set starts with a zero byte, at which a plain literal would
    // end.
    for (int c = 0; c < 32; ++c) hostile.push_back(char(c));
    hostile += "\x7F\xEF\xBF\xBE\xEF\xBF\xBF\xC3(\xED\xA0\x80]]>&<'\"_x0041_";
    TempDir dir;
    vm::Vm m;
    m.sheet_origins["sheet1"].display_name = "n<a&m\"e>";
    put(m, 1, 1, Variant(hostile));
    put(m, 1, 2, Variant(int64_t(1)), "=\"" + hostile + "\"");
    // An OpenDocument file has no escape for what XML cannot carry: the
    // save names the cell instead; the rest of the hostile text goes.
    EXPECT_EQ(save::save_workbook_impl_with_sync(m, dir.file("refused.ods"), false).error(),
              "cannot write cell 'n<a&m\"e>'!A1 to an OpenDocument file: its text holds U+0000, which XML cannot hold");
    // These are all characters XML 1.0 allows, C2 85 being U+0085. The U+0000 at the front of
    // hostile would make the OpenDocument save refuse.
    const std::string held = "\t\n\r\x7F\xC2\x85]]>&<'\"_x0041_";
    for (const char* name : {"out.xlsx", "out.ods"}) {
        SCOPED_TRACE(name);
        // The xlsx turn runs first, with the hostile text still in the model; only then are both
        // cells replaced for the ods turn. In the formula the quote inside the string is doubled.
        if (std::string_view(name).ends_with(".ods")) {
            put(m, 1, 1, Variant(held));
            put(m, 1, 2, Variant(int64_t(1)), "=\"\t\n\r\x7F\xC2\x85]]>&<'\"\"_x0041_\"");
        }
        auto saved = save::save_workbook_impl_with_sync(m, dir.file(name), false);
        ASSERT_TRUE(saved.ok()) << saved.error();
        // The shell receives the program in double quotes, so the Python inside uses single quotes
        // only. Real newlines are needed because a for statement cannot follow an import on one
        // line.
        std::string cmd = py + " -c \"import sys, zipfile, xml.parsers.expat\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "for n in z.namelist():\n"
                               "    if n.endswith('.xml') or n.endswith('.rels'):\n"
                               "        p = xml.parsers.expat.ParserCreate(); p.Parse(z.read(n), True)\n\" " +
                          dir.file(name);
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // No XML document can hold a control character in a name: refused, not altered.
    m.sheet_origins["sheet1"].display_name = "n\x01" "a&me";
    EXPECT_EQ(save::save_workbook_impl_with_sync(m, dir.file("named.xlsx"), false).error(),
              "worksheet name contains a control character: \"n\\u{1}a&me\"");
}

TEST(SaveReadBack, OdsConvertsCleanlyInAnOfficeSuite) {
    std::string office;
    // The last name found wins, so libreoffice is used where both exist.
    for (const char* name : {"soffice", "libreoffice"})
        if (std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0) office = name;
    if (office.empty()) GTEST_SKIP() << "no office suite installed";
    TempDir dir;
    vm::Vm m;
    put(m, 1, 1, Variant(std::string("a<b")));
    put(m, 1, 2, Variant(int64_t(7)));
    put(m, 2, 3, Variant(0.5));
    put(m, 2, 1, Variant(true));
    ASSERT_TRUE(save::save_workbook_impl_with_sync(m, dir.file("in.ods"), true).ok());
    // A private profile: another office instance (or a parallel test run) must not take the job.
    std::string cmd = office + " -env:UserInstallation=file://" + dir.path().string() + "/profile" +
                      " --headless --convert-to csv --outdir " + dir.path().string() + " " +
                      dir.file("in.ods") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The converted file takes the name of its input, hence in.csv.
    std::string csv = read_file(dir.file("in.csv"));
    EXPECT_TRUE(csv.starts_with("a<b,7")) << csv;
    // C2 follows an empty B2, so its value stands after a comma; how the boolean in A2 is spelled
    // is left open.
    EXPECT_NE(csv.find(",0.5"), std::string::npos) << csv;
}
