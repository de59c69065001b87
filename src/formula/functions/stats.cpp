// Aggregate, dispersion, rank, regression and forecasting worksheet functions.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_stats_functions(Registry& /*r*/) {}

}  // namespace formula::eval
