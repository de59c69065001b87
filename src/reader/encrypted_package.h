#pragma once
// Workbooks behind a password, told apart from damaged files so the refusal
// can say why: the common application's encrypted package (a compound file
// holding an EncryptedPackage stream where the ZIP package would be) and an
// OpenDocument package whose manifest declares content.xml encrypted.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>


namespace reader {

// Places n bytes from offset at the start of out; false when the source ends first.
using ReadAt = std::function<bool(uint64_t offset, size_t n, char* out)>;

// A compound file (signature D0 CF 11 E0 A1 B1 1A E1) whose directory names an
// EncryptedPackage stream. Reads only the header, the directory sectors and
// the allocation-table sectors that chain them, each walk bounded.
bool is_encrypted_compound_file(const ReadAt& read_at);
bool is_encrypted_compound_bytes(std::string_view bytes);
// The same for a file; false when it cannot be opened or read.
bool is_encrypted_compound_path(const std::string& path);

// The manifest (META-INF/manifest.xml) gives content.xml encryption data.
bool ods_manifest_encrypts_content(std::string_view manifest_xml);

}  // namespace reader
