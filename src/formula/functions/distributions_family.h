#pragma once
// The files of the distributions family beyond distributions.cpp;
// register_distributions_functions calls each of these hooks.
namespace formula::eval {

class Registry;

void register_discrete_functions(Registry& r);         // BINOM.DIST ... POISSON.DIST
void register_hypothesis_test_functions(Registry& r);  // CHISQ.TEST, F.TEST, T.TEST

}  // namespace formula::eval
