/*
 * Writes the shared-string index out as XML and compares it with a source table. The writer
 * collects items in one buffer and hands it to the sink in pieces, so memory use does not grow
 * with the table. Both functions go by position, and both read an empty `runs` vector as no item
 * having runs.
 */
#include "save/shared_strings_writer.h"

#include <charconv>

#include <fmt/format.h>

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "save/ooxml_names.h"
#include "save/shared_string_index.h"
#include "save/xml_text.h"

namespace save {

namespace {
// The buffer is passed on once it reaches this size. It is tested after each whole item, so a long
// text can exceed it.
constexpr size_t FLUSH_BYTES = 32 * 1024;
}

template <XmlSink Sink>
Status write_xlsx_shared_strings_from_index(Sink& sink, const SharedStringIndex& index) {
    std::string out;
    out.reserve(FLUSH_BYTES + 1024);
    out += ooxml::XML_DECL;
    out += fmt::format("\n<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">\n", ooxml::MAIN_NS, index.size(),
                       index.size());
    for (size_t pos = 0; pos < index.texts.size(); ++pos) {
        const std::string_view text = index.texts[pos];
        if (!index.runs.empty() && index.runs[pos]) {
            // Formatted runs as the file held them.
            out += "<si>";
            out += index.runs[pos]->runs;
            out += "</si>\n";
        } else {
            // XML consumers may drop outer whitespace unless told to preserve it. If trimming
            // would shorten the text, as with a leading space, the attribute is written.
            if (reader::uws_trim(text).size() != text.size())
                out += "<si><t xml:space=\"preserve\">";
            else
                out += "<si><t>";
            append_xlsx_text(out, text);
            out += "</t></si>\n";
        }
        if (out.size() >= FLUSH_BYTES) {
            VD_CHECK(sink.xml_str(out));
            out.clear();
        }
    }
    out += "</sst>\n";
    return sink.xml_str(out);
}

// The template's body is only in this file, so a further sink type needs its own instantiation
// here.
template Status write_xlsx_shared_strings_from_index<StringXmlSink>(StringXmlSink&, const SharedStringIndex&);
template Status write_xlsx_shared_strings_from_index<ZipXmlSink>(ZipXmlSink&, const SharedStringIndex&);

bool shared_string_table_matches_index(const reader::SharedStringTable& source, const SharedStringIndex& index) {
    if (source.texts.size() != index.size()) return false;
    for (size_t pos = 0; pos < index.texts.size(); ++pos) {
        if (source.texts[pos] != index.texts[pos]) return false;
        // An item with runs matches the same runs only, a plain one a plain one.
        const reader::RichText* ours = index.runs.empty() ? nullptr : index.runs[pos];
        // 1-based like a cell's `rich`, with 0 for a plain item. A `rich_of` that is not empty
        // must cover each text.
        const uint32_t theirs = source.rich_of.empty() ? 0 : source.rich_of[pos];
        if (!ours != !theirs) return false;
        // A number beyond the source's list counts as a mismatch and is not used as an index.
        if (ours && theirs && (theirs > source.rich.size() || source.rich[theirs - 1].runs != ours->runs)) return false;
    }
    return true;
}

}  // namespace save
