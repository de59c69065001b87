// Table, autofilter, data-validation, pivot, external link and style XML: reading, rendering and
// rebuilding, compared byte for byte.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "reader/autofilter_xml.h"
#include "reader/external_link_xml.h"
#include "reader/pivot_xml.h"
#include "reader/style_tables.h"
#include "reader/table_xml.h"
#include "reader/validation_xml.h"

using namespace reader;

TEST(ReaderTableXml, Read) {
    // The least a table needs. The checks that follow are the defaults for all that is left out:
    // the display name falls back to the name, with one header row and no totals row.
    auto t = parse_table_xml("<table name=\"T\" ref=\"A1:C4\"/>");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->display_name, "T");
    // Top, left, bottom, right, counted from 1: A1:C4 is rows 1 to 4 and columns 1 to 3.
    EXPECT_EQ(t->ref, (Rect{1, 1, 4, 3}));
    EXPECT_EQ(t->header_row_count, 1u);
    EXPECT_EQ(t->totals_row_count, 0u);
    EXPECT_TRUE(t->totals_row_shown);
    EXPECT_EQ(t->id, std::nullopt);
    // An id that is no number is dropped, and the table is still read.
    EXPECT_EQ(parse_table_xml("<table id=\"x\" name=\"T\" ref=\"A1:C4\"/>")->id, std::nullopt);
    // The ref must be a range with two plain corners: a single cell, or corners with $ signs, give
    // no table at all.
    EXPECT_FALSE(parse_table_xml("<table name=\"T\" ref=\"A1\"/>"));
    EXPECT_FALSE(parse_table_xml("<table name=\"T\" ref=\"$A$1:$C$4\"/>"));

    // Every element has a prefix, so names are matched without it. Two attributes have values that
    // do not fit: headerRowCount "x" falls back to 1, and totalsRowShown "True" does not count as
    // true.
    auto full = parse_table_xml(
        "<?xml version=\"1.0\"?><x:table xmlns:x=\"ns\" id=\"1\" name=\"Sales\" displayName=\"Sales_D\" ref=\"B2:D9\" "
        "headerRowCount=\"x\" totalsRowCount=\"1\" totalsRowShown=\"True\"><x:autoFilter ref=\"B2:D8\">"
        "<x:filterColumn colId=\"1\"><x:filters><x:filter val=\"a\"/></x:filters></x:filterColumn>"
        "<x:filterColumn colId=\"2\"><x:dynamicFilter type=\"today\"/></x:filterColumn></x:autoFilter>"
        "<x:tableColumns count=\"3\"><x:tableColumn id=\"1\" name=\"Item\" totalsRowLabel=\"Total\"/>"
        "<x:tableColumn id=\"2\" name=\"Qty\" totalsRowFunction=\"sum\"><x:calculatedColumnFormula>A2&amp;B2"
        "</x:calculatedColumnFormula></x:tableColumn><x:tableColumn id=\"7\" name=\"Z\"/></x:tableColumns>"
        "<x:tableStyleInfo name=\"TableStyleMedium2\" showRowStripes=\"1\"/></x:table>");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, 1u);
    EXPECT_EQ(full->name, "Sales");
    EXPECT_EQ(full->display_name, "Sales_D");
    EXPECT_EQ(full->header_row_count, 1u);
    EXPECT_EQ(full->totals_row_count, 1u);
    EXPECT_FALSE(full->totals_row_shown);
    // B2:D8 ends one row above the table's own B2:D9, leaving out the totals row.
    EXPECT_EQ(full->auto_filter_ref, (Rect{2, 2, 8, 4}));
    // A dynamic filter is kept, unevaluated, beside the value list.
    ASSERT_EQ(full->autofilter_columns.size(), 2u);
    EXPECT_EQ(full->autofilter_columns[0].col_id, 1u);
    EXPECT_EQ(full->autofilter_columns[1].col_id, 2u);
    EXPECT_TRUE(std::holds_alternative<FilterCriteria::Other>(full->autofilter_columns[1].criteria.criteria));
    ASSERT_EQ(full->columns.size(), 3u);
    EXPECT_EQ(full->columns[0].totals_row_label, "Total");
    // Formula text is decoded on reading: A2&amp;B2 becomes A2&B2.
    EXPECT_EQ(full->columns[1].calculated_column_formula, "A2&B2");
    EXPECT_EQ(full->columns[1].totals_row_function, "sum");
    // A column's id stays text, unlike the table's id, which is a number.
    EXPECT_EQ(full->columns[2].id, "7");
    EXPECT_EQ(full->style_name, "TableStyleMedium2");

    auto no_ref = parse_table_xml(
        "<table name=\"T\" ref=\"A1:B2\"><autoFilter><filterColumn colId=\"0\"><filters><filter val=\"a\"/>"
        "</filters></filterColumn></autoFilter></table>");
    ASSERT_TRUE(no_ref);
    // A filter without a range has nothing to apply to, so its columns are dropped while the table
    // itself is read.
    EXPECT_TRUE(no_ref->autofilter_columns.empty());

    // The ids come in document order, and the count attribute plays no part. A bare id serves as
    // well as r:id; the entry without an id and the one written with a separate end tag are left
    // out.
    EXPECT_EQ(xlsx_table_part_rids("<worksheet><tableParts count=\"3\"><tablePart r:id=\"rId2\"/>"
                                   "<tablePart r:id=\"rId1\"></tablePart><tablePart/><tablePart id=\"rId5\"/>"
                                   "</tableParts></worksheet>"),
              (std::vector<std::string>{"rId2", "rId5"}));
}

