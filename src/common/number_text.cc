#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvo {

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits d1..dn with exponent E, from to_chars.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string scientific(buffer, result.ptr);

  std::string sign;
  std::size_t pos = 0;
  if (scientific[0] == '-') {
    sign = "-";
    pos = 1;
  }
  const std::size_t e_pos = scientific.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_pos; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::atoi(scientific.c_str() + e_pos + 1);
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point

  if (point <= -4 || point > 16) {
    std::string mantissa = digits.substr(0, 1);
    if (n > 1) mantissa += "." + digits.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return sign + mantissa + exp_text;
  }
  if (point <= 0) return sign + "0." + std::string(-point, '0') + digits;
  if (point >= n) return sign + digits + std::string(point - n, '0') + ".0";
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

std::string number_text(std::int64_t value) { return std::to_string(value); }

double round_to(double value, int places) {
  if (!std::isfinite(value) || places < 0 || places > 340) return value;
  // glibc's printf rounds the exact binary value, ties to even, so the text
  // is the nearest n-place decimal; strtod gives the double nearest to it.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  return std::strtod(buffer, nullptr);
}

}  // namespace kelvo
