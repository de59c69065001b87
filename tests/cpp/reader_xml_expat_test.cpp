// Seeded differential test: generated well-formed documents tokenize to the
// same element and text stream as Python's expat gives, line ends of text
// (CR LF, a lone CR) read as LF included. The generator keeps TAB, LF and CR
// out of attribute values, whose whitespace expat normalises and this
// tokenizer deliberately does not.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/xml_iter.h"
#include "types/unicode.h"

using namespace reader;

namespace {

// Reads a file of documents, each preceded by its byte count in decimal and a newline, so a
// document may itself hold newlines. Prints one line per event and END after each document; names,
// values and text go out in hex so that blanks and line ends in them can't break the line format.
// For example <a x='1'> prints as "S 61 78=31". A parse error replaces the document's events with
// one ERROR line, which our_events has no way to produce, so it shows up as a mismatch.
const char* EXPAT_SCRIPT = R"PY(
import sys, xml.parsers.expat as expat
data = open(sys.argv[1], 'rb').read()
pos = 0
out = []
while pos < len(data):
    nl = data.index(b'\n', pos)
    n = int(data[pos:nl])
    doc = data[nl + 1:nl + 1 + n]
    pos = nl + 1 + n
    ev, text, depth = [], [], [0]
    def flush():
        if text:
            ev.append('T ' + ''.join(text).encode().hex())
            text.clear()
    def start(name, attrs):
        flush()
        depth[0] += 1
        ev.append('S ' + name.encode().hex() + ' ' + ' '.join(
            attrs[i].encode().hex() + '=' + attrs[i + 1].encode().hex() for i in range(0, len(attrs), 2)))
    def end(name):
        flush()
        depth[0] -= 1
        ev.append('E ' + name.encode().hex())
    def chars(d):
        if depth[0] > 0:
            text.append(d)
    p = expat.ParserCreate()
    p.ordered_attributes = True
    p.buffer_text = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    try:
        p.Parse(doc, True)
        flush()
    except expat.ExpatError as e:
        ev = ['ERROR ' + str(e)]
    out.append('\n'.join(ev) + '\nEND')
sys.stdout.write('\n'.join(out) + '\n')
)PY";

// Lower-case digits, as Python's bytes.hex() writes them. Going through unsigned char matters:
// with a signed char a byte such as 0xC3 would be negative and index before the digit table.
std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Our events in the script's form: empty elements as start plus end, adjacent
// text coalesced, text outside the root dropped.
std::string our_events(std::string_view doc) {
    XmlIter it(doc);
    Ev ev;
    std::vector<std::string> lines;
    std::string text;
    // Counts open elements so that text outside the root can be dropped, as the script does with
    // its own depth.
    int depth = 0;
    // Text may come in several events, for instance on both sides of a comment, so it is gathered
    // and written as one T line when the next tag or the end of the document arrives.
    auto flush = [&] {
        if (!text.empty()) lines.push_back("T " + hex(text));
        text.clear();
    };
    while (it.next_ev(ev)) {
        switch (ev.kind) {
            case EvKind::Start:
            case EvKind::Empty: {
                flush();
                // The blank after the name stays even when no attributes follow, because the
                // script writes it too: <a> gives "S 61 " on both sides.
                std::string line = "S " + hex(ev.name) + " ";
                for (size_t i = 0; i < ev.attrs.size(); ++i) {
                    if (i) line += ' ';
                    line += hex(ev.attrs[i].name) + "=" + hex(ev.attrs[i].value.view());
                }
                lines.push_back(line);
                // No End event follows an empty element, so its E line is written here and the
                // depth stays that of the parent; expat reports a start and an end instead.
                if (ev.kind == EvKind::Empty) {
                    lines.push_back("E " + hex(ev.name));
                } else {
                    ++depth;
                }
                break;
            }
            case EvKind::End:
                flush();
                --depth;
                lines.push_back("E " + hex(ev.name));
                break;
            case EvKind::Text:
                if (depth > 0) text += ev.text.view();
                break;
        }
    }
    flush();
    // The script has no such line, so a generated document on which the tokenizer stops fails the
    // comparison even if the events up to there agree.
    if (it.malformed()) lines.push_back("MALFORMED");
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    // No newline after END: the test cuts expat's output to the same shape.
    return out + "END";
}

