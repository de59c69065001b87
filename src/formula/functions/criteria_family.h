#pragma once
// The files of the criteria family beyond criteria.cpp;
// register_criteria_functions calls each of these hooks.
namespace formula::eval {

class Registry;

void register_database_functions(Registry& r);  // DSUM ... DSTDEVP, DGET
void register_subtotal_functions(Registry& r);  // SUBTOTAL, AGGREGATE

}  // namespace formula::eval
