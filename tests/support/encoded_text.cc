/*
 * Converts UTF-8 text with a single ICU call into a buffer sized for the longest output, then
 * trims it to the length written.
 */
#include "support/encoded_text.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

namespace kelvo::testkit {

std::string encoded_as(const char* encoding, const std::string& utf8) {
  // No converter writes more than four bytes a UTF-8 byte.
  std::string out(utf8.size() * 4 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                      static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << encoding << ": " << u_errorName(status);
  // EXPECT_TRUE does not leave the function, so a failed conversion still returns, with an empty
  // string.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace kelvo::testkit
