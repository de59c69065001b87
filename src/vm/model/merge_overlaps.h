#pragma once
// Merged ranges that overlap: a file may hold them, but no application opens
// such a sheet as sound. The first of them is kept and each later one that
// meets a kept one is dropped, at load (with a warning) and at every save.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/result.h"
#include "vm/model/geometry.h"

namespace vm {

// The ranges of `list`, by position, that overlap a range kept before them,
// each with the position of the first kept one it meets; none when the
// ranges are disjoint, found in one sorted sweep.
verdamo_types::Result<std::vector<std::pair<size_t, size_t>>> overlapping_merges(const std::vector<Rect>& list);

// A sheet's merges as the model holds them (corner cells), without those
// that overlap one kept before them: `list` itself when its ranges are
// disjoint, else the ranges kept, copied into `kept`.
using MergeList = std::vector<std::pair<CellPos, CellPos>>;
verdamo_types::Result<const MergeList*> disjoint_merges(const MergeList& list, MergeList& kept);

// The warning of a load that dropped `dropped` (overlapping_merges) of the
// sheet's list, naming them and the ranges they met.
std::string dropped_merges_warning(std::string_view sheet, const std::vector<Rect>& list,
                                   const std::vector<std::pair<size_t, size_t>>& dropped);

}  // namespace vm
