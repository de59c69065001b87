// Text-level XML editing: spans, attribute reads and edits, child insertion.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/xml_span.h"

using namespace reader;

// An element is matched by its local name and returned as its raw text, prefix included:
// "autoFilter" finds <x:autoFilter .../>, while asking for "x:tableParts" finds nothing. The slice
// stops at the first live end tag without counting depth, so <a><a></a></a> gives <a><a></a>.
TEST(ReaderSpan, ExtractElements) {
    struct Case {
        const char* text;
        const char* local;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"<table><x:autoFilter ref=\"A1:B5\"/></table>", "autoFilter", "<x:autoFilter ref=\"A1:B5\"/>"},
        {"<table><autoFilter ref=\"A1:B5\"><f/></autoFilter></table>", "autoFilter",
         "<autoFilter ref=\"A1:B5\"><f/></autoFilter>"},
        {"<a><a></a></a>", "a", "<a><a></a>"},
        {"<r><b>open<b/></r>", "b", std::nullopt},  // no end tag: no later element is tried
        {"<r><x:tableParts/></r>", "x:tableParts", std::nullopt},
        {"<r><autoFilterX/></r>", "autoFilter", std::nullopt},
        {"<r/>", "missing", std::nullopt},
        // Commented-out, CDATA and PI markup is never live.
        {"<r><!-- <tableParts count=\"1\"/> --><tableParts count=\"2\"/></r>", "tableParts",
         "<tableParts count=\"2\"/>"},
        {"<r><!-- <a/> --></r>", "a", std::nullopt},
        {"<r><![CDATA[<a/>]]></r>", "a", std::nullopt},
        {"<r><?pi <a/>?></r>", "a", std::nullopt},
        {"<r><a>x<!-- </a> --></a></r>", "a", "<a>x<!-- </a> --></a>"},
        {"<r a='>' b=\"<x/>\"><x/></r>", "x", "<x/>"},
    };
    // All cases share this one check, so the input text in the message is what tells which failed.
    for (const Case& c : cases) EXPECT_EQ(extract_raw_element(c.text, c.local), c.want) << c.text;

    // Matches come in document order and do not overlap: the <c/> inside <x:c> is part of that
    // match, not a fourth result.
    EXPECT_EQ(extract_all_raw_elements("<r><c/><x:c>1<c/></x:c><!--<c/>--><c>2</c></r>", "c"),
              (std::vector<std::string>{"<c/>", "<x:c>1<c/></x:c>", "<c>2</c>"}));
    // An element with no end tag adds nothing, and the matches before it are kept.
    EXPECT_EQ(extract_all_raw_elements("<r><c/><c>open</r>", "c"), (std::vector<std::string>{"<c/>"}));
    // Only records inside the container count, so the third col, which follows </cols>, is left
    // out.
    EXPECT_EQ(extract_records("<t><cols count=\"2\"><col i=\"1\"/><col i=\"2\"></col></cols><col i=\"3\"/></t>",
                              "cols", "col"),
              (std::vector<std::string>{"<col i=\"1\"/>", "<col i=\"2\"></col>"}));
    EXPECT_TRUE(extract_records("<t/>", "cols", "col").empty());
}

