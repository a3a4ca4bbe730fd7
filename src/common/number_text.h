// Number text: how a double becomes text on command lines, in headers and
// in hashed texts, and rounding to a number of decimal places.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// Shortest decimal that reads back as the same double. A whole value keeps
// one decimal place ("20.0"); magnitudes below 1e-4 and from 1e16 upward use
// exponent form with a sign and at least two digits ("5e-05", "1e+16").
// NaN and infinities are written "nan", "inf", "-inf".
std::string number_text(double value);

// An integer value has no decimal place.
std::string number_text(std::int64_t value);

// The double nearest to the n-place decimal that is nearest to the exact
// value of `value`, ties to even (2.675 -> 2.67; 0.0625 at 3 places -> 0.062).
// `places` >= 0; NaN and infinities come back unchanged.
double round_to(double value, int places);

}  // namespace kelvo
