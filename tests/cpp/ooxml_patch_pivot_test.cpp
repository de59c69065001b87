// The pivot cache patchers by exact text, and the renumbering of workbook
// relationship ids in the elements carried into a new workbook part.
#include <functional>

#include <gtest/gtest.h>

#include "ooxml_patch/pivot_patchers.h"
#include "save/source_plan.h"

namespace {

using namespace ooxml_patch;
using verdamo_types::Result;

// Base pivot cache for the cases below, which derive both input and expected text from it with
// with(). The four fields differ on purpose: a is self-closing, b has a child element, c has its
// name in single quotes and d comes last, so a caption edit must find the right tag by index and
// keep its quotes. The with() calls search for exact pieces of this text, so a change in spacing,
// quoting or attribute order here breaks them.
const std::string CACHE =
    "<?xml version=\"1.0\"?>\n<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\">"
    "<cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:C9\" sheet=\"Data\"/></cacheSource>"
    "<cacheFields count=\"4\"><cacheField name=\"a\" numFmtId=\"0\"/><cacheField name=\"b\"><sharedItems/></cacheField>"
    "<cacheField name='c'/><cacheField name=\"d\"/></cacheFields></pivotCacheDefinition>";

// Folds success and failure into one string so that a single comparison covers both. The "!"
// prefix keeps an error message from passing as patched text, since no expected text in the table
// starts with it.
std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "!" + r.error(); }

// Replaces the first occurrence only; later matches stay, which matters when calls are nested and
// one replacement creates text the next one searches for. The text is taken by value, so CACHE
// itself is never changed.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing piece is recorded as a test failure and the text comes back unchanged; calling
    // replace with npos would throw out_of_range instead.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// An empty optional means the attribute keeps its present value: source({}, "A1:D50") changes ref
// and leaves sheet="Data" alone.
vm::PivotWorksheetSourceEdit source(std::optional<std::string> sheet, std::optional<std::string> ref) {
    return {std::move(sheet), std::move(ref), {}, std::nullopt};
}

