// The table of limits: every message in it is produced by a case that crosses
// its limit, and no source file spells a message of the table a second time.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/ast.h"
#include "formula/eval/collect.h"
#include "formula/eval/evaluate.h"
#include "formula/parser.h"
#include "formula/workbook/names.h"
#include "vba/parser.h"
#include "vba/token.h"
#include "reader/ods_reader.h"
#include "reader/package_bytes.h"
#include "reader/read_options.h"
#include "reader/workbook_part.h"
#include "reader/xlsx_package.h"
#include "reader/xml_limits.h"
#include "reader/zip_archive.h"
#include "reader/zip_package.h"
#include "save/content_checks.h"
#include "save/ods_writer.h"
#include "types/cell_map.h"
#include "types/limits.h"
#include "vm/macro/interp.h"
#include "vm/vm.h"
#include "vm_interp_helpers.h"

namespace {

using verdamo_types::Status;
using verdamo_types::Variant;

// Gives "<ok>" for a success, so a case that fails to cross its limit yields a text that shows up
// in the failure output instead of an empty string.
template <typename T>
std::string error_of(const verdamo_types::Result<T>& r) {
    return r.ok() ? "<ok>" : r.error();
}

// Reserves the whole size first, because some cases build megabytes of text this way. A count of
// zero gives the empty string.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Whether text is the template with every {} filled by some text.
bool fills(std::string_view tmpl, std::string_view text) {
    // Cuts the template at its slots: "a {} of {}" becomes "a ", " of " and "". There is one more
    // part than there are slots, so a template with no slot gives exactly one part.
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        size_t slot = tmpl.find("{}", at);
        parts.push_back(tmpl.substr(at, slot == std::string_view::npos ? std::string_view::npos : slot - at));
        if (slot == std::string_view::npos) break;
        at = slot + 2;
    }
    // Without slots the text must match whole. The anchored test below would otherwise count the
    // single part as both start and end.
    if (parts.size() == 1) return text == tmpl;
    // The first and last parts are tied to the ends of the text, so nothing may stand before or
    // after the message. Either may be empty when the template begins or ends with a slot.
    if (!text.starts_with(parts.front()) || !text.ends_with(parts.back())) return false;
    size_t pos = parts.front().size();
    // Where the closing part begins; it cannot wrap below zero because ends_with has just held.
    const size_t end = text.size() - parts.back().size();
    // Takes each middle part at its earliest place after the previous one. That leaves the most
    // text for the parts still to come, so no other choice needs trying. A slot may be filled by
    // nothing.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        size_t found = text.find(parts[i], pos);
        if (found == std::string_view::npos || found + parts[i].size() > end) return false;
        pos = found + parts[i].size();
    }
    // Refuses a start and an end that share characters: for "ab{}ba" and the text "aba", pos is 2
    // and end is 1.
    return pos <= end;
}

// A stored ZIP whose directory declares the given sizes (the data is one byte):
// the package checks read only the directory.
std::string zip_declaring(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& entries) {
    // Writes the low bytes of v first, as ZIP fields are stored: 0x0102 in two bytes gives 02 01.
    // At most four bytes may be asked for, since a shift by 32 or more is undefined for a 32-bit
    // value.
    auto put = [](std::string& o, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Local headers and data go to out while the directory collects in cd, which can be appended
    // only when the position of each entry is known.
    std::string out, cd;
    for (const auto& [name, usize, csize] : entries) {
        // Taken before the local header is written, because the directory must point at the start
        // of that header.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = 0x8cdc1683;  // of "x"
        // Writes either kind of header, whose middle fields are the same. The central one has its
        // own signature, one more version field in front, and comment length, disk, attributes and
        // offset before the name.
        auto header = [&](std::string& o, bool central) {
            put(o, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) put(o, 20, 2);
            // Version needed 2.0, no flags, method 0 (stored), time 0, and the date 1 January
            // 1980: month 1 shifted by five bits plus day 1 is 0x21.
            for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) put(o, v, 2);
            put(o, crc, 4);
            // The declared sizes go in unchanged, though a single byte of data follows. This is
            // how a few bytes stand for an entry of hundreds of megabytes.
            put(o, csize, 4);
            put(o, usize, 4);
            put(o, static_cast<uint32_t>(name.size()), 2);
            put(o, 0, 2);
            if (central) {
                for (int i = 0; i < 3; ++i) put(o, 0, 2);
                put(o, 0, 4);
                put(o, offset, 4);
            }
            o += name;
        };
        header(out, false);
        out += "x";
        header(cd, true);
    }
    // The directory starts after the last entry's data, so this must be read before cd is
    // appended.
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out += cd;
    put(out, 0x06054b50, 4);
    // Two 16-bit disk numbers, both zero, written as one field.
    put(out, 0, 4);
    // The count on this disk, then the count in total. Both are 16-bit fields, so a list passed
    // here must stay within 65,535 entries; the longest has 10,001.
    put(out, static_cast<uint32_t>(entries.size()), 2);
    put(out, static_cast<uint32_t>(entries.size()), 2);
    put(out, static_cast<uint32_t>(cd.size()), 4);
    put(out, cd_offset, 4);
    put(out, 0, 2);
    return out;
}

