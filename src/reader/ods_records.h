#pragma once
// What a load keeps of an OpenDocument file besides its sheets and names,
// to write back into such a file.
#include <cstdint>
#include <string>

namespace reader {

// A database range of the file: a range formulas name (DCOUNT(database1;
// ...)), or one the office suite keeps unnamed for a sheet's filter
// ("__Anonymous_Sheet_DB__0"). Its element goes back into such a file as
// written, its range where the range is then.
struct OdsDatabaseRange {
    std::string name;
    std::string range;    // the model's text of its range ("Data!$B$1:$C$3"); empty when it does not read
    std::string element;  // <table:database-range ...>...</table:database-range> as written
    // Formulas name it: it is a name of the workbook too (a range of no
    // name, or one whose name a named range of the file has, is not).
    bool named = false;
    friend bool operator==(const OdsDatabaseRange&, const OdsDatabaseRange&) = default;
};

// A label range: the cells whose texts formulas may name as labels ('jan'),
// and the cells those labels stand for. Its element goes back into such a
// file as written, its ranges where they are then.
struct OdsLabelRange {
    std::string labels;   // the model's text of each range ("Data!$A$1:$C$1"); empty when it does not read
    std::string data;
    std::string element;  // <table:label-range .../> as written
    friend bool operator==(const OdsLabelRange&, const OdsLabelRange&) = default;
};

// A table the office suite keeps as its cache of another file's sheet that
// the formulas read (['file:///x/base.ods'#$Sheet1.A1]): named after the
// file and the sheet ('file:///x/base.ods'#Sheet1) and holding a
// <table:table-source>. No sheet of the workbook: its cells serve those
// references as an external link's cache does, and it goes back into such a
// file as written.
struct OdsExternalTable {
    std::string name;     // as written
    uint32_t book = 0;    // the link's number among the external books, from 1
    std::string sheet;    // the other file's sheet it caches
    std::string source;   // the <table:table-source> element as written
    friend bool operator==(const OdsExternalTable&, const OdsExternalTable&) = default;
};

}  // namespace reader
