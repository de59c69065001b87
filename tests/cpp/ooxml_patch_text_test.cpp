// The text routines the part patchers share: finding one element, its start
// tag and an attribute value, replacing a value between its own quotes, the
// n-th chart series, and searches confined to an element's direct children.
#include <gtest/gtest.h>

#include "ooxml_patch/text_patch.h"

namespace {

using namespace ooxml_patch;

// The value of `name` in the start tag at `at`, replaced with `with`; or the fault.
std::string set_value(std::string_view text, size_t at, std::string_view name, std::string_view with) {
    auto tag = start_tag_at(text, at);
    if (!tag) return "unterminated";
    auto v = attr_value(text, *tag, name);
    if (auto* fault = std::get_if<AttrFault>(&v)) return *fault == AttrFault::Missing ? "missing" : "malformed";
    return replace_span(text, std::get<Span>(v), with);
}

TEST(PatchText, SingleElementNeedsABoundary) {
    const struct {
        const char* text;
        std::optional<size_t> at;
    } cases[] = {
        {"<c:chart><c:title>", 9},
        {"<c:title\tx=\"1\">", 0},
        {"<c:title\n/>", 0},
        {"<c:title\f>", 0},
        {"<c:titleX/><c:title>", std::nullopt},  // only the first occurrence counts
        {"<c:title/>", std::nullopt},            // '/' is not a boundary
        {"ab<c:title", std::nullopt},            // the text ends after the name
        {"<a:title>", std::nullopt},             // another prefix is another element
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_single_element(c.text, "<c:title"), c.at);
    }
}

TEST(PatchText, StartTagsAndAttributeValues) {
    const struct {
        const char* text;
        const char* name;
        std::string expected;
    } cases[] = {
        {"<c:x val=\"1\"/>", "val", "<c:x val=\"5\"/>"},
        {"<c:x val='1' />", "val", "<c:x val='5' />"},  // single quotes stay
        {"<c:x xval=\"1\" val=\"2\">", "val", "<c:x xval=\"1\" val=\"5\">"},
        {"<c:x c:val=\"1\" val=\"2\">", "val", "<c:x c:val=\"1\" val=\"5\">"},
        {"<c:x a=\"x>y\" val = \"2\">tail", "val", "<c:x a=\"x>y\" val = \"5\">tail"},
        {"<c:x a='val=\"9\"' val=\"2\">", "val", "<c:x a='val=\"9\"' val=\"5\">"},
        {"<c:x a=\"1\">", "val", "missing"},
        {"<c:x val=1>", "val", "malformed"},
        {"<c:x a=1 val=\"2\">", "val", "malformed"},
        {"<c:x val=\"1>", "val", "unterminated"},
        {"<c:x val=\"1\"", "val", "unterminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(set_value(c.text, 0, c.name, "5"), c.expected);
    }
    // The start tag is the one at the position asked for.
    EXPECT_FALSE(start_tag_at("x<c:a/>", 0).has_value());
    auto tag = start_tag_at("x<c:a b=\">\"/>", 1);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->close, 12u);
    EXPECT_EQ(tag->name, "c:a");
}

TEST(PatchText, NthSeries) {
    const std::string text =
        "<c:barChart><c:serAx/><c:ser><c:idx val=\"0\"/></c:ser>"
        "<c:ser xmlns:q=\"q\"><c:idx val=\"1\"/></c:ser><c:ser><c:idx val=\"2\"/></c:barChart>";
    auto slice = [&](size_t n) -> std::string {
        auto r = nth_series(text, n);
        if (auto* f = std::get_if<SeriesFault>(&r)) return *f == SeriesFault::OutOfRange ? "out of range" : "unterminated";
        Span s = std::get<Span>(r);
        return text.substr(s.begin, s.end - s.begin);
    };
    EXPECT_EQ(slice(0), "<c:ser><c:idx val=\"0\"/></c:ser>");
    EXPECT_EQ(slice(1), "<c:ser xmlns:q=\"q\"><c:idx val=\"1\"/></c:ser>");
    EXPECT_EQ(slice(2), "unterminated");
    EXPECT_EQ(std::get<SeriesFault>(nth_series("<c:ser></c:ser>", 1)), SeriesFault::OutOfRange);
}

TEST(PatchText, DirectChildrenAndElementEnds) {
    // The legend's own overlay, not the one nested in its entry.
    const std::string legend =
        "<c:legend><c:legendEntry><c:overlay val=\"0\"/></c:legendEntry><!-- <c:overlay/> -->"
        "<c:layout/><c:overlay val=\"1\"/></c:legend><c:overlay val=\"2\"/>";
    auto parent = start_tag_at(legend, 0);
    ASSERT_TRUE(parent.has_value());
    auto child = find_direct_child(legend, *parent, "c:overlay");
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(legend.substr(child->start, child->close + 1 - child->start), "<c:overlay val=\"1\"/>");
    EXPECT_FALSE(find_direct_child(legend, *parent, "c:legendPos").has_value());
    EXPECT_EQ(element_end(legend, *parent), legend.find("<c:overlay val=\"2\""));

    // A nested element of the same name does not end the outer one.
    const std::string nested = "<a:p><a:p>x</a:p><a:r/></a:p>tail";
    auto outer = start_tag_at(nested, 0);
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(element_end(nested, *outer), nested.size() - 4);
    EXPECT_EQ(find_direct_child(nested, *outer, "a:r")->start, 17u);
    auto self_closing = start_tag_at("<a:p/>", 0);
    EXPECT_EQ(element_end("<a:p/>", *self_closing), 6u);
    auto open = start_tag_at("<a:p><a:r>", 0);
    EXPECT_FALSE(element_end("<a:p><a:r>", *open).has_value());
}

TEST(PatchText, ChildrenInsertedInSchemaOrder) {
    const std::vector<std::string_view> order = {"a", "b", "c", "d"};
    const struct {
        const char* text;
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        // Before the first child the order puts later; unknown children and
        // grandchildren are passed over.
        {"<p><x/><a/><q><d/></q><c/><d/></p>", "x:b", "<p><x/><a/><q><d/></q><N/><c/><d/></p>"},
        {"<p><a/><b/></p>", "b", "<p><a/><b/><N/></p>"},
        {"<p><d/></p>", "a", "<p><N/><d/></p>"},
        {"<p a='1' />", "a", "<p a='1' ><N/></p>"},
        {"<p><a/>", "b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parent = start_tag_at(c.text, 0);
        ASSERT_TRUE(parent.has_value());
        EXPECT_EQ(insert_child(c.text, *parent, c.name, "<N/>", order), c.expected);
    }
    const std::string text = "<p><a><b/></a><!-- <c/> --><c>x</c></p>";
    auto children = direct_children(text, *start_tag_at(text, 0));
    ASSERT_TRUE(children.has_value());
    ASSERT_EQ(children->size(), 2u);
    EXPECT_EQ((*children)[1].name, "c");
    EXPECT_EQ(element_span(text, (*children)[1])->end, text.size() - 4);
}

}  // namespace