TEST(ReaderSpan, RootAttributesAndAttributeReads) {
    // The declaration and comment before the root are skipped, the spaces around the attributes
    // are trimmed, and no end tag is needed.
    EXPECT_EQ(extract_root_attrs("<?xml version=\"1.0\"?><!-- c --><worksheet xmlns=\"u\" xmlns:r=\"v\" >", "worksheet"),
              "xmlns=\"u\" xmlns:r=\"v\"");
    EXPECT_EQ(extract_root_attrs("<x:worksheet a='1' />", "worksheet"), "a='1'");
    // A root without attributes and a root of another name both give nullopt, so the result does
    // not tell them apart.
    EXPECT_EQ(extract_root_attrs("<worksheet/>", "worksheet"), std::nullopt);
    EXPECT_EQ(extract_root_attrs("<workbook a='1'/>", "worksheet"), std::nullopt);

    struct Case {
        const char* value;
        uint32_t want;
    };
    // The whole value must be a decimal number that fits 32 bits, with at most one leading plus.
    // 4294967295 is the largest that reads; one more gives 0, as do a leading space and trailing
    // letters.
    for (const Case& c : {Case{"12a", 0}, Case{"-1", 0}, Case{"4294967296", 0}, Case{"+7", 7}, Case{"4294967295", 4294967295u},
                          Case{"", 0}, Case{" 7", 0}, Case{"++7", 0}}) {
        std::string span = std::string("<c id=\"") + c.value + "\"/>";
        EXPECT_EQ(span_attr_u32(span, "id"), c.want) << c.value;
    }
    // A missing attribute also reads 0, the same as a malformed one.
    EXPECT_EQ(span_attr_u32("<c/>", "id"), 0u);
    // The local name is enough here, so x:name, which comes first, answers for "name"; its entity
    // is decoded.
    EXPECT_EQ(span_attr_str("<c x:name=\"A &amp; B\" name=\"no\"/>", "name"), "A & B");
    // A prefixed name can be asked for too, and an empty value stays distinct from an absent one.
    EXPECT_EQ(span_attr_str("<c p:name=\"\"/>", "p:name"), "");
    EXPECT_EQ(span_attr_str("<c/>", "name"), std::nullopt);
    EXPECT_TRUE(root_tag_has_rid("<drawing r:id=\"rId1\"/>"));
    EXPECT_TRUE(root_tag_has_rid("<drawing id=\"1\"/>"));
    // Only the root tag is read, so the child's r:id does not count, and "rid" is not an id.
    EXPECT_FALSE(root_tag_has_rid("<drawing rid=\"1\"><x r:id='2'/></drawing>"));
}

TEST(ReaderSpan, WithAttribute) {
    struct Case {
        const char* span;
        const char* name;
        const char* value;
        const char* want;
    };
    // The old attribute is dropped and the new one goes last, with its value escaped. Dropping
    // goes by local name: setting id removes r:id. The tag is rewritten with single spaces and
    // double quotes, and a prolog or following sibling is not kept. Text without a tag comes back
    // unchanged.
    const Case cases[] = {
        {"<tableColumn  id='1' name=\"A &amp; B\" />", "name", "C<D", "<tableColumn id=\"1\" name=\"C&lt;D\"/>"},
        {"<sheet r:id=\"rId1\" name=\"S\"/>", "id", "rId9", "<sheet name=\"S\" id=\"rId9\"/>"},
        {"<table ref=\"A1:B2\" id=\"3\"><x/></table>", "ref", "A1:C9", "<table id=\"3\" ref=\"A1:C9\"><x/></table>"},
        {"<?xml version=\"1.0\"?><r a=\"1\"/><tail/>", "b", "2", "<r a=\"1\" b=\"2\"/>"},
        {"no tag here", "a", "1", "no tag here"},
    };
    for (const Case& c : cases) EXPECT_EQ(with_attr(c.span, c.name, c.value), c.want) << c.span;
}

