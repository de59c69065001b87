#pragma once
// The fixed euro conversion rates of the former national currencies.
#include <cstdint>
#include <optional>
#include <string_view>

namespace formula::eval {

struct EuroCurrency {
    double rate;        // units of the currency per euro
    int32_t precision;  // decimal places of amounts in it
};

// The currency of a three-letter code in any ASCII letter case ("dem" is
// DEM); nothing for any other text.
std::optional<EuroCurrency> euro_currency(std::string_view code);

}  // namespace formula::eval
