// Financial worksheet functions (cash flows, bonds, depreciation).
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/eval/dispatch.h"

namespace formula::eval {

void register_finance_functions(Registry& r) { register_currency_functions(r); }

}  // namespace formula::eval