TEST(ReaderTableXml, Render) {
    TableDef t;
    t.name = "T1";
    t.display_name = "T<1>";
    t.ref = {1, 1, 3, 2};
    // The fields are id, name, totals-row function, totals-row label, calculated formula and
    // totals-row formula.
    t.columns = {{std::string("9"), "A", {}, {}, {}, {}}, {{}, "B & C", {}, {}, {}, {}}};
    t.style_name = "TableStyleLight9";
    // The table's id is the argument 4, and columns are numbered from 1 whatever id they held, so
    // the "9" is not written. With no filter set, a plain autoFilter covers the whole table, and a
    // totals row count of 0 is left out.
    EXPECT_EQ(render_table_xml(t, 4),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"4\" name=\"T1\" "
              "displayName=\"T&lt;1&gt;\" ref=\"A1:B3\" headerRowCount=\"1\" totalsRowShown=\"0\">"
              "<autoFilter ref=\"A1:B3\"/><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"A\"/>"
              "<tableColumn id=\"2\" name=\"B &amp; C\"/></tableColumns><tableStyleInfo name=\"TableStyleLight9\" "
              "showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" showColumnStripes=\"0\"/></table>\n");
    FilterColumn fc;
    fc.col_id = 1;
    fc.show_button = true;
    fc.criteria.criteria = FilterCriteria::Values{{"x"}};
    t.autofilter_columns = {fc};
    // Without a style name the whole tableStyleInfo element goes, as checked below.
    t.style_name.reset();
    std::string xml = render_table_xml(t, 1);
    EXPECT_NE(xml.find("<autoFilter ref=\"A1:B3\"><filterColumn colId=\"1\"><filters><filter val=\"x\"/></filters>"
                       "</filterColumn></autoFilter><tableColumns"),
              std::string::npos);
    EXPECT_EQ(xml.find("tableStyleInfo"), std::string::npos);

    // A column's totals-row function and label, its calculated formula and a
    // custom total's formula, in the part's order, and read back.
    TableDef f;
    f.name = f.display_name = "S";
    f.ref = {1, 1, 4, 3};
    f.totals_row_count = 1;
    f.columns = {{{}, "Item", {}, std::string("Total"), {}, {}},
                 {{}, "Amount", std::string("sum"), {}, {}, {}},
                 {{}, "Double", std::string("custom"), {}, std::string("S[[#This Row],[Amount]]*2"),
                  std::string("SUM(S[Double])&\"<\"")}};
    xml = render_table_xml(f, 2);
    // Label and function are attributes, while the two formulas are child elements, the calculated
    // one first. Only the column with formulas needs an end tag. Quotes in a formula are escaped
    // along with & and <.
    EXPECT_NE(xml.find("<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Item\" totalsRowLabel=\"Total\"/>"
                       "<tableColumn id=\"2\" name=\"Amount\" totalsRowFunction=\"sum\"/>"
                       "<tableColumn id=\"3\" name=\"Double\" totalsRowFunction=\"custom\"><calculatedColumnFormula>"
                       "S[[#This Row],[Amount]]*2</calculatedColumnFormula><totalsRowFormula>SUM(S[Double])&amp;"
                       "&quot;&lt;&quot;</totalsRowFormula></tableColumn></tableColumns>"),
              std::string::npos)
        << xml;
    // The writer numbered the columns 1 to 3, so the originals get the same ids before the two are
    // compared.
    for (size_t k = 0; k < f.columns.size(); ++k) f.columns[k].id = std::to_string(k + 1);
    EXPECT_EQ(parse_table_xml(xml)->columns, f.columns);
}

TEST(ReaderTableXml, Edits) {
    // Uneven on purpose: filter columns out of order, an extra attribute on tableColumns, and a
    // column id that is no number.
    const std::string part =
        "<?xml version=\"1.0\"?>\n<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\">"
        "<autoFilter ref=\"A1:C4\"><filterColumn colId=\"1\"><filters><filter val=\"a\"/></filters></filterColumn>"
        "<filterColumn colId=\"0\"><filters><filter val=\"b\"/></filters></filterColumn></autoFilter>"
        "<tableColumns count=\"3\" extra=\"1\"><tableColumn id=\"1\" name=\"A\"/><tableColumn id=\"2\" name=\"B\"/>"
        "<tableColumn id=\"x7\" name=\"C\"/></tableColumns></table>";
    // Wraps any one kind of edit in the common type, so the lists below stay short.
    auto op = [](auto v) { return TableEditOp{v}; };

    // The new id is one above the highest numeric one: 1 and 2 count, x7 does not, giving 3. The
    // tableColumns tag is written anew with its count, which loses the extra attribute. The
    // table's ref stays A1:C4, so a caller that adds a column must set the ref as well.
    EXPECT_EQ(apply_table_edits(part, {op(TableEditOp::AddColumn{"D & E", std::nullopt})}),
              "<?xml version=\"1.0\"?>\n<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\">"
              "<autoFilter ref=\"A1:C4\"><filterColumn colId=\"1\"><filters><filter val=\"a\"/></filters>"
              "</filterColumn><filterColumn colId=\"0\"><filters><filter val=\"b\"/></filters></filterColumn>"
              "</autoFilter><tableColumns count=\"4\"><tableColumn id=\"1\" name=\"A\"/><tableColumn id=\"2\" "
              "name=\"B\"/><tableColumn id=\"x7\" name=\"C\"/><tableColumn id=\"3\" name=\"D &amp; E\"/>"
              "</tableColumns></table>");
    // Where no column has an id, numbering starts at 1.
    EXPECT_NE(apply_table_edits("<table ref=\"A1:B2\"><tableColumns><tableColumn name=\"q\"/></tableColumns></table>",
                                {op(TableEditOp::AddColumn{"n", std::nullopt})})
                  .find("<tableColumn id=\"1\" name=\"n\"/>"),
              std::string::npos);
    EXPECT_EQ(apply_table_edits(part, {op(TableEditOp::RemoveColumn{"B"})}).find("name=\"B\""), std::string::npos);

    FilterCriteria crit;
    crit.criteria = FilterCriteria::Blank{};
    // Replaces the criteria of column 1 and leaves those of column 0 alone. The filter columns
    // come out sorted by colId, though the part had 1 before 0.
    std::string set = apply_table_edits(part, {op(TableEditOp::SetFilterColumn{1, crit})});
    EXPECT_NE(set.find("<autoFilter ref=\"A1:C4\"><filterColumn colId=\"0\"><filters><filter val=\"b\"/></filters>"
                       "</filterColumn><filterColumn colId=\"1\"><filters blank=\"1\"/></filterColumn></autoFilter>"),
              std::string::npos)
        << set;
    std::string cleared =
        apply_table_edits(part, {op(TableEditOp::ClearFilterColumn{0}), op(TableEditOp::ClearFilterColumn{1})});
    // Clearing the last filter column leaves an empty autoFilter with its ref, so the table keeps
    // its filter range.
    EXPECT_NE(cleared.find("<autoFilter ref=\"A1:C4\"/><tableColumns"), std::string::npos) << cleared;

    // There is no style to take away, so the text comes back unchanged.
    EXPECT_EQ(apply_table_edits(part, {op(TableEditOp::SetStyle{std::nullopt})}), part);
    // A table without a style gets the element after its columns, just before the end tag.
    std::string styled = apply_table_edits(part, {op(TableEditOp::SetStyle{std::string("S&1")})});
    EXPECT_NE(styled.find("</tableColumns><tableStyleInfo name=\"S&amp;1\"/></table>"), std::string::npos);
    std::string restyled = apply_table_edits(styled, {op(TableEditOp::SetStyle{std::string("S2")})});
    EXPECT_NE(restyled.find("<tableStyleInfo name=\"S2\"/>"), std::string::npos);

    // Three edits of one call, all visible in one result: the table's ref and the filter's ref are
    // set apart, to rows 9 and 8, and totalsRowShown is added as the last attribute.
    std::string root = apply_table_edits(part, {op(TableEditOp::SetRef{{1, 1, 9, 3}}),
                                                op(TableEditOp::SetTotalsRowShown{false}),
                                                op(TableEditOp::SetAutoFilterRef{{1, 1, 8, 3}})});
    // The result of these edits begins without the XML declaration, which AddColumn above had
    // kept.
    EXPECT_EQ(root.substr(0, 100).find("<?xml"), std::string::npos);
    EXPECT_NE(root.find("<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C9\" totalsRowShown=\"0\">"
                        "<autoFilter ref=\"A1:C8\">"),
              std::string::npos)
        << root;
    // Setting the filter's range changes only a filter that exists; it does not make one.
    EXPECT_EQ(apply_table_edits("<table ref=\"A1:B2\"/>", {op(TableEditOp::SetAutoFilterRef{{1, 1, 2, 2}})}),
              "<table ref=\"A1:B2\"/>");
}

