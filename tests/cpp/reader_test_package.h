#pragma once
// Small XLSX packages for tests, built with our own ZIP writer: a two-sheet
// workbook whose parts a test adds, replaces or drops, and a temporary file
// to read it from by path.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/zip_archive.h"

namespace test_package {

using namespace reader;


inline std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
           "relationships/" + type + "\" Target=\"" + target + "\"/>";
}

inline std::string rels(const std::string& body) {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\">" + body + "</Relationships>";
}

inline std::string sheet_xml(const std::string& data, const std::string& after = "") {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
           data + "</sheetData>" + after + "</worksheet>";
}

// A two-sheet workbook; tests add, replace or drop parts.
struct Package {
    std::map<std::string, std::string> parts;
    std::vector<std::string> order;  // entries written first, in this order

    Package() {
        parts["xl/workbook.xml"] =
            "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/><sheets>"
            "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
            "<sheet name=\"Hidden\" sheetId=\"2\" r:id=\"rId2\" state=\"veryHidden\"/></sheets>"
            "<definedNames><definedName name=\"Rate\">Data!$A$1</definedName>"
            "<definedName name=\"Local\" localSheetId=\"1\">==B2</definedName></definedNames></workbook>";
        parts["xl/_rels/workbook.xml.rels"] =
            rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                 rel("rId2", "worksheet", "/xl/worksheets/two.xml") + rel("rId3", "styles", "styles.xml"));
        parts["xl/sharedStrings.xml"] = "<sst><si><t>hello</t></si><si><t>world</t></si></sst>";
        parts["xl/styles.xml"] =
            "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
            "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
        parts["xl/worksheets/sheet1.xml"] = sheet_xml(
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c>"
            "<c r=\"C1\" s=\"2\"><f>B1*2</f><v>90000</v></c></row>",
            "<mergeCells><mergeCell ref=\"A3:B4\"/></mergeCells>");
        parts["xl/worksheets/two.xml"] = sheet_xml("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row>");
        order = {"xl/worksheets/two.xml"};
    }

    std::string zip() const {
        ZipWriter w = ZipWriter::to_memory().value();
        for (const std::string& n : order) {
            if (parts.count(n)) {
                EXPECT_TRUE(w.add_entry(n, parts.at(n), ZIP_METHOD_DEFLATED, 1).ok());
            }
        }
        for (const auto& [n, data] : parts) {
            if (std::find(order.begin(), order.end(), n) == order.end()) {
                EXPECT_TRUE(w.add_entry(n, data, ZIP_METHOD_DEFLATED, 1).ok());
            }
        }
        EXPECT_TRUE(w.finish().ok());
        return w.take_buffer();
    }
};

class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes) {
        dir_ = std::filesystem::temp_directory_path() / ("vd_reader_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / name).string();
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace test_package