TEST(ReaderSpan, ChildEdits) {
    const std::string table =
        "<table id=\"1\"><tableColumns count=\"1\"><tableColumn id=\"1\"/></tableColumns><extLst/></table>";
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    };
    // An ordered insert goes before the first present child that the order list puts later, else
    // before the end tag. A present child is replaced where it stands, and nullopt removes it. A
    // self-closing parent is opened to take the child, but its count attribute stays as it was.
    const std::vector<Case> cases = {
        {"ordered: before a later sibling",
         with_ordered_child(table, "autoFilter", TABLE_CHILD_ORDER, std::string("<autoFilter ref=\"A1:A2\"/>")),
         "<table id=\"1\"><autoFilter ref=\"A1:A2\"/><tableColumns count=\"1\"><tableColumn id=\"1\"/></tableColumns>"
         "<extLst/></table>"},
        {"ordered: last when no later sibling",
         with_ordered_child(table, "tableStyleInfo", TABLE_CHILD_ORDER, std::string("<tableStyleInfo/>")),
         "<table id=\"1\"><tableColumns count=\"1\"><tableColumn id=\"1\"/></tableColumns><extLst/><tableStyleInfo/>"
         "</table>"},
        {"ordered: replaces a present child",
         with_ordered_child("<xf><alignment a=\"1\"/></xf>", "alignment", XF_CHILD_ORDER,
                            std::string("<alignment b=\"2\"/>")),
         "<xf><alignment b=\"2\"/></xf>"},
        {"ordered: unknown name goes last",
         with_ordered_child("<border><left/></border>", "start", BORDER_CHILD_ORDER, std::string("<start/>")),
         "<border><left/><start/></border>"},
        {"replace", with_child("<p><c>1</c><d/></p>", "c", std::string("<c>2</c>")), "<p><c>2</c><d/></p>"},
        {"remove", with_child("<p><c>1</c><d/></p>", "c", std::nullopt), "<p><d/></p>"},
        {"remove absent", with_child("<p><d/></p>", "c", std::nullopt), "<p><d/></p>"},
        {"insert into a self-closing parent", with_child("<dataValidations count=\"0\"/>", "dataValidation",
                                                         std::string("<dataValidation/>")),
         "<dataValidations count=\"0\"><dataValidation/></dataValidations>"},
        {"the live child, not a commented copy",
         with_child("<p><!-- <c>1</c> --><c>1</c></p>", "c", std::string("<c>2</c>")),
         "<p><!-- <c>1</c> --><c>2</c></p>"},
        {"insert before the live end tag",
         insert_before_close("<p><x/><!-- </p> --></p>", "<y/>"), "<p><x/><!-- </p> --><y/></p>"},
        {"insert, no end tag", insert_before_close("<p><x/>", "<y/>"), "<p><x/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ReaderSpan, RelationshipPrefixBinding) {
    const std::string ns(RELATIONSHIPS_NS);
    EXPECT_EQ(ensure_r_prefix_bound("xmlns=\"m\" xmlns:r=\"" + ns + "\""), "xmlns=\"m\" xmlns:r=\"" + ns + "\"");
    // A prefix already bound to another namespace cannot be bound again in the same tag, so the
    // result is nullopt.
    EXPECT_EQ(ensure_r_prefix_bound("xmlns=\"m\" xmlns:r=\"urn:other\""), std::nullopt);
    EXPECT_EQ(ensure_r_prefix_bound("xmlns=\"m\""), "xmlns=\"m\" xmlns:r=\"" + ns + "\"");
}

TEST(ReaderSpan, OpenTagScan) {
    // Nothing before <x:d is a live open tag, and the quoted "/>" and '>' must not end it.
    std::string text = "<!-- <a/> --><?p <b/>?></c><x:d e=\"/>\" f='>'/>";
    auto tag = find_next_open_tag(text, 0);
    // The checks below dereference the tag, so the test stops here if none was found.
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->name, "x:d");
    // The attribute text runs from the end of the name up to the final '>', so it keeps the
    // leading space and the slash.
    EXPECT_EQ(tag->attr_text(text), " e=\"/>\" f='>'/");
    EXPECT_TRUE(tag->self_closing(text));
    EXPECT_EQ(tag->close, text.size() - 1);
    // Scanning from just past the tag's '<' finds no other tag.
    EXPECT_FALSE(find_next_open_tag(text, tag->start + 1).has_value());
    // An unclosed quote hides the '>', so the tag never ends and is not reported; an unclosed
    // comment likewise hides all that follows it.
    EXPECT_FALSE(find_next_open_tag("<a b='unclosed>", 0).has_value());
    EXPECT_FALSE(find_next_open_tag("<!-- <a/>", 0).has_value());
}