// The edits that keep a loaded table's columns, header and totals rows with
// its cells: a column inserted at a place, a column renamed in place (its
// other attributes and children kept), header and totals rows set or gone.
TEST(ReaderTableXml, ColumnAndRowCountEdits) {
    const std::string part =
        "<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\" totalsRowCount=\"1\">"
        "<autoFilter ref=\"A1:C3\"/><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"A\"/>"
        "<tableColumn id=\"2\" name=\"B\" totalsRowFunction=\"sum\"><calculatedColumnFormula>T[[#This Row],[A]]"
        "</calculatedColumnFormula></tableColumn><tableColumn id=\"5\" name=\"C\"/></tableColumns></table>";
    auto op = [](auto v) { return TableEditOp{v}; };
    // An edit list and the full text it must give from the same part, so a change anywhere else in
    // the part would show too.
    struct Case {
        const char* name;
        std::vector<TableEditOp> edits;
        std::string want;
    };
    // The pieces most results share: the root tag, the filter and column B. For an edit of the
    // root tag, the part after the head must come back as it was.
    const std::string head = "<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\" totalsRowCount=\"1\">";
    const std::string filter = "<autoFilter ref=\"A1:C3\"/>";
    const std::string b = "<tableColumn id=\"2\" name=\"B\" totalsRowFunction=\"sum\"><calculatedColumnFormula>"
                          "T[[#This Row],[A]]</calculatedColumnFormula></tableColumn>";
    // The inserted column goes before index 1 and takes id 6, one above the highest, 5. A changed
    // attribute is taken out and added last, hence name after totalsRowFunction. An index past the
    // end, or a formula for a column without one, changes nothing. Control characters become
    // _x0007_ and _x000A_, and a literal _x0041_ has its underscore escaped as _x005F_. A header
    // row count of 0 also removes the filter.
    const Case cases[] = {
        {"insert at a place", {op(TableEditOp::AddColumn{"Column1", 1})},
         head + filter + "<tableColumns count=\"4\"><tableColumn id=\"1\" name=\"A\"/><tableColumn id=\"6\" "
                         "name=\"Column1\"/>" + b + "<tableColumn id=\"5\" name=\"C\"/></tableColumns></table>"},
        {"rename in place", {op(TableEditOp::SetColumnName{1, "B & b"})},
         head + filter + "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"A\"/><tableColumn id=\"2\" "
                         "totalsRowFunction=\"sum\" name=\"B &amp; b\"><calculatedColumnFormula>T[[#This Row],[A]]"
                         "</calculatedColumnFormula></tableColumn><tableColumn id=\"5\" name=\"C\"/></tableColumns></table>"},
        {"rename past the last", {op(TableEditOp::SetColumnName{3, "X"})}, part},
        {"names XML cannot hold as they are", {op(TableEditOp::SetColumnName{0, "a\x07" "b\nc_x0041_"})},
         head + filter + "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"a_x0007_b_x000A_c_x005F_x0041_\"/>" +
             b + "<tableColumn id=\"5\" name=\"C\"/></tableColumns></table>"},
        {"calculated formula", {op(TableEditOp::SetColumnFormula{1, "T[[#This Row],[A & a]]"})},
         head + filter + "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"A\"/><tableColumn id=\"2\" "
                         "name=\"B\" totalsRowFunction=\"sum\"><calculatedColumnFormula>T[[#This Row],[A &amp; a]]"
                         "</calculatedColumnFormula></tableColumn><tableColumn id=\"5\" name=\"C\"/></tableColumns></table>"},
        {"no calculated formula to set", {op(TableEditOp::SetColumnFormula{0, "x"})}, part},
        {"no header row", {op(TableEditOp::SetHeaderRowCount{0})},
         "<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\" totalsRowCount=\"1\" "
         "headerRowCount=\"0\"><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"A\"/>" + b +
             "<tableColumn id=\"5\" name=\"C\"/></tableColumns></table>"},
        {"id", {op(TableEditOp::SetId{12})},
         "<table xmlns=\"ns\" name=\"T\" displayName=\"T\" ref=\"A1:C4\" totalsRowCount=\"1\" id=\"12\">" +
             part.substr(head.size())},
        {"no totals row", {op(TableEditOp::SetTotalsRowCount{0})},
         "<table xmlns=\"ns\" id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C4\" totalsRowCount=\"0\">" +
             part.substr(head.size())},
    };
    // Each case starts from the unedited part, so their order does not matter.
    for (const Case& c : cases) EXPECT_EQ(apply_table_edits(part, c.edits), c.want) << c.name;

    // A new table without a header row has no filter; one with a totals row
    // filters above it.
    TableDef t;
    t.name = t.display_name = "T";
    t.ref = {1, 1, 4, 1};
    t.columns = {{{}, "A", {}, {}, {}, {}}};
    t.totals_row_count = 1;
    // The table is A1:A4 and its last row is the totals row, so the filter ends at row 3.
    EXPECT_NE(render_table_xml(t, 1).find("headerRowCount=\"1\" totalsRowCount=\"1\" totalsRowShown=\"0\">"
                                          "<autoFilter ref=\"A1:A3\"/>"),
              std::string::npos);
    t.header_row_count = 0;
    EXPECT_EQ(render_table_xml(t, 1).find("autoFilter"), std::string::npos);
    // Escaped names read back as they were.
    t.columns[0].name = "two\nlines\x01";
    // The newline and the control character go out in the escaped form and are turned back on
    // reading.
    EXPECT_EQ(parse_table_xml(render_table_xml(t, 1))->columns[0].name, "two\nlines\x01");
}

