#pragma once
// The files of the math family beyond math.cpp; register_math_functions calls
// each of these hooks.
namespace formula::eval {

class Registry;

void register_elementary_functions(Registry& r);    // powers, logarithms, trigonometry, ERF, DELTA
void register_combinatorics_functions(Registry& r);  // FACT ... MULTINOMIAL, GCD, LCM, SUMPRODUCT, SERIESSUM
void register_random_functions(Registry& r);        // RAND, RANDBETWEEN, RANDARRAY
void register_matrix_functions(Registry& r);        // MMULT, MINVERSE, MDETERM, MUNIT

}  // namespace formula::eval
