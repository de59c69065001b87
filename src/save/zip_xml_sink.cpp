#include "save/zip_xml_sink.h"

namespace save {

Status ZipXmlSink::flush() {
    if (buf_.empty()) return {};
    Status s = zip_.write(buf_);
    buf_.clear();
    return s;
}

Status ZipXmlSink::spill(std::string_view text) {
    VD_CHECK(flush());
    if (text.size() >= DIRECT_BYTES) return zip_.write(text);
    buf_.append(text);
    return {};
}

}  // namespace save
