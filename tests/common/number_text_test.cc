/*
 * Checks the decimal text of doubles and integers, and rounding to a number of decimal places.
 * Both depend on the exact binary value of a double, so the tables favour numbers whose decimal
 * spelling misleads.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

struct TextCase {
  double value;
  const char* text;
};

TEST(NumberText, MatchesTheShortestRoundTripForm) {
  const TextCase cases[] = {
      {20.0, "20.0"},        {0.0, "0.0"},           {-0.0, "-0.0"},
      {0.1, "0.1"},          {620.0, "620.0"},       {1.5, "1.5"},
      {5e-05, "5e-05"},      {0.0001, "0.0001"},     {0.00012, "0.00012"},
      {1e16, "1e+16"},       {9999999999999998.0, "9999999999999998.0"},
      {1.2345e20, "1.2345e+20"}, {1e-7, "1e-07"},    {-2.5e-300, "-2.5e-300"},
      {123456.789, "123456.789"}, {0.30000000000000004, "0.30000000000000004"},
      {1e100, "1e+100"},     {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1234567890123456.0, "1234567890123456.0"},
  };
  // Plain notation runs from 0.0001 up to just below 1e16; outside that, an exponent of at least
  // two digits is used. 0.30000000000000004 needs all its digits because 0.3 is a different
  // double.
  for (const TextCase& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.text;
  }
}

TEST(NumberText, IntegersHaveNoDecimalPlace) {
  EXPECT_EQ(number_text(std::int64_t{0}), "0");
  EXPECT_EQ(number_text(std::int64_t{600}), "600");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, and
  // the minus sign is applied only afterwards.
  EXPECT_EQ(number_text(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
}

TEST(NumberText, NonFiniteValues) {
  EXPECT_EQ(number_text(std::nan("")), "nan");
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "-inf");
}

struct RoundCase {
  double value;
  int places;
  double expected;
};

TEST(RoundTo, UsesTheExactDecimalValueWithTiesToEven) {
  const RoundCase cases[] = {
      {2.675, 2, 2.67},     // 2.67499999... below the tie
      {0.0625, 3, 0.062},   // an exact tie goes to the even digit
      {0.0875, 3, 0.087},   // 0.08749999... in binary
      {0.125, 2, 0.12},     {0.375, 2, 0.38},
      {2.5, 0, 2.0},        {3.5, 0, 4.0},   {-2.5, 0, -2.0},
      {1.0005, 3, 1.0},     // 1.000499999...
      {123.456789, 3, 123.457}, {0.9996, 3, 1.0},
      {1e-10, 3, 0.0},      {7.0, 3, 7.0},
  };
  for (const RoundCase& c : cases) {
    // Compared exactly, without tolerance. Scaling first would fail: 2.675 * 100 gives 267.5 in
    // doubles and would round to 2.68. Ties go both ways: 0.125 falls to 0.12, 0.375 rises to
    // 0.38.
    EXPECT_EQ(round_to(c.value, c.places), c.expected) << c.value << " at " << c.places;
  }
}

TEST(RoundTo, KeepsNonFiniteValues) {
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(round_to(std::nan(""), 3)));
  EXPECT_EQ(round_to(std::numeric_limits<double>::infinity(), 3), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kelvo