TEST(ReaderAutofilterXml, ReadCriteria) {
    // Wraps the criteria in a filterColumn, by default for column 2; a test of the column's own
    // attributes passes its own head.
    auto col = [](const std::string& inner, const std::string& head = "colId=\"2\"") {
        return parse_filter_column_xml("<filterColumn " + head + ">" + inner + "</filterColumn>");
    };
    // The third filter has no value and is dropped, and the text built from the result below has
    // just the two.
    auto values = col("<filters><filter val=\"a &amp; b\"/><filter val=\"c\"/><filter/></filters>");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->col_id, 2u);
    EXPECT_EQ(values->criteria.criteria, (decltype(values->criteria.criteria){FilterCriteria::Values{{"a & b", "c"}}}));
    EXPECT_EQ(build_filter_column_xml(*values),
              "<filterColumn colId=\"2\"><filters><filter val=\"a &amp; b\"/><filter val=\"c\"/></filters>"
              "</filterColumn>");

    // The blank flag wins: the listed value x does not make this a value list.
    EXPECT_TRUE(std::holds_alternative<FilterCriteria::Blank>(
        col("<filters blank=\"1\"><filter val=\"x\"/></filters>")->criteria.criteria));
    // A lone customFilter without its container is read too. A missing operator means equal, and
    // with no second condition the two are taken as joined by and.
    auto bare = std::get<FilterCriteria::Custom>(col("<customFilter val=\"5\"/>")->criteria.criteria);
    EXPECT_EQ(bare.operator_, "equal");
    EXPECT_EQ(bare.value, "5");
    EXPECT_FALSE(bare.operator2);
    EXPECT_TRUE(bare.and_);
    // Without the and attribute the two conditions are alternatives. Only two can be held, so the
    // third is ignored.
    auto three = std::get<FilterCriteria::Custom>(
        col("<customFilters><customFilter operator=\"greaterThan\" val=\"1\"/><customFilter operator=\"lessThan\" "
            "val=\"9\"/><customFilter val=\"x\"/></customFilters>")
            ->criteria.criteria);
    EXPECT_FALSE(three.and_);
    EXPECT_EQ(three.operator2, "lessThan");
    EXPECT_EQ(three.value2, "9");
    // A value that is no number reads as 0, and the missing attributes give the top items, counted
    // and not as a percentage.
    auto top = std::get<FilterCriteria::Top10>(col("<top10 val=\"abc\"/>")->criteria.criteria);
    EXPECT_TRUE(top.top);
    EXPECT_FALSE(top.percent);
    EXPECT_EQ(top.val, 0.0);
    // The year may be negative, but a month of -1 is treated as absent.
    auto dg = std::get<FilterCriteria::DateGroup>(
        col("<filters><dateGroupItem year=\"-5\" month=\"-1\" dateTimeGrouping=\"year\"/></filters>")
            ->criteria.criteria);
    ASSERT_EQ(dg.items.size(), 1u);
    EXPECT_EQ(dg.items[0].year, -5);
    EXPECT_FALSE(dg.items[0].month);

    // A leading plus sign is accepted in colId. The two button flags written as words leave the
    // defaults in place: button shown, not hidden.
    auto flags =
        col("<filters><filter val=\"a\"/></filters>", "colId=\"+1\" hiddenButton=\"true\" showButton=\"false\"");
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->col_id, 1u);
    EXPECT_FALSE(flags->hidden_button);
    EXPECT_TRUE(flags->show_button);
    // Icon, colour and dynamic filters are kept as read, not evaluated.
    for (const char* kind : {"<dynamicFilter type=\"today\"/>", "<iconFilter iconSet=\"3Arrows\" iconId=\"0\"/>",
                             "<colorFilter dxfId=\"1\"/>"}) {
        auto other = col(kind);
        ASSERT_TRUE(other) << kind;
        EXPECT_TRUE(std::holds_alternative<FilterCriteria::Other>(other->criteria.criteria)) << kind;
        // The whole element is kept as text, so that it can be written back without its meaning
        // being known.
        EXPECT_EQ(other->raw_xml, std::string("<filterColumn colId=\"2\">") + kind + "</filterColumn>");
    }
    // No criteria, or a colId that is no number, gives no column at all.
    EXPECT_FALSE(col("<filters/>"));
    EXPECT_FALSE(col("<filters><filter val=\"a\"/></filters>", "colId=\"x\""));

    // As for tables, the ref must be a range; a single cell gives no filter.
    EXPECT_FALSE(xlsx_autofilter("<worksheet><autoFilter ref=\"A1\"/></worksheet>"));
    auto af = xlsx_autofilter("<worksheet><autoFilter ref=\"A1:C9\"><filterColumn colId=\"0\"><filters>"
                              "<filter val=\"1\"/></filters></filterColumn><filterColumn colId=\"1\"><iconFilter/>"
                              "</filterColumn></autoFilter></worksheet>");
    ASSERT_TRUE(af);
    EXPECT_EQ(af->ref, (Rect{1, 1, 9, 3}));
    // The icon filter counts as a column although it is not evaluated.
    EXPECT_EQ(af->columns.size(), 2u);
}

