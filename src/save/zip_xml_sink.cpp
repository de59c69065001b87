/*
 * Gathers small pieces of XML in a buffer and passes large ones directly to the ZIP entry, after
 * flushing so the bytes keep their order.
 */
#include "save/zip_xml_sink.h"

namespace save {

Status ZipXmlSink::flush() {
    if (buf_.empty()) return {};
    Status s = zip_.write_taking(buf_);
    // The write may have taken the buffer's storage, so the capacity is reserved again.
    buf_.reserve(BUFFER_BYTES);
    return s;
}

Status ZipXmlSink::xml_take(std::string& text) {
    if (text.size() < DIRECT_BYTES) {
        Status s = xml_str(text);
        text.clear();
        return s;
    }
    VD_CHECK(flush());
    return zip_.write_taking(text);
}

Status ZipXmlSink::spill(std::string_view text) {
    VD_CHECK(flush());
    if (text.size() >= DIRECT_BYTES) return zip_.write(text);
    buf_.append(text);
    return {};
}

}  // namespace save
