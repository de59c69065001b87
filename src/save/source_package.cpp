/*
 * Opens the zip package a save reads, checks it, and returns it with a map of its entries, from
 * which single entries can later be decompressed by name.
 */
#include "save/source_package.h"

#include "reader/zip_package.h"
#include "vm/vm.h"

namespace save {

namespace {

verdamo_types::Result<reader::ZipArchive> open_source_archive(const vm::Vm& vm) {
    std::optional<reader::ZipArchive> archive;
    // source_path must be set whenever source_package is null.
    if (vm.source_package) {
        archive.emplace(VD_TRY(reader::ZipArchive::open_memory(*vm.source_package)));
    } else {
        archive.emplace(VD_TRY(reader::ZipArchive::open_file(*vm.source_path)));
    }
    VD_CHECK(reader::validate_zip_archive(*archive));
    return std::move(*archive);
}

}  // namespace

verdamo_types::Result<std::shared_ptr<SourcePackage>> open_source_package(const vm::Vm& vm) {
    reader::ZipArchive archive = VD_TRY(open_source_archive(vm));
    reader::RawEntries entries = VD_TRY(reader::read_raw_zip_entries_from_archive(archive));
    // Sharing vm.source_package keeps those bytes alive even if the Vm releases its own hold; it
    // is null when the archive came from a file.
    return std::make_shared<SourcePackage>(SourcePackage{vm.source_package, std::move(archive), std::move(entries)});
}

verdamo_types::Result<std::shared_ptr<SourcePackage>> open_source_listing(const vm::Vm& vm) {
    reader::ZipArchive archive = VD_TRY(open_source_archive(vm));
    reader::RawEntries entries;
    const std::vector<reader::ZipEntryInfo>* listed = VD_TRY(archive.entries());
    // Indexing alone creates the key with an empty value, so an empty value here means "not read",
    // not an empty part. The loop finishes with the listed pointer before the archive is moved.
    for (const reader::ZipEntryInfo& info : *listed)
        if (!info.is_directory()) entries[info.name];
    return std::make_shared<SourcePackage>(SourcePackage{vm.source_package, std::move(archive), std::move(entries)});
}

verdamo_types::Result<std::string> read_source_entry(SourcePackage& src, std::string_view name) {
    std::string out;
    VD_CHECK(reader::copy_raw_zip_entry(src.archive, name, out));
    return out;
}

}  // namespace save