TEST(PivotPatchers, ExactResults) {
    struct Case {
        const char* name;
        std::string part;
        std::function<Result<std::string>(const std::string&)> patch;
        std::string expected;  // "!" and the message, or the whole new text
    };
    // The key is in lower case while the parts spell the sheet "Data" or "dATA", so a match
    // requires the patcher to ignore case. The ampersand in the new name shows that the value is
    // escaped when written.
    const std::map<std::string, std::string> renames{{"data", "Sales & Co"}};
    // Must stay identical to the element inside CACHE, because with() looks it up there to swap,
    // move or remove it.
    const std::string ws = "<worksheetSource ref=\"A1:C9\" sheet=\"Data\"/>";
    // Whole texts are compared, so a patcher that disturbs anything outside its attribute fails
    // too. Two error cases look alike but differ: one has no worksheetSource at all, the other has
    // it moved behind the closing cacheSource tag, where it exists but does not count as the
    // source.
    const Case cases[] = {
        {"reference only", CACHE, [](auto& t) { return rewrite_pivot_worksheet_source(t, source({}, "A1:D50")); },
         with(CACHE, ws, "<worksheetSource ref=\"A1:D50\" sheet=\"Data\"/>")},
        {"sheet escaped", CACHE, [](auto& t) { return rewrite_pivot_worksheet_source(t, source("Q1 & Q2", {})); },
         with(CACHE, ws, "<worksheetSource ref=\"A1:C9\" sheet=\"Q1 &amp; Q2\"/>")},
        {"no worksheet source", with(CACHE, ws, "<consolidation/>"),
         [](auto& t) { return rewrite_pivot_worksheet_source(t, source("X", {})); },
         "!Pivot cache is missing <worksheetSource>"},
        {"worksheet source after the cache source", with(CACHE, ws + "</cacheSource>", "</cacheSource>" + ws),
         [](auto& t) { return rewrite_pivot_worksheet_source(t, source("X", {})); },
         "!Pivot cache is missing worksheet-backed source"},
        {"no sheet attribute", with(CACHE, " sheet=\"Data\"", ""),
         [](auto& t) { return rewrite_pivot_worksheet_source(t, source("X", {})); },
         "!Pivot worksheetSource is missing sheet attribute"},
        {"no cache source", with(with(CACHE, "<cacheSource type=\"worksheet\">", ""), "</cacheSource>", ""),
         [](auto& t) { return rewrite_pivot_worksheet_source(t, source("X", {})); },
         "!Pivot cache is missing <cacheSource>"},
        {"refresh added", CACHE, [](auto& t) { return rewrite_pivot_cache_refresh_on_load(t, true); },
         with(CACHE, "r:id=\"rId1\">", "r:id=\"rId1\" refreshOnLoad=\"1\">")},
        {"refresh set in its own quotes", with(CACHE, "r:id=\"rId1\"", "refreshOnLoad='0'"),
         [](auto& t) { return rewrite_pivot_cache_refresh_on_load(t, true); },
         with(CACHE, "r:id=\"rId1\"", "refreshOnLoad='1'")},
        {"captions 0 and 3, the first longer", CACHE,
         [](auto& t) {
             // The later field is listed first, and the caption of field 0 grows from 1 to 27
             // characters, which moves field 3 by 26. A patcher that reused offsets from the
             // original text without allowing for that would write into the wrong place. The
             // apostrophe is expected as an entity even inside double quotes.
             return rewrite_pivot_cache_field_captions(t, {{3, "D'"}, {0, "a much longer first caption"}});
         },
         with(with(CACHE, "name=\"a\"", "name=\"a much longer first caption\""), "name=\"d\"", "name=\"D&apos;\"")},
        {"caption in single quotes", CACHE, [](auto& t) { return rewrite_pivot_cache_field_captions(t, {{2, "C"}}); },
         with(CACHE, "name='c'", "name='C'")},
        {"field out of range", CACHE, [](auto& t) { return rewrite_pivot_cache_field_captions(t, {{9, "x"}}); },
         "!Pivot cache field index 9 is out of range"},
        {"field without a name", with(CACHE, " name=\"b\"", ""),
         [](auto& t) { return rewrite_pivot_cache_field_captions(t, {{1, "x"}}); },
         "!Pivot cacheField is missing name attribute"},
        {"rename, any case", with(CACHE, "sheet=\"Data\"", "sheet=\"dATA\""),
         [&](auto& t) { return rewrite_pivot_cache_sheet_refs(t, renames); },
         with(CACHE, "sheet=\"Data\"", "sheet=\"Sales &amp; Co\"")},
        {"rename of another sheet", CACHE,
         [](auto& t) { return rewrite_pivot_cache_sheet_refs(t, {{"other", "X"}}); }, CACHE},
        // A consolidating cache names a sheet per range; one through a link
        // (r:id) names another workbook's sheet, which keeps its name.
        {"rename of consolidated ranges",
         with(CACHE, ws, "<consolidation><rangeSets count=\"3\"><rangeSet i1=\"0\" ref=\"A1:B3\" sheet=\"data\"/>"
                         "<rangeSet i1=\"1\" ref=\"A1:B3\" sheet=\"Other\"/>"
                         "<rangeSet ref=\"A1:B3\" sheet=\"Data\" r:id=\"rId2\"/></rangeSets></consolidation>"),
         [&](auto& t) { return rewrite_pivot_cache_sheet_refs(t, renames); },
         with(CACHE, ws, "<consolidation><rangeSets count=\"3\"><rangeSet i1=\"0\" ref=\"A1:B3\" sheet=\"Sales &amp; Co\"/>"
                         "<rangeSet i1=\"1\" ref=\"A1:B3\" sheet=\"Other\"/>"
                         "<rangeSet ref=\"A1:B3\" sheet=\"Data\" r:id=\"rId2\"/></rangeSets></consolidation>")},
        {"a source in another workbook", with(CACHE, "sheet=\"Data\"", "sheet=\"Data\" r:id=\"rId3\""),
         [&](auto& t) { return rewrite_pivot_cache_sheet_refs(t, renames); },
         with(CACHE, "sheet=\"Data\"", "sheet=\"Data\" r:id=\"rId3\"")},
        {"a prefixed part", "<x:pivotCacheDefinition xmlns:x=\"m\"><x:cacheSource type=\"worksheet\">"
                            "<x:worksheetSource ref=\"A1\" sheet=\"S\"/></x:cacheSource></x:pivotCacheDefinition>",
         [](auto& t) { return rewrite_pivot_worksheet_source(t, source({}, "B2")); },
         "<x:pivotCacheDefinition xmlns:x=\"m\"><x:cacheSource type=\"worksheet\">"
         "<x:worksheetSource ref=\"B2\" sheet=\"S\"/></x:cacheSource></x:pivotCacheDefinition>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.patch(c.part)), c.expected);
    }
}

// A reference is resolved in three steps: its old id gives a target through the source
// relationships, the target gives a position in the carried list, and the new id is first plus
// that position. With first 4, rId3 leads to externalLink2.xml at position 1 and becomes rId5.
TEST(ExternalReferences, RenumberedByTypeAndTarget) {
    const std::string T = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
    auto rels = [&](std::initializer_list<std::pair<const char*, const char*>> ids) {
        std::string s = "<Relationships>";
        for (auto [id, target] : ids)
            s += std::string("<Relationship Id=\"") + id + "\" Type=\"" + T + "\" Target=\"" + target + "\"/>";
        return s + "</Relationships>";
    };
    const std::string src = rels({{"rId2", "externalLinks/externalLink1.xml"}, {"rId3", "externalLinks/externalLink2.xml"}});
    const std::vector<reader::RelDecl> both = {{T, "externalLinks/externalLink1.xml"}, {T, "externalLinks/externalLink2.xml"}};
    // Same links in the other order. With first 2, rId2 leads to externalLink1.xml at position 1
    // and becomes rId3, while rId3 becomes rId2.
    const std::vector<reader::RelDecl> swapped = {both[1], both[0]};
    const std::string el = "<externalReferences><externalReference r:id=\"rId2\"/><externalReference r:id=\"rId3\"/>"
                           "</externalReferences>";
    struct Case {
        const char* name;
        std::string element;
        std::vector<reader::RelDecl> carried;
        size_t first;
        // Empty when any reference cannot be resolved: the whole element is refused rather than
        // returned half renumbered, even if its other reference has a new id.
        std::optional<std::string> expected;
    };
    // In "onto the old numbers" rId3 is replaced before rId2; the other way round, the second
    // search would hit the freshly written rId3 and give the ids in reverse. The swap cannot be
    // built from chained replacements for the same reason, so its text is spelled out.
    const Case cases[] = {
        {"from 4", el, both, 4, with(with(el, "rId2", "rId4"), "rId3", "rId5")},
        {"onto the old numbers", el, both, 3, with(with(el, "rId3", "rId4"), "rId2", "rId3")},
        {"ids that swap", el, swapped, 2,
         "<externalReferences><externalReference r:id=\"rId3\"/><externalReference r:id=\"rId2\"/>"
         "</externalReferences>"},
        {"a link not carried", el, {both[0]}, 4, std::nullopt},
        {"an unknown id", with(el, "rId3", "rId9"), both, 4, std::nullopt},
        {"another prefix", with(el, "r:id=\"rId3\"", "x:id=\"rId3\""), both, 4,
         with(with(el, "rId2", "rId4"), "r:id=\"rId3\"", "x:id=\"rId5\"")},
        {"single quotes", with(el, "r:id=\"rId3\"", "r:id='rId3'"), both, 4,
         with(with(el, "rId2", "rId4"), "r:id=\"rId3\"", "r:id='rId5'")},
        {"no references", "<externalReferences/>", both, 4, "<externalReferences/>"},
        {"nothing carried", el, {}, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals keeps a refusal apart from an unchanged element: without references
        // the element comes back as it was, even though two links are carried.
        EXPECT_EQ(save::rewrite_external_references_xml(c.element, src, c.carried, c.first), c.expected);
    }
}

}  // namespace