TEST(ReaderAutofilterXml, Build) {
    FilterColumn c;
    c.col_id = 0;
    // Both button attributes differ from their defaults here, so both are written; they vanish
    // from the output once they are set back further down.
    c.hidden_button = true;
    c.show_button = false;
    struct Case {
        FilterCriteria::Top10 top;
        // The two flags and the value are all written out, numbers in their shortest form: 10 and
        // 0.5.
        const char* xml;
    } tops[] = {{{true, false, 10}, "<top10 top=\"1\" percent=\"0\" val=\"10\"/>"},
                {{false, true, 0.5}, "<top10 top=\"0\" percent=\"1\" val=\"0.5\"/>"}};
    for (const Case& t : tops) {
        c.criteria.criteria = t.top;
        EXPECT_EQ(build_filter_column_xml(c),
                  std::string("<filterColumn colId=\"0\" hiddenButton=\"1\" showButton=\"0\">") + t.xml +
                      "</filterColumn>");
    }
    c.hidden_button = false;
    c.show_button = true;
    // A second operator without a second value is no complete condition, so only the first is
    // written.
    c.criteria.criteria = FilterCriteria::Custom{"greaterThan", "1", std::string("lessThan"), std::nullopt, true};
    EXPECT_EQ(build_filter_column_xml(c),
              "<filterColumn colId=\"0\"><customFilters and=\"1\"><customFilter operator=\"greaterThan\" val=\"1\"/>"
              "</customFilters></filterColumn>");
    // Only the date parts that are set are written: the month is missing here, and no attribute
    // stands in for it.
    DateGroupItem item;
    item.year = 2024;
    item.day = 3;
    item.grouping = "day";
    c.criteria.criteria = FilterCriteria::DateGroup{{item}};
    EXPECT_EQ(build_filter_column_xml(c),
              "<filterColumn colId=\"0\"><filters calendarType=\"gregorian\"><dateGroupItem year=\"2024\" day=\"3\" "
              "dateTimeGrouping=\"day\"/></filters></filterColumn>");
    // An empty value list still gives an open and a closed filters element.
    c.criteria.criteria = FilterCriteria::Values{};
    EXPECT_EQ(build_filter_column_xml(c), "<filterColumn colId=\"0\"><filters></filters></filterColumn>");

    // With no columns to hold, the old content goes and the tag closes itself. Other attributes
    // are kept, and the ref is rewritten in last place.
    EXPECT_EQ(rebuild_autofilter_container(
                  "<autoFilter ref=\"A1:C9\" xr:uid=\"{X}\"><filterColumn colId=\"0\">...</filterColumn></autoFilter>",
                  "A1:D9", ""),
              "<autoFilter xr:uid=\"{X}\" ref=\"A1:D9\"/>");
    // A prefixed container is not carried over: a new one without prefix is written, holding only
    // the ref and the given content.
    EXPECT_EQ(rebuild_autofilter_container("<x:autoFilter ref=\"A1:B2\" a=\"1\"/>", "A1:B2", "<c/>"),
              "<autoFilter ref=\"A1:B2\"><c/></autoFilter>");

    // Read columns come back as read; a moved one gets only its colId rewritten.
    AutoFilterDef def;
    // One cell only, yet written with both corners as A1:A1, the form the reader requires.
    def.ref = {1, 1, 1, 1};
    FilterColumn kept;
    kept.raw_xml = "<filterColumn colId=\"0\"><dynamicFilter/></filterColumn>";
    FilterColumn moved;
    moved.raw_xml = "<filterColumn  colId=\"1\" showButton=\"0\"><filters blank=\"1\"/></filterColumn>";
    moved.col_id = 3;
    // The flag is what causes the rewrite. Only colId is taken out and put last, now 3; showButton
    // and the criteria stay as they were read.
    moved.col_id_changed = true;
    def.columns = {kept, moved};
    EXPECT_EQ(autofilter_xml(def, std::nullopt),
              "<autoFilter ref=\"A1:A1\"><filterColumn colId=\"0\"><dynamicFilter/></filterColumn>"
              "<filterColumn showButton=\"0\" colId=\"3\"><filters blank=\"1\"/></filterColumn></autoFilter>");
}

TEST(ReaderValidationXml, ReadBuildRebuild) {
    auto rules = xlsx_data_validations(
        "<worksheet><dataValidations count=\"3\"><dataValidation type=\"list\" allowBlank=\"1\" sqref=\"A1:A5 C3\">"
        "<formula1>\"Yes,No\"</formula1></dataValidation><dataValidation allowBlank=\"True\" sqref=\"A1 x C3:D4\" "
        "prompt=\"a &lt; b\"/></dataValidations></worksheet>");
    // Two rules are there, although the count says 3; the elements are what counts.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].validation_type, "list");
    EXPECT_TRUE(rules[0].allow_blank);
    // Ranges are split at spaces, and a single cell becomes a Rect with equal corners: C3 is {3,
    // 3, 3, 3}.
    EXPECT_EQ(rules[0].sqref, (std::vector<Rect>{{1, 1, 5, 1}, {3, 3, 3, 3}}));
    EXPECT_EQ(rules[0].formula1, "\"Yes,No\"");
    EXPECT_FALSE(rules[0].operator_);
    // A rule without a type reads as none, and allowBlank "True" does not count as set, unlike the
    // "1" of the first rule.
    EXPECT_EQ(rules[1].validation_type, "none");
    EXPECT_FALSE(rules[1].allow_blank);
    // The token x is no range and is skipped; the ranges around it are kept.
    EXPECT_EQ(rules[1].sqref, (std::vector<Rect>{{1, 1, 1, 1}, {3, 3, 4, 4}}));
    EXPECT_EQ(rules[1].prompt, "a < b");
    // The raw text keeps all of it, even the bad token and the escapes, for writing an untouched
    // rule back.
    EXPECT_EQ(rules[1].raw_xml, "<dataValidation allowBlank=\"True\" sqref=\"A1 x C3:D4\" prompt=\"a &lt; b\"/>");

    DataValidationRule r;
    r.validation_type = "whole";
    r.operator_ = "between";
    r.allow_blank = true;
    r.formula1 = "1";
    r.formula2 = "10";
    // The ranges come from the second argument and not from the rule, whose sqref is empty here:
    // {2, 2, 9, 2} gives B2:B9.
    EXPECT_EQ(build_data_validation_span(r, {{2, 2, 9, 2}}),
              "<dataValidation type=\"whole\" operator=\"between\" allowBlank=\"1\" sqref=\"B2:B9\">"
              "<formula1>1</formula1><formula2>10</formula2></dataValidation>");
    DataValidationRule single;
    single.error = "no & way";
    // A rule without formulas closes itself, and fields that are not set write no attribute.
    EXPECT_EQ(build_data_validation_span(single, {{4, 4, 4, 4}}),
              "<dataValidation type=\"none\" error=\"no &amp; way\" sqref=\"D4\"/>");

    DataValidationRule kept = rules[0];
    // The old start tag gives only its attributes: xr:uid stays, while the count is taken afresh
    // from the rules, 1 in place of 2.
    EXPECT_EQ(data_validations_xml({kept}, "<dataValidations count=\"2\" xr:uid=\"{X}\"><dataValidation/>"),
              "<dataValidations xr:uid=\"{X}\" count=\"1\">" + kept.raw_xml + "</dataValidations>");
    DataValidationRule moved = rules[1];
    moved.sqref = {{2, 1, 2, 1}};
    // Without this flag the raw text would be written with its old ranges. With it only sqref is
    // replaced and moved to the end, and the rest stays as read.
    moved.sqref_changed = true;
    EXPECT_EQ(*data_validations_xml({moved}, std::nullopt),
              "<dataValidations count=\"1\"><dataValidation allowBlank=\"True\" prompt=\"a &lt; b\" sqref=\"A2\"/>"
              "</dataValidations>");
    // With no rules and no old list there is no element, not an empty one.
    EXPECT_FALSE(data_validations_xml({}, std::nullopt));
}