// Writes random documents that are well formed by construction, since a document expat rejects
// tests nothing. The standard fixes what mt19937 yields for a seed but not how
// uniform_int_distribution maps it, so another standard library may produce other documents from
// the same seed.
class DocGen {
public:
    explicit DocGen(uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string d;
        // An XML declaration is legal only at the very start, so it goes in before the newline and
        // comment that may precede the root.
        if (pick(2)) d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        if (pick(2)) d += "\n<!-- head -->\n";
        element(d, 0);
        if (pick(2)) d += "\n<!-- tail --> ";
        return d;
    }

private:
    // Uniform over 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest size_t. pick(2)
    // serves as a coin toss.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::string name() {
        // Prefixes such as x: are never declared. That is fine here because the script creates its
        // expat parser without namespace processing, so a prefixed name is just a name.
        static const char* names[] = {"a", "row", "c", "x:sheet", "r:id", "_u", "d-e", "f.g", "h1", "\xC3\xA9t\xC3\xA9"};
        return names[pick(std::size(names))];
    }

    // Pieces of attribute values: no TAB, LF or CR, and no raw '<'.
    std::string value_piece(char quote) {
        static const char* pieces[] = {"v",      " ",      "&amp;", "&lt;",   "&gt;",   "&quot;", "&apos;",
                                       "&#65;",  "&#x263A;", ">",   "\xE2\x82\xAC", "1.5", "&#x1F600;", "/"};
        // Puts in the quote that does not delimit the value; the delimiting one, written raw,
        // would end the value early.
        if (pick(12) == 0) return quote == '"' ? "'" : "\"";
        return pieces[pick(std::size(pieces))];
    }

    // Pieces of text, line ends of every kind among them.
    std::string text_piece() {
        // "]" may repeat, but no piece begins with a raw '>', so the sequence "]]>", which XML
        // forbids in text, can't arise.
        static const char* pieces[] = {"text", " ",     "\n",     "&amp;",   "&lt;",  "&gt;",       "'\"",
                                       "]",    "&#10;", "&#xE9;", "\xC3\xA9", "  \n  ", "<!-- c -->", "<?pi x?>",
                                       "\r\n", "\r",    "a\rb",   "&#13;",   "&#13;&#10;"};
        // A tenth of the pieces are CDATA sections, about half of them empty. In the filled one
        // the markup and "&amp;" must stay literal while its line ends are still read as LF,
        // giving "a<b>&amp;", LF, "z", LF.
        if (pick(10) == 0) return "<![CDATA[" + std::string(pick(2) ? "a<b>&amp;\r\nz\r" : "") + "]]>";
        return pieces[pick(std::size(pieces))];
    }

    void element(std::string& d, int depth) {
        std::string n = name();
        d += "<" + n;
        size_t nattrs = pick(4);
        std::vector<std::string> used;
        for (size_t i = 0; i < nattrs; ++i) {
            std::string an = name();
            // A repeated attribute name would make the document ill-formed, so it is skipped and
            // the element ends up with fewer than nattrs attributes.
            if (std::find(used.begin(), used.end(), an) != used.end()) continue;
            used.push_back(an);
            char q = pick(2) ? '"' : '\'';
            d += pick(3) ? " " : (pick(2) ? "\n  " : "\t");
            d += an + (pick(4) ? "=" : " = ") + q;
            size_t pieces = pick(5);
            for (size_t k = 0; k < pieces; ++k) d += value_piece(q);
            d += q;
        }
        if (pick(4) == 0) d += " ";
        // Ends the recursion: an element at depth 5 is always empty, so a document nests at most
        // six levels, 0 to 5.
        if (depth >= 5 || pick(5) == 0) {
            d += "/>";
            return;
        }
        d += ">";
        size_t children = pick(5);
        for (size_t i = 0; i < children; ++i) {
            if (pick(2))
                d += text_piece();
            else
                element(d, depth + 1);
        }
        d += "</" + n + (pick(4) == 0 ? " >" : ">");
    }

    // Every choice draws from this one generator, so adding, removing or reordering a pick changes
    // the documents that come after it.
    std::mt19937 rng_;
};

}  // namespace

TEST(ReaderXmlExpat, GeneratedDocumentsAgreeWithExpat) {
    if (std::system("python3 -c 'import xml.parsers.expat' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with expat is not available";
    auto dir = std::filesystem::temp_directory_path();
    std::string tag = std::to_string(::getpid());
    auto docs_path = dir / ("reader_expat_docs_" + tag);
    auto script_path = dir / ("reader_expat_script_" + tag + ".py");
    auto out_path = dir / ("reader_expat_out_" + tag);
    // The temporary stream closes at the end of the statement, so the script is on disk before
    // Python starts.
    std::ofstream(script_path) << EXPAT_SCRIPT;

    DocGen gen(20261214);
    std::vector<std::string> docs;
    std::ofstream docs_out(docs_path, std::ios::binary);
    for (int i = 0; i < 400; ++i) {
        docs.push_back(gen.document());
        // The size counts bytes, not characters, and the stream is binary, so the script can cut
        // out exactly these bytes.
        docs_out << docs.back().size() << "\n" << docs.back();
    }
    // Closing flushes the last buffered documents; without it Python could read a file that is cut
    // short.
    docs_out.close();
    std::string cmd = "python3 " + script_path.string() + " " + docs_path.string() + " > " + out_path.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out_path);
    std::stringstream all;
    all << in.rdbuf();
    std::string expat = all.str();

    size_t pos = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        size_t end = expat.find("\nEND\n", pos);
        if (expat.compare(pos, 4, "END\n") == 0) end = pos - 1;
        // Also stops the test when the script wrote fewer blocks than there are documents.
        ASSERT_NE(end, std::string::npos);
        // The block runs through "\nEND", four characters from end; the next begins after one more
        // newline, hence the 5 below. For "S 61 \nE 61\nEND\n" at 0, end is 10, the block has 14
        // characters and the next starts at 15.
        std::string theirs = expat.substr(pos, end + 4 - pos);
        pos = end + 5;
        EXPECT_EQ(our_events(docs[i]), theirs) << "document " << i << ":\n" << docs[i];
    }
    std::filesystem::remove(docs_path);
    std::filesystem::remove(script_path);
    std::filesystem::remove(out_path);
}