// Reports a refusal from opening the archive as well as one from the budget check, so a case need
// not know which of the two steps enforces its limit.
std::string check_zip(const std::string& bytes) {
    auto archive = reader::ZipArchive::open_memory(bytes);
    if (!archive) return archive.error();
    auto budget = reader::ReadBudget::default_budget();
    return error_of(reader::validate_zip_archive_with_budget(*archive, budget));
}

// Parses and then evaluates with an empty context, returning the error of whichever step refuses
// first.
std::string formula_error(const std::string& text) {
    auto parsed = formula::parser::parse(text);
    if (!parsed) return parsed.error();
    return error_of(formula::eval::evaluate(*parsed, {}));
}

// Each run gets a new Vm, so a limit lowered by one case cannot reach another. The setup has to
// come before the run, which works under the limits it finds.
std::string macro(const std::string& src, const std::function<void(vm::Vm&)>& setup = {}) {
    vm::Vm vm;
    if (setup) setup(vm);
    return vm_test::run(vm, src);
}

// Opens every loop before closing the first one: depth 2 gives For, For, Next, Next. The loops
// share the variable i, which does not matter since the source is only parsed.
std::string nested_for(size_t depth) {
    return "Sub Main()\n" + repeat("For i = 1 To 2\n", depth) + repeat("Next\n", depth) + "End Sub\n";
}

// Pairs a table entry with the code that crosses it. The code is kept as a function so that
// building the list costs little and a case runs only when the test asks for it.
struct Trigger {
    const limits::Limit* limit;
    std::function<std::string()> run;  // the failure message it produces
};

// Feeds a validator of the given counts empty tags of `per_tag` attributes
// under one root until it refuses one: the part sizes that reach these
// counts would take hundreds of megabytes of text.
std::string overfill(reader::XmlCountLimits counts, size_t per_tag) {
    // The counts are passed in, so one loop can serve the cell parts and the shared strings, each
    // with its own limits.
    auto v = reader::XmlBudgetValidator::create("p.xml", "", nullptr, counts);
    if (!v.ok()) return v.error();
    // Attribute names within one tag must differ, hence a list of distinct ones. per_tag may be at
    // most 8, as a larger value would index past the end.
    static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::vector<reader::Attr> attrs;
    for (size_t i = 0; i < per_tag; ++i) attrs.push_back({names[i], reader::XmlText(std::string_view())});
    // The root is observed first and stays open, so the tags that follow count as its children and
    // not as further roots.
    if (auto st = v->observe_element("r", {}, true); !st.ok()) return st.error();
    // Only a refusal ends this loop, so the counts given must be ones the validator can reach.
    // With per_tag 0 just the element count grows; with 8 the attributes grow eight times as fast.
    for (;;)
        if (auto st = v->observe_element("c", attrs, false); !st.ok()) return st.error();
}

// Limits no affordable case reaches; each says why.
const std::map<std::string_view, std::string_view> UNREACHED = {
    {limits::SPECIAL_CELLS_OVERFLOW.name, "areas of at most 2^34 cells cannot add up past 2^64"},
    {limits::ZIP_INDEX_ENTRIES.name, "a directory of over 1,000,000 entries"},
    {limits::ZIP_INDEX_NAME_BYTES.name, "256 MiB of entry names"},
    {limits::ZIP_WRITE_BYTES.name, "4 GiB of output"},
    {limits::ZIP_WRITE_ENTRY_BYTES.name, "a 4 GiB entry"},
    {limits::SHARED_STRING_BYTES.name, "256 MiB of shared strings"},
    {limits::VBA_PROCESS_MEMORY.name, "the process out of memory (a Python test does it in a child process)"},
};

