#include "save/save_dispatch.h"

#include "save/ods_writer.h"
#include "save/output_path.h"
#include "save/xlsx_writer.h"
#include "types/deadline.h"
#include "types/unicode.h"

namespace save {

verdamo_types::Result<OutputFormat> output_format_for_path(std::string_view path) {
    auto ext = path_extension(path);
    if (ext) {
        std::string lower = verdamo_types::ascii_lower(*ext);
        if (lower == "ods") return OutputFormat::Ods;
        if (lower == "xlsx") return OutputFormat::Xlsx;
        if (lower == "xlsm") return OutputFormat::Xlsm;
    }
    return verdamo_types::fail("unsupported output extension; use .xlsx, .xlsm, or .ods");
}

verdamo_types::Status save_workbook_impl_with_sync(const vm::Vm& vm, std::string_view path, bool sync) {
    OutputFormat format = VD_TRY(output_format_for_path(path));
    // A save has no deadline, but its long loops answer to an interrupt; a
    // stopped save removes its temporary file like any failed one.
    verdamo_types::DeadlineProbe probe(limits::INTERRUPTED.message);
    const verdamo_types::DeadlineProbe::Instant no_deadline;
    const verdamo_types::JobScope job(probe, no_deadline);
    if (format == OutputFormat::Ods) return save_ods_impl(vm, path);
    return save_xlsx_impl(vm, path, sync);
}

}  // namespace save
