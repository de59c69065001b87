#pragma once
// The single entry of saving: chooses the writer by the output's extension.
#include <string_view>

#include "types/result.h"

namespace vm {
class Vm;
}

namespace save {

enum class OutputFormat { Xlsx, Xlsm, Ods };

// .xlsx, .xlsm or .ods, ASCII case-insensitive; otherwise the refusal message.
// The one reading of an output's name: the save and the stream writer take it.
verdamo_types::Result<OutputFormat> output_format_for_path(std::string_view path);
// `sync` asks for the file to reach storage before it replaces the target
// (OpenDocument output is always synced). The model is never changed.
verdamo_types::Status save_workbook_impl_with_sync(const vm::Vm& vm, std::string_view path, bool sync);

}  // namespace save
