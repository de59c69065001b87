// The pull tokenizer, escaping and the XML limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/fuzz_targets.h"
#include "reader/xml_iter.h"
#include "reader/xml_limits.h"

using namespace reader;

namespace {

// "S:a[b=1,c=2]" start, "M:a[...]" empty element, "E:a" end, "T:text";
// a trailing "!" when tokenizing stopped on malformed syntax.
std::string events(std::string_view doc) {
    XmlIter it(doc);
    Ev ev;
    std::string out;
    while (it.next_ev(ev)) {
        // The bar stands only between events; the closing "!" is added without one, as in
        // "S:r|T:x!".
        if (!out.empty()) out += '|';
        switch (ev.kind) {
            case EvKind::Start:
            case EvKind::Empty: {
                out += ev.kind == EvKind::Start ? "S:" : "M:";
                out += ev.name;
                if (!ev.attrs.empty()) {
                    out += '[';
                    for (size_t i = 0; i < ev.attrs.size(); ++i) {
                        if (i) out += ',';
                        out += ev.attrs[i].name;
                        out += '=';
                        out += ev.attrs[i].value.view();
                    }
                    out += ']';
                }
                break;
            }
            case EvKind::End: out += "E:" + std::string(ev.name); break;
            case EvKind::Text: out += "T:" + ev.text.str(); break;
        }
    }
    if (it.malformed()) out += '!';
    // Once next_ev has returned false it must go on doing so, whether the document simply ended or
    // was malformed. Checking it here covers each document that goes through this helper.
    EXPECT_FALSE(it.next_ev(ev)) << "events after the end: " << doc;
    return out;
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Folds both outcomes into one string so that a table can hold them side by side. The part name is
// fixed, which is why "p.xml" turns up in the expected messages.
std::string verdict(std::string_view doc) {
    auto st = validate_xml_budget("p.xml", doc);
    return st.ok() ? "ok" : st.error();
}

}  // namespace

// The tokenizer judges the syntax of single tags, not nesting: a lone "</ a >" gives an End event
// and an unclosed start tag sets no flag. Balance is the business of validate_xml_budget, tested
// further down. For malformed input the events read before the fault are still delivered, and only
// then does the stream end with the flag set.
TEST(ReaderXmlIter, EventsOfSmallDocuments) {
    struct Case {
        const char* doc;
        const char* want;
    };
    // Some results are easy to break. Text is not merged across a comment, so "a<!--c-->b" gives
    // two events, and an empty CDATA section gives none. A blank may follow "</" but not "<". In
    // "<!-->" the closing dashes overlap the opening ones, so it counts as a whole comment and the
    // x after it is text. A raw '<' inside a value is malformed, while a raw '>' is fine.
    const Case cases[] = {
        {"<a>x &amp; y</a>", "S:a|T:x & y|E:a"},
        {"<?xml version=\"1.0\"?><!-- c --><r/>", "M:r"},
        {"<r><![CDATA[a&amp;<b>]]></r>", "S:r|T:a&amp;<b>|E:r"},
        {"<r><![CDATA[]]></r>", "S:r|E:r"},
        {"<r> </r>", "S:r|T: |E:r"},
        {"<a b='1' c = \"x>y\"/>", "M:a[b=1,c=x>y]"},
        {"<a b=\"1\"c=\"2\">", "S:a[b=1,c=2]"},
        {"<a b=\"it's\" c='say \"hi\"'/>", "M:a[b=it's,c=say \"hi\"]"},
        {"<x:a r:id=\"rId1\" >t</x:a >", "S:x:a[r:id=rId1]|T:t|E:x:a"},
        {"</ a >", "E:a"},
        {"<a\n\tb='1'\n/>", "M:a[b=1]"},
        {"<a/ >", "M:a"},
        {"<!-->x", "T:x"},
        {"<r><?pi stuff?>a<!--c-->b</r>", "S:r|T:a|T:b|E:r"},
        // A byte-order mark before the document is no text; inside it, it is.
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>", "M:r"},
        {"<r>\xEF\xBB\xBF</r>", "S:r|T:\xEF\xBB\xBF|E:r"},
        // Malformed: the stream ends, with the flag set.
        {"<a b=1>", "!"},
        {"<a b>", "!"},
        {"<a b=\"x<y\">", "!"},
        {"<a  b=\"1\" d>", "!"},
        {"< a>", "!"},
        {"<>", "!"},
        {"</>", "!"},
        {"<r>x<", "S:r|T:x!"},
        {"<!DOCTYPE r><r/>", "!"},
        {"<r><!-- never ends", "S:r!"},
        {"<r><![CDATA[x", "S:r!"},
        {"<?xml", "!"},
        {"<r a='1", "!"},
        {"<r></r", "S:r!"},
    };
    for (const Case& c : cases) EXPECT_EQ(events(c.doc), c.want) << c.doc;
}

TEST(ReaderXmlIter, TextAndValuesAreViewsUnlessDecoded) {
    std::string doc = "<a v=\"plain\" w=\"a&amp;b\">text</a>";
    XmlIter it(doc);
    Ev ev;
    ASSERT_TRUE(it.next_ev(ev));
    // A value without references is a view into the document, so doc has to outlive what ev holds.
    EXPECT_FALSE(ev.attrs[0].value.is_owned());
    // The prefix <a v=" is 6 bytes long, so the view must point at offset 6 of the caller's own
    // buffer and not at a copy.
    EXPECT_EQ(ev.attrs[0].value.view().data(), doc.data() + 6);
    // "a&amp;b" decodes to something that isn't in the document as such, so it needs storage of
    // its own.
    EXPECT_TRUE(ev.attrs[1].value.is_owned());
    ASSERT_TRUE(it.next_ev(ev));
    EXPECT_FALSE(ev.text.is_owned());
    EXPECT_EQ(ev.text.view(), "text");
}

// Unescaping has no error result: a reference it can't decode stays in the text as written. One
// pass is made, so "&amp;amp;" becomes "&amp;" and is not decoded again.
TEST(ReaderXmlEscape, UnescapeDecodesOnlyWhatItCan) {
    struct Case {
        const char* in;
        // A std::string rather than a C string, because "&#0;" decodes to a single NUL byte that a
        // C string would lose.
        std::string want;
    };
    // Leading zeros count towards a length limit: nine hex digits decode, ten do not. 0xD800 is a
    // surrogate and 1114112 is 0x110000, one past the last code point, so both stay as they are.
    // The x of a hex reference may be in either case, but entity names are case-sensitive, so
    // "&AMP;" is left alone. In "&&lt;" the first '&' passes through and the reference right after
    // it is still found.
    const Case cases[] = {
        {"&#x41;", "A"},
        {"&#65;", "A"},
        {"&#+65;", "A"},
        {"&#x+41;", "A"},
        {"&#X263a;", "\xE2\x98\xBA"},
        {"&#x000000041;", "A"},
        {"&#x0000000041;", "&#x0000000041;"},
        {"&#0;", std::string("\0", 1)},
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&foo;", "&foo;"},
        {"&AMP;", "&AMP;"},
        {"a & b", "a & b"},
        {"&lt", "&lt"},
        {"a&lt;b&gt;c&quot;&apos;&amp;", "a<b>c\"'&"},
        {"&amp;amp;", "&amp;"},
        {"&&lt;", "&<"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_unescape_cow(c.in).view(), c.want) << c.in;
    // Nothing to decode means no copy: the result is a view of the input.
    EXPECT_FALSE(xml_unescape_cow("no refs").is_owned());
}

TEST(ReaderXmlEscape, EscapeAndAttributeHelpers) {
    EXPECT_EQ(xml_escape("a<\"b\">&'"), "a&lt;&quot;b&quot;&gt;&amp;&apos;");
    // Escaping does not filter: a control character passes unchanged, although the XML limits
    // would refuse it in a document.
    EXPECT_EQ(xml_escape("\x01 \xC3\xA9"), "\x01 \xC3\xA9");
    // Text that already looks escaped must survive the round trip: "&lt;" is written as "&amp;lt;"
    // and comes back as "&lt;".
    EXPECT_EQ(xml_unescape_cow(xml_escape("&lt; <&>")).view(), "&lt; <&>");

    struct Case {
        const char* attrs;
        const char* name;
        bool want;
    };
    // The prefix is ignored when the name is matched, and the value is compared after decoding, so
    // "&#49;" counts as "1". "1", "true" and "TRUE" are accepted, but "True" is not. A later
    // x:hidden="1" does not override an earlier hidden="0".
    const Case cases[] = {
        {"x:hidden=\"1\"", "hidden", true},   {"hidden=\"true\"", "hidden", true},
        {"hidden=\"TRUE\"", "hidden", true},  {"hidden=\"True\"", "hidden", false},
        {"hidden=\"yes\"", "hidden", false},  {"hidden=\"\"", "hidden", false},
        {"other=\"1\"", "hidden", false},     {"hidden=\"0\" x:hidden=\"1\"", "hidden", false},
        {"hidden=\"&#49;\"", "hidden", true},
    };
    for (const Case& c : cases) EXPECT_EQ(attr_is_true(parse_attrs(c.attrs), c.name), c.want) << c.attrs;
}

// Unlike the tokenizer, parse_attrs reports no fault and returns what it could read. It accepts a
// raw '<' in a value and lets an unclosed value run to the end of the input.
TEST(ReaderXmlEscape, LenientAttributeParse) {
    auto show = [](std::string_view text) {
        std::string out;
        for (const Attr& a : parse_attrs(text)) out += std::string(a.name) + "=" + a.value.str() + ";";
        return out;
    };
    EXPECT_EQ(show("a=\"1\" b"), "a=1;");
    EXPECT_EQ(show("a=\"x<y\""), "a=x<y;");
    EXPECT_EQ(show("a='open"), "a=open;");
    // The name is whatever stands before the '=', inner blanks included, so "b c" is a single name
    // here.
    EXPECT_EQ(show("b c='2'"), "b c=2;");
    EXPECT_EQ(show("=\"1\""), "");
    // An unquoted value ends the parse, so the well-formed b after it is lost as well.
    EXPECT_EQ(show("a=1 b='2'"), "");
    std::vector<Attr> strict;
    EXPECT_FALSE(parse_attrs_strict("a='1' b c='2'", strict));
    // The strict parse reads a='1' before it meets the bare b, yet leaves nothing of it in the
    // output when it fails.
    EXPECT_TRUE(strict.empty());
}

TEST(ReaderXmlLimits, DocumentsAgainstTheLimits) {
    struct Case {
        const char* what;
        std::string doc;
        std::string want;
    };
    // Forbidden characters and DTD keywords are looked for in the raw bytes. That is why a DOCTYPE
    // inside a comment or CDATA is refused in any letter case, while "&#1;" passes. Attribute
    // names are compared with their prefix, so p:x and q:x differ. An empty element adds no level,
    // hence the one inside 1,024 open elements passes. The text case is 64 MiB plus one byte; the
    // attribute case is 1 + 8 * 250,000 = 2,000,001.
    const std::vector<Case> cases = {
        {"plain", "<?xml version=\"1.0\"?>\n<a><b x=\"1\"/></a>\n", "ok"},
        {"control in text", "<a>\x01</a>", "XML document contains a forbidden control character: p.xml"},
        {"control in a comment", "<a><!-- \x1F --></a>", "XML document contains a forbidden control character: p.xml"},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", "XML document contains a forbidden character U+FFFE: p.xml"},
        {"U+FFFF in an attribute", "<a v=\"\xEF\xBF\xBF\"/>", "XML document contains a forbidden character U+FFFF: p.xml"},
        {"DEL and the C1 controls", "<a v=\"\x7F\xC2\x80\"><!-- \xC2\x85 -->\x7F\xC2\x85\xC2\x9F</a>", "ok"},
        {"U+FFFD and U+EFBF", "<a>\xEF\xBF\xBD\xEE\xBE\xBF</a>", "ok"},
        {"TAB LF CR and &#1;", "<a>\t\n\r&#1;\xC2\xA0</a>", "ok"},
        {"doctype in a comment", "<a><!-- <!DOCTYPE x> --></a>",
         "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"lower-case doctype", "<!doctype a><a/>", "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"entity in CDATA", "<a><![CDATA[<!Entity x>]]></a>",
         "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"two roots", "<a/><b/>", "XML document has multiple root elements: p.xml"},
        {"no root", "<?xml version=\"1.0\"?><!-- only -->", "XML document has no root element: p.xml"},
        {"duplicate attribute", "<r><a x=\"1\" x=\"2\"/></r>", "XML element has a duplicate attribute: p.xml (a)"},
        {"duplicate among many", "<a a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" c=\"\"/>",
         "XML element has a duplicate attribute: p.xml (a)"},
        {"prefixes differ", "<a p:x=\"1\" q:x=\"2\"/>", "ok"},
        {"4,000,000 references", "<a v=\"" + repeat("&amp;", 4000000) + "\"/>", "ok"},
        {"text outside root", "<a/>x", "XML document has non-whitespace text outside the root element: p.xml"},
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", "ok"},
        {"byte order mark after a blank", " \xEF\xBB\xBF<a/>",
         "XML document has non-whitespace text outside the root element: p.xml"},
        {"whitespace around root", " \n<a/>\n ", "ok"},
        {"mismatched", "<a></b>", "XML document has mismatched closing tag: p.xml (expected </a>, got </b>)"},
        {"unmatched", "</a><a/>", "XML document has an unmatched closing tag: p.xml"},
        {"unclosed", "<a><b></b>", "XML document has unclosed elements: p.xml"},
        {"unterminated comment", "<a><!-- x", "XML document has malformed syntax: p.xml"},
        {"tag without >", "<a><b", "XML document has malformed syntax: p.xml"},
        {"empty tag inside 1,024 open", repeat("<a>", 1024) + "<b/>" + repeat("</a>", 1024), "ok"},
        {"text node too long", "<a>" + std::string(67108865, 'x') + "</a>",
         "XML text node is too long: p.xml (maximum is 67108864 bytes)"},
        {"2,000,001 attributes",
         "<r z=\"\">" + repeat("<c a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"/>", 250000) + "</r>",
         "XML document has too many attributes: p.xml (maximum is 2000000)"},
    };
    // A failure prints the short label and not the document, which can be over 64 MiB long.
    for (const Case& c : cases) EXPECT_EQ(verdict(c.doc), c.want) << c.what;
}

// The character scan reads text eight and thirty-two bytes at a time: a bad
// character must be caught at every offset within a word or a block and in
// the bytes after the last whole block, and the characters next to it (DEL,
// the C1 controls, U+00A0, U+00E9, U+FFFD) must pass.
TEST(ReaderXmlLimits, ForbiddenCharacterAtEveryOffset) {
    const std::string control = "XML document contains a forbidden control character: p.xml";
    struct Bad {
        std::string_view bytes;
        std::string want;
    };
    const Bad bad[] = {{std::string_view("\x01", 1), control},
                       {"\x1F", control},
                       {"\xEF\xBF\xBE", "XML document contains a forbidden character U+FFFE: p.xml"},
                       {"\xEF\xBF\xBF", "XML document contains a forbidden character U+FFFF: p.xml"}};
    const std::string_view fine[] = {"\x7F", "\xC2\x80", "\xC2\x85", "\xC2\x9F", "\xC2\xA0", "\xC3\xA9",
                                     "\xEF\xBF\xBD"};
    // 72 bytes hold two blocks of 32 and a remainder of 8, or nine words of 8.
    for (size_t at = 0; at < 72; ++at) {
        for (const Bad& b : bad) {
            std::string text(72, 'x');
            // One 'x' gives way to one to three bytes, so a three-byte character also falls across
            // the word and block borders somewhere in the loop.
            text.replace(at, 1, b.bytes);
            EXPECT_EQ(verdict("<a>" + text + "</a>"), b.want) << at;
        }
        for (std::string_view f : fine) {
            // Blank (0x20) and '~' (0x7E) are the two ends of printable ASCII, right next to the
            // control characters and to DEL. A scan whose bounds are off by one would refuse this
            // filler.
            std::string text(72, at % 2 ? ' ' : '~');
            text.replace(at, 1, f);
            EXPECT_EQ(verdict("<a>" + text + "</a>"), "ok") << at;
        }
    }
}

// Inputs kept so that a crash found once stays fixed; generated, not stored.
TEST(ReaderXmlFuzzCorpus, ReplaysThroughTheFuzzEntryPoint) {
    // Only survival is tested, not a verdict. The inputs stop inside each kind of markup, hold
    // broken UTF-8, or nest 2,000 deep, past the limit of 1,024. One literal is split before "A1"
    // because A and 1 are hex digits and would otherwise be taken into the escape in front of
    // them.
    std::vector<std::string> corpus = {
        "",
        "<",
        "<<<<",
        "</",
        "<!",
        "<!-",
        "<!-->",
        "<![CDATA[",
        "<?",
        "<a b='",
        "<a b=\"&#x10FFFF;&#xFFFFFFFFF;&#\"/>",
        "&",
        "&#",
        "<a\xC2\xA0/>",
        "<a b='1'\xE2\x80\xA8/>",
        "\xff\xfe<\xc3",
        "<table><autoFilter ref='A1'><tableColumns count='1'></table>",
        "<a><a></a></a><!-- <a/> -->",
        "<x:conditionalFormatting sqref=\"\xE3\x80\x80" "A1 \xF0\x9F\x98\x80\"/>",
        "<hyperlinks><hyperlink r:id='1'/><hyperlink ref='A1'></hyperlinks>",
        repeat("<a>", 2000),
        "<a " + repeat("b='1' ", 20) + ">",
        "A1:" + std::string(30, 'Z') + "1",
        "/../..//./",
    };
    for (const std::string& input : corpus)
        EXPECT_EQ(fuzz_xml_tokenizer(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