// The extension list's rules (lists drawn from other sheets): read with their
// ranges after the main list's, kept in their own list at save.
TEST(ReaderValidationXml, ExtensionListRules) {
    // In this form the ranges are a child element and not an attribute, and the formula sits
    // inside xm:f with a line break before it.
    const std::string ext_rule =
        "<x14:dataValidation type=\"list\" allowBlank=\"1\"><x14:formula1>\n<xm:f>Lists!$A$1:$A$3</xm:f>"
        "</x14:formula1><xm:sqref>A2:A5 C1</xm:sqref></x14:dataValidation>";
    // A neighbour in the same list with nothing to do with validation; every case below that has
    // it must keep it whole.
    const std::string other_ext = "<ext uri=\"{78C0}\"><x14:conditionalFormattings/></ext>";
    const std::string list = "<extLst><ext uri=\"{CCE6}\"><x14:dataValidations count=\"1\">" + ext_rule +
                             "</x14:dataValidations></ext>" + other_ext + "</extLst>";
    // A cell rule's own extension list comes first and is no sheet's list.
    auto rules = xlsx_data_validations(
        "<worksheet><conditionalFormatting><cfRule><extLst><ext><x14:dataValidations><x14:dataValidation/>"
        "</x14:dataValidations></ext></extLst></cfRule></conditionalFormatting><dataValidations count=\"1\">"
        "<dataValidation type=\"list\" sqref=\"D2\"><formula1>\"a\"</formula1></dataValidation></dataValidations>" +
        list + "</worksheet>");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_FALSE(rules[0].ext_index);
    // The rule's place within the extension list. An empty index marks a rule of the main list.
    EXPECT_EQ(rules[1].ext_index, 0u);
    EXPECT_EQ(rules[1].sqref, (std::vector<Rect>{{2, 1, 5, 1}, {1, 3, 1, 3}}));
    // Just the text of xm:f, without the line break that surrounds it in the raw rule.
    EXPECT_EQ(rules[1].formula1, "Lists!$A$1:$A$3");
    EXPECT_EQ(rules[1].raw_xml, ext_rule);
    // The main list never takes them.
    EXPECT_EQ(*data_validations_xml(rules, std::nullopt),
              "<dataValidations count=\"1\">" + rules[0].raw_xml + "</dataValidations>");

    DataValidationRule moved = rules[1];
    moved.sqref = {{3, 1, 6, 1}};
    moved.sqref_changed = true;
    // Has the changed ranges of the moved rule, but an index that matches no rule in any list.
    DataValidationRule made = moved;
    made.ext_index = 7;  // a copied sheet's rule: no list holds it yet
    const std::string x14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
    const std::string xm = "http://schemas.microsoft.com/office/excel/2006/main";
    // Only the text of the ranges differs from the original rule; even the line break in the
    // formula is kept.
    const std::string moved_rule =
        "<x14:dataValidation type=\"list\" allowBlank=\"1\"><x14:formula1>\n<xm:f>Lists!$A$1:$A$3</xm:f>"
        "</x14:formula1><xm:sqref>A3:A6</xm:sqref></x14:dataValidation>";
    // The list as loaded, if any, the sheet's rules at save, and the list to write, if any.
    struct Case {
        const char* what;
        std::optional<std::string> list;
        std::vector<DataValidationRule> rules;
        std::optional<std::string> out;
    };
    // An index that is no longer among the rules means its rule was removed; an extension left
    // without rules goes, and an extLst left empty goes with it. rules[0] belongs to the main list
    // and never appears here. A list made from nothing declares the x14 and xm prefixes itself, so
    // it does not depend on the sheet's root declaring them.
    const std::vector<Case> cases = {
        {"as read: byte for byte", list, {rules[0], rules[1]}, list},
        {"removed: its ext goes, the others stay", list, {rules[0]}, "<extLst>" + other_ext + "</extLst>"},
        {"removed from a list holding nothing else", "<extLst><ext><x14:dataValidations>" + ext_rule +
                                                          "</x14:dataValidations></ext></extLst>",
         {}, std::nullopt},
        {"moved: its ranges rewritten", list, {moved},
         "<extLst><ext uri=\"{CCE6}\"><x14:dataValidations count=\"1\">" + moved_rule + "</x14:dataValidations></ext>" +
             other_ext + "</extLst>"},
        {"no list: one made", std::nullopt, {made},
         "<extLst><ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" xmlns:x14=\"" + x14 +
             "\"><x14:dataValidations count=\"1\" xmlns:xm=\"" + xm + "\">" + moved_rule +
             "</x14:dataValidations></ext></extLst>"},
        {"no rules, no list", std::nullopt, {rules[0]}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The view points into the case's own string, which outlives the call.
        std::optional<std::string_view> in;
        if (c.list) in = *c.list;
        EXPECT_EQ(ext_list_with_validations(in, c.rules), c.out) << c.what;
    }
}

TEST(ReaderStyles, Tables) {
    // The pitfalls are deliberate: a cellXfs count of 9 for four records, a numFmt among the dxfs,
    // and two cell styles with one name.
    const std::string sheet =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/>"
        "<numFmt numFmtId=\"14\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
        "<fonts count=\"1\" x14ac:knownFonts=\"1\"><font><sz val=\"11\"/></font></fonts>"
        "<borders><border/></borders><cellStyleXfs><xf numFmtId=\"3\"/></cellStyleXfs>"
        "<cellXfs count=\"9\"><xf numFmtId=\"164\"/><xf numFmtId=\"-1\"/><xf/><xf numFmtId=\"14\"></xf></cellXfs>"
        "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/><cellStyle name=\"Good\"/>"
        "<cellStyle name=\"Good\" xfId=\"3\"/></cellStyles>"
        "<dxfs><dxf><numFmt numFmtId=\"164\" formatCode=\"later\"/></dxf></dxfs></styleSheet>";
    XlsxStyles s = xlsx_styles(sheet);
    // One entry for each cellXfs record, even when its id is missing or negative, because a cell's
    // style number is an index into this list. The id 3 of cellStyleXfs must not get in.
    EXPECT_EQ(s.xf_num_fmt_ids, (std::vector<std::optional<uint32_t>>{164u, std::nullopt, std::nullopt, 14u}));
    // A numFmt is taken wherever it stands, and the last one for an id wins: the dxfs turn 164
    // from 0.0"x" into "later".
    EXPECT_EQ(s.custom_num_fmts, (std::map<uint32_t, std::string>{{14, "yyyy-mm-dd"}, {164, "later"}}));
    EXPECT_EQ(xlsx_styles("<numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/>").custom_num_fmts.at(164),
              "0.0\"x\"");

    const std::map<uint32_t, std::string> none;
    // The workbook's own definition of an id goes before the built-in one, as the next check shows
    // for 14.
    EXPECT_EQ(resolve_number_format(14, none), "m/d/yyyy");
    EXPECT_EQ(resolve_number_format(14, s.custom_num_fmts), "yyyy-mm-dd");
    EXPECT_EQ(resolve_number_format(42, none), "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)");
    EXPECT_EQ(resolve_number_format(13, none), "# ?\?/?\?");
    // These ids have no format to give: 0, two from gaps in the built-in table, and 50 past its
    // end.
    for (uint32_t id : {0u, 23u, 36u, 50u}) EXPECT_FALSE(resolve_number_format(id, none)) << id;
    EXPECT_EQ(BUILTIN_NUMBER_FORMATS.size(), 36u);

    EXPECT_EQ(named_style_xf_id(sheet, "Normal"), 0u);
    // Style names are matched exactly, including case.
    EXPECT_EQ(named_style_xf_id(sheet, "normal"), std::nullopt);
    // The first Good has no xfId and is passed over for the second.
    EXPECT_EQ(named_style_xf_id(sheet, "Good"), 3u);

    StyleTables t = extract_style_tables(sheet);
    EXPECT_EQ(t.fonts, (std::vector<std::string>{"<font><sz val=\"11\"/></font>"}));
    // The sheet has no fills element, so the table holds the one default record and is not left
    // empty.
    EXPECT_EQ(t.fills, (std::vector<std::string>{std::string(DEFAULT_FILL_RECORD)}));
    EXPECT_EQ(t.borders, (std::vector<std::string>{"<border/>"}));
    EXPECT_EQ(t.cell_xfs.size(), 4u);

    t.fonts.push_back("<font/>");
    std::string out = reserialize_style_tables(sheet, t.fonts, t.fills, t.borders, t.cell_xfs);
    // The lists are written with their true counts and without the other attributes of the old
    // tags, such as knownFonts. The fills, which the sheet lacked, are put between fonts and
    // borders.
    EXPECT_NE(out.find("<fonts count=\"2\"><font><sz val=\"11\"/></font><font/></fonts>"
                       "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
                       "<borders count=\"1\">"),
              std::string::npos)
        << out;
    // The count of 9 is corrected to the four records there are.
    EXPECT_NE(out.find("<cellXfs count=\"4\"><xf numFmtId=\"164\"/>"), std::string::npos);

    // A style sheet without cellXfs gets the element just before its end tag.
    EXPECT_EQ(reserialize_cell_xfs("<styleSheet><cellStyles/></styleSheet>", {"<xf/>"}),
              "<styleSheet><cellStyles/><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>");
    // Without a styleSheet element there is no place to insert, so the text comes back as it was.
    EXPECT_EQ(reserialize_cell_xfs("<other/>", {"<xf/>"}), "<other/>");
}

TEST(ReaderPivotXml, LayoutWithItsCacheFieldNames) {
    using formula::PivotLine;
    // The order is what matters: pivot fields have no name of their own in most cases and refer to
    // these by position, from 0.
    const std::vector<std::string> cache = pivot_cache_field_names(
        "<pivotCacheDefinition><cacheSource type=\"worksheet\"/><cacheFields count=\"3\">"
        "<cacheField name=\"Category\"><sharedItems/></cacheField><cacheField name=\"Re &amp; gion\"/>"
        "<cacheField name=\"Score\"/></cacheFields></pivotCacheDefinition>");
    EXPECT_EQ(cache, (std::vector<std::string>{"Category", "Re & gion", "Score"}));

    // Again with a prefix on every element. The fields refer to the cache by number, which is why
    // its names are read first and passed in.
    auto p = parse_pivot_table_xml(
        "<x:pivotTableDefinition xmlns:x=\"ns\"><x:location ref=\"B3:E9\" firstHeaderRow=\"1\" firstDataRow=\"2\" "
        "firstDataCol=\"1\"/><x:pivotFields><x:pivotField axis=\"axisRow\"><x:items><x:item x=\"0\"/></x:items>"
        "</x:pivotField><x:pivotField name=\"Area\" axis=\"axisCol\"/><x:pivotField dataField=\"1\"/></x:pivotFields>"
        "<x:rowFields count=\"1\"><x:field x=\"0\"/></x:rowFields><x:rowItems><x:i><x:x/></x:i>"
        "<x:i r=\"1\" t=\"default\"><x:x v=\"1\"/></x:i><x:i t=\"blank\"/><x:i t=\"grand\" i=\"1\"><x:x/></x:i>"
        "</x:rowItems><x:colFields><x:field x=\"1\"/><x:field x=\"-2\"/></x:colFields><x:colItems><x:i/>"
        "</x:colItems><x:dataFields><x:dataField name=\"Sum of Score\" fld=\"2\"/><x:dataField fld=\"2\"/>"
        "</x:dataFields></x:pivotTableDefinition>",
        cache);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->location, (Rect{3, 2, 9, 5}));
    EXPECT_EQ(std::make_tuple(p->first_header_row, p->first_data_row, p->first_data_col), std::make_tuple(1u, 2u, 1u));
    // A pivot field's own name stands before its cache name; -2 is the data fields' field.
    EXPECT_EQ(p->row_fields, (std::vector<std::optional<std::string>>{"Category"}));
    // Field 1 is called Re & gion in the cache but Area in the pivot table, and Area is used. The
    // data fields' place holds no name.
    EXPECT_EQ(p->col_fields, (std::vector<std::optional<std::string>>{"Area", std::nullopt}));
    // A data field without a name gives an empty text, so the list keeps one entry for each data
    // field.
    EXPECT_EQ(p->data_fields, (std::vector<std::string>{"Sum of Score", ""}));
    // After the kind come r, the number of x elements, and i. The second row item has r="1" and
    // one x, hence 1, 1, 0; the grand total has i="1", hence the last 1. The v on an x is not
    // kept.
    EXPECT_EQ(p->row_lines, (std::vector<PivotLine>{{PivotLine::Kind::Data, 0, 1, 0},
                                                    {PivotLine::Kind::Subtotal, 1, 1, 0},
                                                    {PivotLine::Kind::Blank, 0, 0, 0},
                                                    {PivotLine::Kind::Grand, 0, 1, 1}}));
    // An item without children is a data line with no members of its own.
    EXPECT_EQ(p->col_lines, (std::vector<PivotLine>{{PivotLine::Kind::Data, 0, 0, 0}}));

    // No location, or a field the cache lacks: nothing.
    EXPECT_FALSE(parse_pivot_table_xml("<pivotTableDefinition/>", cache));
    // The cache holds three names, numbered 0 to 2, so field 3 is one past the end and the whole
    // table is refused.
    EXPECT_FALSE(parse_pivot_table_xml(
        "<pivotTableDefinition><location ref=\"A1:B2\"/><rowFields><field x=\"3\"/></rowFields>"
        "</pivotTableDefinition>",
        cache));
}

