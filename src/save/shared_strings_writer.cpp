#include "save/shared_strings_writer.h"

#include <charconv>

#include <fmt/format.h>

#include "reader/text_util.h"
#include "save/ooxml_names.h"
#include "save/shared_string_index.h"
#include "save/xml_text.h"

namespace save {

namespace {
constexpr size_t FLUSH_BYTES = 32 * 1024;
}

template <XmlSink Sink>
Status write_xlsx_shared_strings_from_index(Sink& sink, const SharedStringIndex& index) {
    std::string out;
    out.reserve(FLUSH_BYTES + 1024);
    out += ooxml::XML_DECL;
    out += fmt::format("\n<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">\n", ooxml::MAIN_NS, index.size(),
                       index.size());
    for (std::string_view text : index.texts) {
        if (reader::uws_trim(text).size() != text.size())
            out += "<si><t xml:space=\"preserve\">";
        else
            out += "<si><t>";
        append_xlsx_text(out, text);
        out += "</t></si>\n";
        if (out.size() >= FLUSH_BYTES) {
            VD_CHECK(sink.xml_str(out));
            out.clear();
        }
    }
    out += "</sst>\n";
    return sink.xml_str(out);
}

template Status write_xlsx_shared_strings_from_index<StringXmlSink>(StringXmlSink&, const SharedStringIndex&);
template Status write_xlsx_shared_strings_from_index<ZipXmlSink>(ZipXmlSink&, const SharedStringIndex&);

bool shared_string_table_matches_index(const std::vector<std::string>& source, const SharedStringIndex& index) {
    if (source.size() != index.size()) return false;
    for (size_t pos = 0; pos < index.texts.size(); ++pos)
        if (source[pos] != index.texts[pos]) return false;
    return true;
}

}  // namespace save
