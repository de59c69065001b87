#pragma once
// The XLSX and XLSM writer: plans the save, then streams the package entry by
// entry into a temporary file beside the target and publishes it.
#include <string_view>

#include "ooxml_patch/patch_steps.h"
#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

struct XlsxSavePlan;

// Carried chart, drawing and pivot parts go through `steps` (tests pass their own).
verdamo_types::Status save_xlsx_impl(const vm::Vm& vm, std::string_view path, bool sync,
                                     const ooxml_patch::PatchTable& steps = ooxml_patch::patch_steps());
// The writing phase alone; `plan` comes from plan_xlsx_save for the same model.
verdamo_types::Status write_xlsx_package(const vm::Vm& vm, const XlsxSavePlan& plan, std::string_view path,
                                         bool sync);

}  // namespace save
