#pragma once
// The loaded package a save reads: the model's private copy of it when there
// is one (so saving over the source file changes nothing for later saves),
// else the source file itself.
#include <memory>
#include <string>

#include "reader/package_parts.h"
#include "reader/zip_archive.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct SourcePackage {
    std::shared_ptr<const std::string> bytes;  // the private copy, when the archive reads memory
    reader::ZipArchive archive;
    // Every non-directory entry; only the parts the writer rewrites carry bytes.
    reader::RawEntries entries;
};

verdamo_types::Result<std::shared_ptr<SourcePackage>> open_source_package(const vm::Vm& vm);
// The same package for a look at a few of its parts: every entry listed, no
// bytes read (read_source_entry reads the ones wanted).
verdamo_types::Result<std::shared_ptr<SourcePackage>> open_source_listing(const vm::Vm& vm);
// An entry's decompressed bytes.
verdamo_types::Result<std::string> read_source_entry(SourcePackage& src, std::string_view name);

}  // namespace save
