#pragma once
// The front door shared by every workbook read: options validated and a first
// budget tested before anything else, the reader chosen by the file extension,
// and the file opened as a checked-for-nothing-yet ZIP archive.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/ods_reader.h"
#include "reader/read_options.h"
#include "reader/sheet_records.h"
#include "reader/xlsx_package.h"

namespace reader {

class ZipArchive;

enum class InputKind : uint8_t { Xlsx, Ods };

inline constexpr std::string_view UNSUPPORTED_EXTENSION = "unsupported input extension; use .xlsx, .xlsm, or .ods";

// "xlsx"/"xlsm" and "ods", ASCII letters in any case.
Result<InputKind> input_kind_for_path(std::string_view path);

// Validates the options, makes a budget and checks it once, so invalid options
// and a flag set beforehand fail before the file is touched.
Status precheck_read(const ReadOptions& options);

// The first steps of every entry point: precheck, then the extension.
// allow_ods is false for the reads that answer the whole XLSX package.
Result<InputKind> begin_workbook_read(std::string_view path, const ReadOptions& options, bool allow_ods);

// The part a package of the kind starts from. A package without it is some
// other file under the wrong extension (an .xlsx renamed .ods, say): refused
// with a message naming the file and what it was expected to be.
Status check_package_kind(ZipArchive& archive, InputKind kind, std::string_view path);

// The refusal of a workbook behind a password, naming the file and its kind.
std::string password_protected_message(InputKind kind, std::string_view path);

// A workbook file (or its bytes) as a ZIP archive. One that is no archive
// because the common application encrypted it is refused as password-protected.
Result<ZipArchive> open_workbook_zip(const std::string& path);
Result<ZipArchive> open_workbook_zip(std::string_view bytes, std::string_view path);

// A fresh precheck, then the file and its archive, refused unless it is a
// package of the kind (no other package checks yet).
Result<ZipArchive> open_workbook_archive(const std::string& path, const ReadOptions& options, InputKind kind);

// The OpenDocument branch up to the parse: the working budget, the package
// checks and the validated text of content.xml. A package whose manifest
// declares content.xml encrypted is refused as password-protected.
Result<std::string> read_ods_content(const std::string& path, const ReadOptions& options);
// The same once the archive is open and the working budget made.
Result<std::string> read_ods_content(ZipArchive& archive, ReadBudget& budget, std::string_view path);

// Any supported file as its sheets, in workbook order.
Result<std::vector<WorkbookSheet>> read_workbook_with_options(const std::string& path, const ReadOptions& options);
// The XLSX branch: the package's sheets without the buffer-only fields.
Result<std::vector<WorkbookSheet>> read_xlsx(const std::string& path, const ReadOptions& options);
// XLSX and XLSM only: the whole package read result.
Result<XlsxPackage> read_workbook_buffer_with_options(const std::string& path, const ReadOptions& options);
// The 1904 flag of the file's workbook part; false without one.
Result<bool> xlsx_date1904_for_path(const std::string& path);

// A workbook file as one load takes it. The file is read once, under the
// working budget, and every pass works on that copy: the ZIP directory and the
// workbook part are parsed once.
struct WorkbookPackage {
    InputKind kind = InputKind::Xlsx;
    std::vector<WorkbookSheet> sheets;
    // Defined-name declarations (an OpenDocument file's named ranges and
    // named expressions translated to the model's syntax), and the 1904 flag
    // (an OpenDocument file's null date 1904-01-01). The rest is XLSX only:
    // the tabs that are no worksheets, the VBA code name of each worksheet
    // part that names one, and the file's bytes, which later saves carry
    // parts over from.
    std::vector<XlsxDefinedName> defined_names;
    // An OpenDocument file's names whose definitions the model's syntax
    // cannot hold, its database and label ranges, and the tables that cache
    // other files (their cells are in `external_books`).
    std::vector<OdfKeptName> kept_odf_names;
    std::vector<OdsDatabaseRange> odf_database_ranges;
    std::vector<OdsLabelRange> odf_label_ranges;
    std::vector<OdsExternalTable> odf_external_tables;
    bool date1904 = false;
    std::vector<CarriedSheet> carried_sheets;
    std::map<std::string, std::string> code_names;
    std::shared_ptr<const std::string> bytes;
    // What the file's external link parts (an OpenDocument file's cache
    // tables) cache of the other workbooks its formulas read; null when it
    // has none, or they are dropped.
    std::shared_ptr<const formula::ExternalBooks> external_books;
    // The texts with formatted runs that cells hold (WorkbookSheet::rich_cells).
    std::vector<RichText> rich_texts;
    // The highest k of the entries "xl/charts/chart-new-{k}.xml" and
    // "xl/charts/_rels/chart-new-{k}.xml.rels"; 0 when there are none.
    uint64_t created_chart_base = 0;
    // The read's deadline: a model built from the package keeps it, so one
    // deadline bounds the whole load.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Any supported file, read once: the checks, budget and messages of
// read_workbook_with_options.
Result<WorkbookPackage> read_workbook_package(const std::string& path, const ReadOptions& options);

}  // namespace reader