TEST(ReaderExternalLinkXml, WhatALinkCaches) {
    using verdamo_types::Variant;
    // One link with a case of each kind, read with a shared string table of two entries. Sheets
    // are numbered from 0; the sheetData for sheet 9 has no name to go with and adds nothing.
    const formula::ExternalBook b = parse_external_link_xml(
        "<x:externalLink xmlns:x=\"ns\"><x:externalBook r:id=\"rId1\"><x:sheetNames><x:sheetName val=\"Data\"/>"
        "<x:sheetName val=\"My &amp; Sheet\"/><x:sheetName val=\"Lost\"/><x:sheetName val=\"Never\"/></x:sheetNames>"
        "<x:definedNames><x:definedName name=\"Rate\" refersTo=\"=Data!$B$2\"/>"
        "<x:definedName name=\"Own\" refersTo=\"Data!$A$1\" sheetId=\"1\"/><x:definedName name=\"NoFormula\"/>"
        "</x:definedNames><x:sheetDataSet><x:sheetData sheetId=\"0\"><x:row r=\"1\">"
        "<x:cell r=\"A1\" t=\"str\"><x:v>Hello!</x:v></x:cell><x:cell r=\"B1\"><x:v>2.5</x:v></x:cell>"
        "<x:cell r=\"C1\" t=\"b\"><x:v>1</x:v></x:cell><x:cell r=\"D1\" t=\"e\"><x:v>#N/A</x:v></x:cell>"
        "<x:cell r=\"E1\" t=\"s\"><x:v>1</x:v></x:cell><x:cell r=\"F1\" t=\"s\"><x:v>9</x:v></x:cell>"
        "<x:cell r=\"G1\" t=\"str\"/><x:cell r=\"H1\"><x:v>x</x:v></x:cell><x:cell r=\"XFE1\"><x:v>1</x:v></x:cell>"
        "</x:row><x:row r=\"2\"><x:cell r=\"B2\"><x:v>333</x:v></x:cell></x:row></x:sheetData>"
        "<x:sheetData sheetId=\"1\"/><x:sheetData sheetId=\"2\" refreshError=\"1\"><x:row r=\"1\">"
        "<x:cell r=\"A1\"><x:v>7</x:v></x:cell></x:row></x:sheetData><x:sheetData sheetId=\"9\"/>"
        "</x:sheetDataSet></x:externalBook></x:externalLink>",
        {"zero", "one"});
    // The names decide the number of sheets, not the cached data: Never has no sheetData and is
    // still listed.
    ASSERT_EQ(b.sheets.size(), 4u);
    EXPECT_EQ(b.sheets[1].name, "My & Sheet");
    // Cached cells by their types; a cell without a value, one its type
    // cannot hold or one off the grid is not cached.
    ASSERT_TRUE(b.sheets[0].cells);
    const verdamo_types::CellMap& data = *b.sheets[0].cells;
    // A1 to E1 and B2. F1 asks for string 9 of two, G1 has no value, H1 is not a number, and
    // column XFE lies one past the last column, XFD.
    EXPECT_EQ(data.size(), 6u);
    EXPECT_EQ(data.value_at(1, 1), Variant(std::string("Hello!")));
    // A number with a fraction stays a double, while 333 below becomes an integer.
    EXPECT_EQ(data.value_at(1, 2), Variant(2.5));
    EXPECT_EQ(data.value_at(1, 3), Variant(true));
    EXPECT_EQ(data.value_at(1, 4), Variant::error(verdamo_types::ExcelError::NA));
    // The shared strings count from 0, so index 1 is the second entry.
    EXPECT_EQ(data.value_at(1, 5), Variant(std::string("one")));
    EXPECT_EQ(data.value_at(2, 2), Variant(int64_t(333)));
    EXPECT_FALSE(data.find(1, 6) || data.find(1, 7) || data.find(1, 8));
    // An empty sheetData caches a sheet of no cells; one that could not be
    // refreshed, or none at all, caches nothing.
    ASSERT_TRUE(b.sheets[1].cells);
    EXPECT_TRUE(b.sheets[1].cells->empty());
    EXPECT_FALSE(b.sheets[2].cells);
    EXPECT_FALSE(b.sheets[3].cells);
    // The name without a formula is dropped.
    ASSERT_EQ(b.names.size(), 2u);
    // A leading "=" is taken off; the second name is written without one and needs no change.
    EXPECT_EQ(b.names[0].formula, "Data!$B$2");
    EXPECT_FALSE(b.names[0].sheet);
    EXPECT_EQ(b.names[1].sheet, std::optional<uint32_t>(1));

    formula::ExternalBooks books{{b}};
    // Books are numbered from 1 and sheet names match in any case. The cells are reached by
    // pointer and not copied, so books must outlive what it returns.
    EXPECT_EQ(books.sheet(1, "DATA")->cells, &*books.books[0].sheets[0].cells);
    EXPECT_EQ(books.sheet(1, "my & sheet")->index, 1u);
    // Lost is a known sheet but has no cached cells, and so gives nothing, just like an unknown
    // name or a book number outside 1 to 1.
    EXPECT_FALSE(books.sheet(1, "Lost") || books.sheet(1, "Nope") || books.sheet(2, "Data") || books.sheet(0, "Data"));
    // An empty sheet name asks for a name of the whole workbook.
    EXPECT_EQ(*books.name_formula(1, "", "RATE"), "Data!$B$2");
    EXPECT_EQ(*books.name_formula(1, "My & Sheet", "own"), "Data!$A$1");
    // Data has no Rate of its own, so the workbook's one is found.
    EXPECT_EQ(*books.name_formula(1, "Data", "Rate"), "Data!$B$2");
    // A sheet's own name is not seen from another sheet, and an unknown sheet gives nothing even
    // for a name of the whole workbook.
    EXPECT_FALSE(books.name_formula(1, "Data", "Own") || books.name_formula(1, "Nope", "Rate"));

    // A DDE or OLE link caches no workbook.
    EXPECT_TRUE(parse_external_link_xml("<externalLink><ddeLink ddeService=\"x\"/></externalLink>", {}).sheets.empty());
    // The order must stay as written and not be sorted by id, since formulas refer to an external
    // book by its place in this list.
    EXPECT_EQ(external_reference_ids("<workbook><externalReferences><externalReference r:id=\"rId5\"/>"
                                     "<externalReference r:id=\"rId2\"/></externalReferences></workbook>"),
              (std::vector<std::string>{"rId5", "rId2"}));
}