// Each case either lowers a limit on its own object or goes just past the built-in one: 4'194'305
// blanks are 4 MiB and one byte. Input must stay under the other limits on its path, or a
// different message comes back and the test fails.
std::vector<Trigger> triggers() {
    using namespace limits;
    return {
        // Macro runs
        {&VBA_INSTRUCTIONS,
         [] { return macro("Sub Main()\nx = 1\nx = 2\nx = 3\nEnd Sub\n", [](vm::Vm& v) { v.max_instructions = 2; }); }},
        {&VBA_CALL_DEPTH,
         [] { return macro("Sub Main()\nMain\nEnd Sub\n", [](vm::Vm& v) { v.max_call_depth = 3; }); }},
        {&VBA_INTERNAL_CALL_DEPTH,
         [] { return macro("Sub Main()\nMain\nEnd Sub\n", [](vm::Vm& v) { v.max_call_depth.reset(); }); }},
        {&VBA_STRING_BYTES,
         [] { return macro("Sub Main()\ns = \"ab\" & \"cd\"\nEnd Sub\n", [](vm::Vm& v) { v.max_string_bytes = 3; }); }},
        {&VBA_ARRAY_ELEMENTS,
         [] { return macro("Sub Main()\nDim a(5)\nEnd Sub\n", [](vm::Vm& v) { v.max_array_elements = 2; }); }},
        // Collections are not built yet; their check is.
        {&VBA_COLLECTION_ELEMENTS, [] { return error_of(vm::interp::check_collection_capacity(2, 2)); }},
        {&VBA_CELLS,
         [] { return macro("Sub Main()\nRange(\"A1:A3\").Value = 1\nEnd Sub\n", [](vm::Vm& v) { v.max_cells = 2; }); }},
        {&VBA_MEMORY_BYTES,
         [] {
             // The array runs from 0 to 999, so its 1,000 elements would have to fit in ten bytes
             // each.
             return macro("Sub Main()\nReDim a(999)\nEnd Sub\n", [](vm::Vm& v) { v.max_memory_bytes = 10'000; });
         }},
        {&SPECIAL_CELLS_SCAN,
         [] {
             // The rectangle covers rows 1 to 3 of one column, three cells against a limit of two.
             vm::Vm v;
             v.max_cells = 2;
             return error_of(v.special_cells_areas(vm::RangeRef::single("sheet1", vm::Rect{1, 1, 3, 1}), 2, 1));
         }},
        {&VBA_TIMEOUT,
         [] {
             // The deadline has already passed when the run starts, so the result does not depend
             // on the speed of the machine. The loop gives the run time to notice it.
             return macro("Sub Main()\nFor i = 1 To 1000\nNext\nEnd Sub\n", [](vm::Vm& v) {
                 v.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
             });
         }},
        {&INTERRUPTED,
         [] {
             // The hook asks for a stop whenever it is consulted. The scope below must be a named
             // object, since a temporary would end before the macro runs.
             verdamo_types::InterruptHook stop{[](void*) { return true; }, nullptr};
             const verdamo_types::InterruptScope scope(stop);
             return macro("Sub Main()\nFor i = 1 To 1000\nNext\nEnd Sub\n");
         }},
        {&VBA_FORMAT_PLACES,
         [] {
             // Sixteen doublings turn one zero into 2^16 = 65,536, so the format asks for that
             // many decimal places while the source stays short.
             return macro("Sub Main()\nz = \"0\"\nFor i = 1 To 16: z = z & z: Next\nx = Format(1, \".\" & z)\nEnd Sub\n");
         }},
        {&VBA_VALUE_NESTING, [] { return macro("Sub Main()\nDim a(0)\nFor i = 1 To 200\na(0) = a\nNext\nEnd Sub\n"); }},
        {&VBA_RECORD_MEMBERS,
         [] {
             // Each type holds two of the one before it, so T1 has 2 Long values, T2 has 4 and T21
             // has 2^21 = 2,097,152. The source grows by only four lines a type.
             std::string src = "Type T0\nv As Long\nEnd Type\n";
             for (int i = 1; i <= 21; ++i) {
                 const std::string inner = "T" + std::to_string(i - 1);
                 src += "Type T" + std::to_string(i) + "\na As " + inner + "\nb As " + inner + "\nEnd Type\n";
             }
             return macro(src + "Sub Main()\nDim big As T21\nEnd Sub\n");
         }},
        {&CHANGE_EVENT_DISPATCHES,
         [] {
             vm::Vm v;
             // The handler's write to B1 is itself a change and raises the event again, so the
             // single write in Main starts a chain with no end of its own.
             auto p = parser::parse("Sub Worksheet_Change(ByVal Target As Range)\nRange(\"B1\") = 1\nEnd Sub\n"
                                    "Sub Main()\nRange(\"A1\") = 1\nEnd Sub\n");
             return error_of(v.run_sub_with_events(*p, "Main"));
         }},
        {&CHANGE_EVENT_QUEUE,
         [] {
             vm::Vm v;
             // One call of the handler changes 65 cells, each a new event, so events are added
             // much faster than handling them one at a time takes them away.
             auto p = parser::parse("Sub Worksheet_Change(ByVal Target As Range)\nFor i = 1 To 65: Cells(i, 5) = i: "
                                    "Next\nEnd Sub\nSub Main()\nRange(\"A1\") = 1\nEnd Sub\n");
             return error_of(v.run_sub_with_events(*p, "Main"));
         }},
        // Macro source
        {&VBA_SOURCE_BYTES, [] { return error_of(parser::tokenize(std::string(4'194'305, ' '))); }},
        {&VBA_IDENTIFIER_CHARS, [] { return error_of(parser::tokenize(std::string(1025, 'a'))); }},
        {&VBA_TOKENS, [] { return error_of(parser::tokenize(repeat("a ", 1'000'001))); }},
        {&VBA_BLOCK_NESTING, [] { return error_of(parser::parse(nested_for(1001))); }},
        {&VBA_EXPRESSION_NESTING,
         [] {
             // The brackets balance, so depth is the only thing wrong with the expression.
             return error_of(
                 parser::parse("Sub Main()\nx = " + repeat("(", 1001) + "1" + repeat(")", 1001) + "\nEnd Sub\n"));
         }},
        // Formulas
        {&FORMULA_BYTES, [] { return error_of(formula::parser::parse(std::string(1'048'577, '1'))); }},
        {&FORMULA_NESTING, [] { return error_of(formula::parser::parse(repeat("(", 300) + "1" + repeat(")", 300))); }},
        {&FORMULA_REFERENCES, [] { return error_of(formula::parser::parse(repeat("A1+", 100'000) + "A1")); }},
        // Two levels per parenthesis: an operator and, as its right operand, another.
        {&FORMULA_AST_DEPTH, [] { return error_of(formula::parser::parse(repeat("1+1*(", 150) + "1" + repeat(")", 150))); }},
        {&FORMULA_AST_NODES, [] { return error_of(formula::parser::parse("SUM(" + repeat("1,", 200'000) + "1)")); }},
        {&FORMULA_EVAL_NESTING,
         [] {
             // Built node by node and not from text, because the parser has nesting limits of its
             // own that would refuse 2,000 minus signs before evaluation began.
             formula::ast::FormulaExpr e = formula::ast::make_number(1);
             for (int i = 0; i < 2000; ++i) e = formula::ast::make_neg(std::move(e));
             return error_of(formula::eval::evaluate(e, {}));
         }},
        {&FORMULA_NAME_NESTING,
         [] {
             // A chain in which deep40 means deep39 and so on down to deep0, which is 1. It has no
             // cycle, so its length alone is what gets refused.
             formula::workbook::NameMap names{{"deep0", "1"}};
             for (int i = 1; i <= 40; ++i) names["deep" + std::to_string(i)] = "deep" + std::to_string(i - 1);
             const formula::workbook::NameBook book(names, nullptr);
             return error_of(book.expand(*formula::parser::parse("deep40"), "sheet1", 1, 1));
         }},
        {&LAMBDA_DEPTH,
         [] {
             vm::Vm v;
             // The lambda receives itself as f and calls itself with n+1 without a stopping case,
             // so the recursion ends only at the limit.
             if (auto set = v.set_cell_formula(1, 1, "=LET(f,LAMBDA(f,n,f(f,n+1)),f(f,1))"); !set) return set.error();
             auto done = v.recalculate_all();
             if (!done) return done.error();
             // A formula's failure is listed in the result of a successful recalculation, so the
             // message is read from the first entry. The placeholder keeps an empty list from
             // being read and fails the comparison.
             return done->empty() ? std::string("<not listed>") : done->front().message;
         }},
        {&RANGE_CELLS,
         [] { return error_of(formula::eval::collect_values(*formula::parser::parse("A1:ALM1000"), {})); }},
        {&FUNCTION_RANGE_CELLS, [] { return formula_error("ISFORMULA(A1:B1000000)"); }},
        {&COLLECTED_VALUES,
         [] {
             // Column ALL is the 1,000th, so each range has 1,000,000 cells, fewer than the
             // 1,001,000 of A1:ALM1000 above. Eleven of them make 11,000,000 values, crossing the
             // total and not the limit on one range.
             auto call = formula::parser::parse("SUM(" + repeat("A1:ALL1000,", 10) + "A1:ALL1000)");
             return error_of(formula::eval::collect_all(call->as<formula::ast::Call>().args, {}));
         }},
        {&ARRAY_ELEMENTS, [] { return formula_error("SEQUENCE(5000)*SEQUENCE(1,5000)"); }},
        {&MAKEARRAY_ELEMENTS, [] { return formula_error("MAKEARRAY(100000,1000,LAMBDA(r,c,1))"); }},
        // The workbook model
        {&RANGE_OPERATION_CELLS,
         [] {
             // A whole sheet: 2^20 rows by 2^14 columns is 2^34 cells.
             vm::Vm v;
             return error_of(v.read_rect("sheet1", 1, 1, 1'048'576, 16'384));
         }},
        {&LAYOUT_EDITS,
         [] {
             vm::LayoutEdits journal;
             // The <= adds one edit more than the table allows and follows the table if its value
             // changes. The overflow is asked for afterwards, through check_complete.
             for (uint64_t i = 0; i <= limits::LAYOUT_EDITS.value; ++i) journal.add({});
             return error_of(journal.check_complete());
         }},
        // Reading
        {&READ_WORK_UNITS,
         [] {
             reader::ReadBudget b;
             // Charging 11 units against 10 crosses the limit in one step, with no file to read.
             b.max_work_units = 10;
             return error_of(b.charge(11, "xl/workbook.xml"));
         }},
        {&READ_WORK_OVERFLOW,
         [] {
             reader::ReadBudget b;
             // One unit already used plus the largest 64-bit value wraps round to 0, which would
             // look like an unused budget if the sum were simply compared with the maximum.
             b.work_used = 1;
             return error_of(b.charge(limits::U64_MAX, "e"));
         }},
        {&READ_TIMEOUT,
         [] {
             reader::ReadOptions o;
             o.timeout_ms = 1;
             auto b = reader::ReadBudget::from_options(o);
             // The wait must come between making the budget and checking it; three milliseconds
             // outlast the timeout of one.
             std::this_thread::sleep_for(std::chrono::milliseconds(3));
             return error_of(b.check());
         }},
        {&READ_CANCELED,
         [] {
             reader::ReadOptions o;
             // The flag is set from the start, so the first check already finds the read canceled
             // and no second thread is needed.
             o.cancellation = std::make_shared<std::atomic<bool>>(true);
             return error_of(reader::ReadBudget::from_options(o).check());
         }},
        {&PACKAGE_COPY_BYTES,
         [] {
             // The process id keeps test processes running at the same time from using one
             // another's file.
             const auto path = std::filesystem::temp_directory_path() /
                               ("limits_test_" + std::to_string(::getpid()) + ".xlsx");
             { std::ofstream(path, std::ios::binary) << ""; }
             // Growing the file sets its size one byte past the limit without writing that much
             // data.
             std::filesystem::resize_file(path, limits::PACKAGE_COPY_BYTES.value + 1);  // sparse
             auto r = reader::read_package_bytes(path.string(), reader::ReadBudget::default_budget());
             // The result is held in r so that the large file is gone before the error is
             // returned.
             std::filesystem::remove(path);
             return error_of(r);
         }},
        // ZIP packages
        {&ZIP_ENTRIES,
         [] {
             std::vector<std::tuple<std::string, uint32_t, uint32_t>> many;
             // Counts from 0 to 10,000 inclusive, which is 10,001 entries. Their sizes of one byte
             // each keep the size and ratio limits out of the way.
             for (int i = 0; i <= 10'000; ++i) many.emplace_back("e" + std::to_string(i), 1, 1);
             return check_zip(zip_declaring(many));
         }},
        {&ZIP_ENTRY_BYTES, [] { return check_zip(zip_declaring({{"big", 268'435'457, 300'000}})); }},
        {&ZIP_TOTAL_BYTES,
         [] {
             std::vector<std::tuple<std::string, uint32_t, uint32_t>> five;
             // Five entries of 250,000,000 bytes add up to 1,250,000,000, while each stays below
             // the size used for ZIP_ENTRY_BYTES. The ratio is exactly 1,000, just under the 1,001
             // that the ZIP_RATIO case uses.
             for (char c : std::string("abcde")) five.emplace_back(std::string(1, c), 250'000'000, 250'000);
             return check_zip(zip_declaring(five));
         }},
        {&ZIP_RATIO, [] { return check_zip(zip_declaring({{"r", 1'001'000, 1000}})); }},
        {&ZIP_WRITE_NAME_BYTES,
         [] {
             auto w = reader::ZipWriter::to_memory();
             // A ZIP header stores the name's length in 16 bits, so 65,535 is the longest it can
             // express and this name is one byte longer.
             return error_of(w->add_entry(std::string(65'536, 'n'), "", reader::ZIP_METHOD_STORED, 0));
         }},
        // XML parts
        {&XML_ELEMENTS,
         [] { return error_of(reader::validate_xml_budget("p.xml", "<r>" + repeat("<a/>", 1'000'000) + "</r>")); }},
        {&XML_DEPTH,
         [] { return error_of(reader::validate_xml_budget("p.xml", repeat("<a>", 1025) + repeat("</a>", 1025))); }},
        {&XML_ATTRIBUTES,
         [] {
             // Three attributes on each of 700,000 tags make 2,100,000, while the elements stay
             // well below the 1,000,001 of the XML_ELEMENTS case.
             const std::string doc = "<r>" + repeat("<a x='' y='' z=''/>", 700'000) + "</r>";
             return error_of(reader::validate_xml_budget("p.xml", doc));
         }},
        {&XML_ATTR_VALUE_BYTES,
         [] {
             return error_of(reader::validate_xml_budget("p.xml", "<a v='" + std::string(16'777'217, 'v') + "'/>"));
         }},
        {&XML_TEXT_BYTES,
         [] { return error_of(reader::validate_xml_budget("p.xml", "<a>" + std::string(67'108'865, 't') + "</a>")); }},
        // Workbook parts
        {&WORKBOOK_SHEETS, [] { return error_of(reader::validate_workbook_model_count(4097)); }},
        {&SHARED_STRINGS,
         [] { return error_of(reader::validate_shared_strings(std::vector<std::string>(1'000'001))); }},
        {&DEFINED_NAMES,
         [] {
             // The same name is repeated throughout, so what counts is the number of declarations
             // and not of different names.
             return error_of(reader::xlsx_defined_name_decls(
                 "<workbook><definedNames>" + repeat("<definedName name=\"n\">A1</definedName>", 100'001) +
                 "</definedNames></workbook>"));
         }},
        {&DEFINED_NAME_FORMULA_BYTES,
         [] {
             // A single name whose formula is 1 MiB and one byte long, so the count of names plays
             // no part.
             return error_of(reader::xlsx_defined_name_decls("<workbook><definedNames><definedName name=\"n\">" +
                                                             std::string(1'048'577, '1') +
                                                             "</definedName></definedNames></workbook>"));
         }},
        {&XML_CELL_PART_ELEMENTS, [] { return overfill(reader::CELL_PART_XML_COUNTS, 0); }},
        {&XML_CELL_PART_ATTRIBUTES, [] { return overfill(reader::CELL_PART_XML_COUNTS, 8); }},
        {&XML_SHARED_STRINGS_ELEMENTS, [] { return overfill(reader::SHARED_STRINGS_XML_COUNTS, 0); }},
        {&XML_SHARED_STRINGS_ATTRIBUTES, [] { return overfill(reader::SHARED_STRINGS_XML_COUNTS, 8); }},
        {&SHEET_CELLS, [] { return error_of(reader::validate_sheet_model("Sheet1", 5'000'001, 0)); }},
        {&SHEET_MERGES, [] { return error_of(reader::validate_sheet_model("Sheet1", 1, 1'000'001)); }},
        {&ODS_GRID_CELLS,
         [] {
             verdamo_types::CellMap cells;
             // One filled cell is enough, because the grid reaches from the first cell to the
             // farthest: 10,000 by 1,001 is 10,010,000 positions.
             cells.set(10'000, 1'001, verdamo_types::CellContent{Variant(1.0), std::nullopt});
             return error_of(save::build_ods_content({{"Sheet1", &cells}}));
         }},
        {&ODS_SPACE_BYTES,
         [] {
             // The text:c attribute stands for a run of spaces, here 64 MiB and one, so a document
             // of a few hundred bytes asks for a huge string.
             return error_of(reader::ods_parse(
                 "<office:document-content><table:table table:name=\"S\"><table:table-row>"
                 "<table:table-cell office:value-type=\"string\"><text:p><text:s text:c=\"67108865\"/></text:p>"
                 "</table:table-cell></table:table-row></table:table></office:document-content>",
                 nullptr));
         }},
        {&XLSX_CELL_TEXT_CHARS,
         [] {
             vm::Vm m;
             // The model itself must accept the long text. The limit belongs to the xlsx format
             // and is applied by the check before saving, so a refusal here would leave that check
             // untested.
             EXPECT_TRUE(m.set_cell_value(1, 1, Variant(std::string(32'768, 't'))).ok());
             return error_of(save::check_xlsx_sheet_contents(m, "sheet1"));
         }},
        {&XLSX_FORMULA_CHARS,
         [] {
             vm::Vm m;
             auto cells = m.cells_mut();
             // Written straight into the cell map, bypassing set_cell_formula, so only the save
             // check judges the length: 8,193 characters after the equals sign.
             cells->set(1, 1, {Variant(), "=" + std::string(8'193, 'A')});
             return error_of(save::check_xlsx_sheet_contents(m, "sheet1"));
         }},
    };
}

TEST(Limits, EveryMessageComesFromACaseThatCrossesItsLimit) {
    std::map<std::string_view, const Trigger*> by_name;
    const auto cases = triggers();
    // The map points into cases, so that vector must stay alive and unchanged while the map is
    // used. If two cases name one limit, the later one replaces the earlier.
    for (const Trigger& t : cases) by_name[t.limit->name] = &t;
    std::set<std::string_view> names;
    for (const limits::Limit* limit : limits::ALL) {
        // Names must be unique because both the cases and UNREACHED are looked up by name; insert
        // reports false for a repeat.
        EXPECT_TRUE(names.insert(limit->name).second) << "two entries named " << limit->name;
        // Passes over entries that have no message to compare and those listed as unaffordable.
        // Any other entry needs a case, so a limit added to the table without one fails below.
        if (limit->message.empty() || UNREACHED.contains(limit->name)) continue;
        auto it = by_name.find(limit->name);
        if (it == by_name.end()) {
            ADD_FAILURE() << "no case crosses " << limit->name;
            continue;
        }
        const std::string got = it->second->run();
        // EXPECT and not ASSERT, so one wrong message does not hide those of the limits after it.
        EXPECT_TRUE(fills(limit->message, got)) << limit->name << ": got \"" << got << "\"";
    }
}

// The sources root: the tests run from it or from the build directory.
std::optional<std::filesystem::path> source_root() {
    for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "types" / "limits.h")) return dir;
        // The parent of the filesystem root is the root itself, so without this test the walk
        // upwards would not end.
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

TEST(Limits, EachMessageIsSpelledOnlyInTheTable) {
    auto root = source_root();
    // Skipped and not failed, since the test program may be run where the sources are not at hand.
    if (!root) GTEST_SKIP() << "sources not found from " << std::filesystem::current_path();
    // Every file is read once and kept, because each message is then searched for in all of them.
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    for (const char* top : {"src", "types"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(*root / top)) {
            const auto ext = e.path().extension();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            // The table is the one place where the messages belong, so it would otherwise match
            // itself.
            if (e.path().filename() == "limits.h") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            files.emplace_back(e.path(), text.str());
        }
    }
    for (const limits::Limit* limit : limits::ALL) {
        if (limit->message.empty()) continue;
        // The message as a literal, up to where a long one is split.
        const std::string literal = "\"" + std::string(limit->message.substr(0, 60));
        for (const auto& [path, text] : files) {
            EXPECT_EQ(text.find(literal), std::string::npos) << limit->name << " is spelled again in " << path;
        }
    }
}

}  // namespace
