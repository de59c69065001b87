#pragma once
// Everything the system refuses for size, depth or time, in one place: each
// limit's name, its value (the default where the caller may change it), its
// unit and the message of its failure, whose {} slots are filled in the order
// the check passes them. Checks read both value and message from here, so a
// message is spelled once. A few limits stop work without a message (empty).
#include <cstdint>
#include <limits>
#include <string_view>

namespace limits {

struct Limit {
    std::string_view name;
    uint64_t value;  // 0 for the deadlines and the flag: set per call
    std::string_view unit;
    std::string_view message;
};

inline constexpr uint64_t NO_VALUE = 0;
inline constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// ---- Macro runs (the Vm's budgets; set_budgets replaces the defaults) ----
inline constexpr Limit VBA_INSTRUCTIONS{"max_instructions", 10'000'000, "statements and loop iterations",
                                        "BUDGET: VBA instruction limit exceeded ({}; maximum is {})"};
inline constexpr Limit VBA_CALL_DEPTH{"max_call_depth", 256, "frames",
                                      "BUDGET: VBA call depth limit exceeded ({}; maximum is {})"};
// With no call-depth budget the native stack must still not decide.
inline constexpr Limit VBA_INTERNAL_CALL_DEPTH{"internal_call_depth", 4096, "frames", VBA_CALL_DEPTH.message};
inline constexpr Limit VBA_STRING_BYTES{"max_string_bytes", 16'777'216, "bytes",
                                        "BUDGET: VBA string size limit exceeded ({} bytes; maximum is {})"};
inline constexpr Limit VBA_ARRAY_ELEMENTS{"max_array_elements", 10'000'000, "elements",
                                          "BUDGET: VBA array element limit exceeded ({}; maximum is {})"};
// Collections and Dictionaries count against max_array_elements.
inline constexpr Limit VBA_COLLECTION_ELEMENTS{"max_array_elements (collections)", 10'000'000, "elements",
                                               "BUDGET: VBA Collection element limit exceeded ({}; maximum is {})"};
inline constexpr Limit VBA_CELLS{"max_cells", 5'000'000, "stored cells",
                                 "BUDGET: VBA cell count limit exceeded ({}; maximum is {})"};
// Everything one run holds (values of variables, array elements, Collection
// and Dictionary entries, class instances and their fields, MsgBox texts),
// the copies its statements make, the arrays its formulas build, the
// temporaries of its block edits, the cells and formulas it adds to the
// workbook and the undo history of its writes, in bytes.
inline constexpr Limit VBA_MEMORY_BYTES{"max_memory_bytes", 1'073'741'824, "bytes",
                                        "BUDGET: VBA memory limit exceeded ({} bytes held by the run's values, "
                                        "their copies, its formulas' arrays, the cells it added and its undo "
                                        "history; maximum is {}, the Vm's max_memory_bytes)"};
// The process could not allocate what a run asked for, below its budget.
inline constexpr Limit VBA_PROCESS_MEMORY{"process_memory", NO_VALUE, "bytes",
                                          "BUDGET: VBA memory limit exceeded (the process could not allocate what "
                                          "the run asked for; the Vm's max_memory_bytes is {})"};
// SpecialCells scans at most max_cells positions.
inline constexpr Limit SPECIAL_CELLS_SCAN{"special_cells_scan", 5'000'000, "cells",
                                          "BUDGET: SpecialCells scan limit exceeded ({}; maximum is {})"};
inline constexpr Limit SPECIAL_CELLS_OVERFLOW{"special_cells_size", U64_MAX, "cells",
                                              "BUDGET: SpecialCells range size overflowed"};
inline constexpr Limit VBA_TIMEOUT{"timeout_ms", NO_VALUE, "milliseconds",
                                   "TIMEOUT: loop execution exceeded the configured deadline"};
// A long call stopped by its host (Ctrl-C in Python): the binding raises the
// host's own exception, so this text is only seen from C++.
inline constexpr Limit INTERRUPTED{"interrupt", NO_VALUE, "signal", "INTERRUPTED: the work was stopped by an interrupt"};
// Copying and freeing a value recurses over its levels.
inline constexpr Limit VBA_VALUE_NESTING{"value_nesting", 100, "levels",
                                         "Arrays and records nest too deep ({} levels; maximum is {})"};
inline constexpr Limit VBA_RECORD_MEMBERS{"record_members", 1'000'000, "members",
                                          "Type is too large: more than {} members in one record"};
// Format writes at most this many decimals.
inline constexpr Limit VBA_FORMAT_PLACES{"format_places", 65'535, "decimal places",
                                         "Format: too many decimal places ({}; maximum is {})"};
inline constexpr Limit CHANGE_EVENT_DISPATCHES{"change_event_chain", 64, "dispatches",
                                               "Worksheet_Change event chain exceeded {} dispatches"};
inline constexpr Limit CHANGE_EVENT_QUEUE{"change_event_queue", 64, "queued changes",
                                          "Worksheet_Change event chain exceeded {} queued changes"};

// ---- Macro source ----
inline constexpr Limit VBA_SOURCE_BYTES{"vba_source_bytes", 4'194'304, "bytes",
                                        "VBA source is too long ({} bytes; maximum is {})"};
inline constexpr Limit VBA_IDENTIFIER_CHARS{"vba_identifier_chars", 1024, "characters",
                                            "VBA identifier is too long ({} characters; maximum is {})"};
inline constexpr Limit VBA_TOKENS{"vba_tokens", 1'000'000, "tokens",
                                  "VBA source has too many tokens ({}; maximum is {})"};
inline constexpr Limit VBA_BLOCK_NESTING{"vba_block_nesting", 1000, "levels",
                                         "VBA block nesting exceeds the maximum depth of {}"};
inline constexpr Limit VBA_EXPRESSION_NESTING{"vba_expression_nesting", 1000, "levels",
                                              "VBA expression nesting exceeds the maximum depth of {}"};

// ---- Formulas ----
inline constexpr Limit FORMULA_BYTES{"formula_bytes", 1'048'576, "bytes",
                                     "Formula is too long ({} bytes; maximum is {})"};
inline constexpr Limit FORMULA_NESTING{"formula_nesting", 256, "levels",
                                       "Formula nesting exceeds the maximum depth of {}"};
inline constexpr Limit FORMULA_REFERENCES{"formula_references", 100'000, "references",
                                          "Formula has too many references (maximum is {})"};
inline constexpr Limit FORMULA_AST_DEPTH{"formula_ast_depth", 256, "levels",
                                         "Formula AST exceeds the maximum depth of {}"};
inline constexpr Limit FORMULA_AST_NODES{"formula_ast_nodes", 200'000, "nodes",
                                         "Formula AST is too large (maximum is {} nodes)"};
inline constexpr Limit FORMULA_EVAL_NESTING{"formula_eval_nesting", 1024, "levels",
                                            "Formula evaluation nests too deeply (maximum is {} levels)"};
// Defined names whose expressions use other names, each inside the last.
inline constexpr Limit FORMULA_NAME_NESTING{"formula_name_nesting", 32, "levels",
                                            "Defined names nest too deeply (maximum is {} levels)"};
// One range gathered as values: plain, named by the function, and OFFSET's.
inline constexpr Limit RANGE_CELLS{"range_cells", 1'000'000, "cells",
                                   "Range too large ({} cells); maximum is 1,000,000"};
inline constexpr Limit FUNCTION_RANGE_CELLS{"function_range_cells", 1'000'000, "cells",
                                            "{}: range too large ({} cells); maximum is 1,000,000"};
inline constexpr Limit COLLECTED_VALUES{"collected_values", 10'000'000, "values",
                                        "Too many values collected ({}); maximum is 10,000,000"};
inline constexpr Limit ARRAY_ELEMENTS{"array_elements", 10'000'000, "elements",
                                      "Array result too large ({} elements); maximum is 10,000,000"};
inline constexpr Limit MAKEARRAY_ELEMENTS{"makearray_elements", 10'000'000, "elements",
                                          "MAKEARRAY dimensions exceed the element limit"};
// A LAMBDA past this depth answers #NUM! (IFERROR sees it); the cell is
// still listed among those that met a limit.
inline constexpr Limit LAMBDA_DEPTH{"lambda_depth", 256, "nested LAMBDA calls",
                                    "LAMBDA recursion exceeds the maximum depth of {}"};

// ---- The workbook model ----
// One rectangular read, copy, sort or style materialises at most this many
// values (40 bytes each).
inline constexpr Limit RANGE_OPERATION_CELLS{"range_operation_cells", 50'000'000, "cells",
                                             "range is too large to {} ({} cells; maximum is {})"};
// The row, column and sheet edits a save replays on the parts it carries.
inline constexpr Limit LAYOUT_EDITS{
    "layout_edits", 100'000, "row, column and sheet edits",
    "too many row, column and sheet edits since loading to save into the loaded package ({} at most)"};

// ---- Reading a workbook (ReadOptions) ----
inline constexpr Limit READ_WORK_UNITS{"max_work_units", 2'147'483'648ULL, "work units",
                                       "READER_WORK_BUDGET: workbook read exceeded max_work_units at {} ({} > {})"};
inline constexpr Limit READ_WORK_OVERFLOW{"work_counter", U64_MAX, "work units",
                                          "READER_WORK_BUDGET: work counter overflowed"};
inline constexpr Limit READ_TIMEOUT{"read timeout_ms", NO_VALUE, "milliseconds",
                                    "READER_TIMEOUT: workbook read exceeded its deadline"};
inline constexpr Limit READ_CANCELED{"cancellation", NO_VALUE, "flag", "READER_CANCELED: workbook read was canceled"};
// Reading an entry as text stops here.
inline constexpr Limit ENTRY_READ_BYTES{"entry_read_bytes", 268'435'456, "bytes", ""};
inline constexpr Limit PACKAGE_COPY_BYTES{"package_copy_bytes", 1'073'741'824 + 10'000ULL * 1024, "bytes",
                                          "package is too large to keep a copy of: {} bytes (maximum {})"};

// ---- ZIP packages ----
inline constexpr Limit ZIP_ENTRIES{"zip_entries", 10'000, "entries",
                                   "ZIP archive has too many entries ({}; maximum is {})"};
inline constexpr Limit ZIP_ENTRY_BYTES{"zip_entry_bytes", 268'435'456, "bytes",
                                       "ZIP entry is too large: {} ({} bytes; maximum is {})"};
inline constexpr Limit ZIP_TOTAL_BYTES{"zip_total_bytes", 1'073'741'824, "bytes",
                                       "ZIP archive expands beyond the maximum size ({} bytes; maximum is {})"};
inline constexpr Limit ZIP_RATIO{"zip_ratio", 1'000, "uncompressed per compressed byte",
                                 "ZIP entry has an excessive compression ratio: {} ({}:1; maximum is {}:1)"};
inline constexpr Limit ZIP_INDEX_ENTRIES{"zip_index_entries", 1'000'000, "entries",
                                         "ZIP archive directory is too large to index ({} entries)"};
inline constexpr Limit ZIP_INDEX_NAME_BYTES{"zip_index_name_bytes", 256ULL << 20, "bytes",
                                            "ZIP archive directory names are too large to index"};
// What one ZIP entry and one archive can hold without the 64-bit extensions.
inline constexpr Limit ZIP_WRITE_NAME_BYTES{"zip_write_name_bytes", 0xFFFF, "bytes",
                                            "ZIP entry name is too long ({} bytes)"};
inline constexpr Limit ZIP_WRITE_BYTES{"zip_write_bytes", 0xFFFFFFFEULL, "bytes",
                                       "ZIP output is too large (4 GiB or more)"};
inline constexpr Limit ZIP_WRITE_ENTRY_BYTES{"zip_write_entry_bytes", 0xFFFFFFFEULL, "bytes",
                                             "ZIP entry is too large to write: {} (4 GiB or more)"};

// ---- XML parts (the first {} is the part name) ----
inline constexpr Limit XML_ELEMENTS{"xml_elements", 1'000'000, "elements",
                                    "XML document has too many elements: {} (maximum is {})"};
inline constexpr Limit XML_DEPTH{"xml_depth", 1024, "open elements",
                                 "XML document is nested too deeply: {} (maximum is {})"};
inline constexpr Limit XML_ATTRIBUTES{"xml_attributes", 2'000'000, "attributes",
                                      "XML document has too many attributes: {} (maximum is {})"};
inline constexpr Limit XML_ATTR_VALUE_BYTES{"xml_attribute_value_bytes", 16'777'216, "bytes",
                                            "XML attribute value is too long: {} (maximum is {} bytes)"};
inline constexpr Limit XML_TEXT_BYTES{"xml_text_bytes", 67'108'864, "bytes",
                                      "XML text node is too long: {} (maximum is {} bytes)"};

// ---- Workbook parts, read and written ----
inline constexpr Limit WORKBOOK_SHEETS{"workbook_sheets", 4096, "sheets",
                                       "workbook has too many sheets ({}; maximum is {})"};
inline constexpr Limit SHARED_STRINGS{"shared_strings", 1'000'000, "strings",
                                      "shared strings table is too large ({}; maximum is {})"};
inline constexpr Limit SHARED_STRING_BYTES{"shared_string_bytes", 268'435'456, "bytes",
                                           "shared strings table is too large ({} bytes; maximum is {} bytes)"};
inline constexpr Limit DEFINED_NAMES{"defined_names", 100'000, "names",
                                     "defined-name table is too large (more than {}; maximum is {})"};
inline constexpr Limit DEFINED_NAME_FORMULA_BYTES{"defined_name_formula_bytes", 1'048'576, "bytes",
                                                  "defined-name formula is too large (more than {}; maximum is {})"};
inline constexpr Limit SHEET_CELLS{"sheet_cells", 5'000'000, "cells",
                                   "sheet has too many cells: {} ({}; maximum is {})"};
inline constexpr Limit SHEET_MERGES{"sheet_merges", 1'000'000, "merged ranges",
                                    "sheet has too many merged ranges: {} ({}; maximum is {})"};
inline constexpr Limit ODS_GRID_CELLS{"ods_grid_cells", 10'000'000, "grid cells",
                                      "OpenDocument output is too large: more than {} grid cells (every position up "
                                      "to each sheet's last used row and column is written)"};
// The spaces an OpenDocument content document gives as space elements
// (runs of spaces in cell texts), all told.
inline constexpr Limit ODS_SPACE_BYTES{"ods_space_bytes", XML_TEXT_BYTES.value, "bytes",
                                       "content.xml: space elements expand to more than {} bytes"};
// What an .xlsx cell may hold: a save refuses more, naming the sheet and cell.
inline constexpr Limit XLSX_CELL_TEXT_CHARS{"xlsx_cell_text_chars", 32'767, "characters",
                                            "cell text is too long for .xlsx: sheet '{}', cell {} ({} characters; "
                                            "maximum is {})"};
inline constexpr Limit XLSX_FORMULA_CHARS{"xlsx_formula_chars", 8'192, "characters",
                                          "formula is too long for .xlsx: sheet '{}', cell {} ({} characters; "
                                          "maximum is {})"};
// The parts that hold a sheet's cells (a worksheet, an OpenDocument
// content.xml) grow with them: they admit what our writers write, up to
// SHEET_CELLS worksheet cells or ODS_GRID_CELLS grid positions, each at most
// three elements (<c> with <f> and <v>, or <is> and <t>; a table cell and its
// paragraph) with six attributes among them, rows to the grid's last with
// eight attributes each and SHEET_MERGES merges, beside the ordinary
// allowance for everything else. So every sheet we can hold loads again,
// while the package guards still bound such a part's bytes.
inline constexpr uint64_t CELL_PART_CELLS =
    SHEET_CELLS.value > ODS_GRID_CELLS.value ? SHEET_CELLS.value : ODS_GRID_CELLS.value;
inline constexpr Limit XML_CELL_PART_ELEMENTS{
    "xml_cell_part_elements", 3 * CELL_PART_CELLS + 1'048'576 + SHEET_MERGES.value + XML_ELEMENTS.value, "elements",
    XML_ELEMENTS.message};
inline constexpr Limit XML_CELL_PART_ATTRIBUTES{
    "xml_cell_part_attributes", 6 * CELL_PART_CELLS + 8 * 1'048'576 + SHEET_MERGES.value + XML_ATTRIBUTES.value,
    "attributes", XML_ATTRIBUTES.message};
// The shared-string part: SHARED_STRINGS texts of two elements (<si>, <t>)
// and one attribute (xml:space) each, beside the ordinary allowance.
inline constexpr Limit XML_SHARED_STRINGS_ELEMENTS{"xml_shared_strings_elements",
                                                   2 * SHARED_STRINGS.value + XML_ELEMENTS.value, "elements",
                                                   XML_ELEMENTS.message};
inline constexpr Limit XML_SHARED_STRINGS_ATTRIBUTES{"xml_shared_strings_attributes",
                                                     SHARED_STRINGS.value + XML_ATTRIBUTES.value, "attributes",
                                                     XML_ATTRIBUTES.message};

// Every entry, for tests and documentation to walk.
inline constexpr const Limit* ALL[] = {
    // Macro runs
    &VBA_INSTRUCTIONS, &VBA_CALL_DEPTH, &VBA_INTERNAL_CALL_DEPTH, &VBA_STRING_BYTES, &VBA_ARRAY_ELEMENTS,
    &VBA_COLLECTION_ELEMENTS, &VBA_CELLS, &VBA_MEMORY_BYTES, &VBA_PROCESS_MEMORY, &SPECIAL_CELLS_SCAN, &SPECIAL_CELLS_OVERFLOW,
    &VBA_TIMEOUT, &INTERRUPTED,
    &VBA_VALUE_NESTING, &VBA_RECORD_MEMBERS, &VBA_FORMAT_PLACES, &CHANGE_EVENT_DISPATCHES, &CHANGE_EVENT_QUEUE,
    // Macro source
    &VBA_SOURCE_BYTES, &VBA_IDENTIFIER_CHARS, &VBA_TOKENS, &VBA_BLOCK_NESTING, &VBA_EXPRESSION_NESTING,
    // Formulas
    &FORMULA_BYTES, &FORMULA_NESTING, &FORMULA_REFERENCES, &FORMULA_AST_DEPTH, &FORMULA_AST_NODES,
    &FORMULA_EVAL_NESTING, &FORMULA_NAME_NESTING, &RANGE_CELLS, &FUNCTION_RANGE_CELLS, &COLLECTED_VALUES,
    &ARRAY_ELEMENTS, &MAKEARRAY_ELEMENTS, &LAMBDA_DEPTH,
    // The workbook model
    &RANGE_OPERATION_CELLS, &LAYOUT_EDITS,
    // Reading
    &READ_WORK_UNITS, &READ_WORK_OVERFLOW, &READ_TIMEOUT, &READ_CANCELED, &ENTRY_READ_BYTES, &PACKAGE_COPY_BYTES,
    // ZIP packages
    &ZIP_ENTRIES, &ZIP_ENTRY_BYTES, &ZIP_TOTAL_BYTES, &ZIP_RATIO, &ZIP_INDEX_ENTRIES, &ZIP_INDEX_NAME_BYTES,
    &ZIP_WRITE_NAME_BYTES, &ZIP_WRITE_BYTES, &ZIP_WRITE_ENTRY_BYTES,
    // XML parts
    &XML_ELEMENTS, &XML_DEPTH, &XML_ATTRIBUTES, &XML_ATTR_VALUE_BYTES, &XML_TEXT_BYTES,
    // Workbook parts
    &WORKBOOK_SHEETS, &SHARED_STRINGS, &SHARED_STRING_BYTES, &DEFINED_NAMES, &DEFINED_NAME_FORMULA_BYTES,
    &SHEET_CELLS, &SHEET_MERGES, &ODS_GRID_CELLS, &ODS_SPACE_BYTES, &XLSX_CELL_TEXT_CHARS, &XLSX_FORMULA_CHARS, &XML_CELL_PART_ELEMENTS, &XML_CELL_PART_ATTRIBUTES,
    &XML_SHARED_STRINGS_ELEMENTS, &XML_SHARED_STRINGS_ATTRIBUTES,
};

}  // namespace limits
