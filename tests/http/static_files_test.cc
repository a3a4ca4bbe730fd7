/*
 * Compares fixed inputs with fixed answers for three jobs of serving files: mapping a URL to a
 * path below a root, choosing a content type from a file name, and converting HTTP dates to
 * seconds and back. Input that is refused gives an empty optional. The tests share no state.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

namespace kelvo::http {
namespace {

// Escapes are decoded before dot segments are resolved, so %2e%2e acts like a plain "..". In
// /a/../../secret the first ".." cancels a, and the second, already at the root, is dropped.
TEST(TranslatePath, NeverLeavesTheRoot) {
  const std::filesystem::path root = "/srv/assets";
  const struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"/", "/srv/assets/"},
      {"/app.js", "/srv/assets/app.js"},
      {"/js/app.js?v=2#x", "/srv/assets/js/app.js"},
      {"/../secret", "/srv/assets/secret"},
      {"/a/../../secret", "/srv/assets/secret"},
      {"/%2e%2e/secret", "/srv/assets/secret"},
      {"/%2E%2E%2fsecret", "/srv/assets/secret"},
      {"/..%2F..%2Fetc%2Fpasswd", "/srv/assets/etc/passwd"},
      {"//etc/passwd", "/srv/assets/etc/passwd"},
      {"/./a/./b", "/srv/assets/a/b"},
      {"/dir/", "/srv/assets/dir/"},
      {"/%E6%AD%8C.html", "/srv/assets/歌.html"},
      {"/100%", "/srv/assets/100%"},
  };
  for (const auto& c : cases) {
    auto mapped = translate_path(root, c.url);
    ASSERT_TRUE(mapped) << c.url;
    EXPECT_EQ(mapped->generic_string(), c.path) << c.url;
  }
  // %00 decodes to a NUL byte, which refuses the whole URL.
  EXPECT_FALSE(translate_path(root, "/a%00b"));
}

TEST(ContentType, ByExtensionIgnoringCase) {
  EXPECT_EQ(content_type_for("index.html"), "text/html");
  EXPECT_EQ(content_type_for("APP.JS"), "text/javascript");
  EXPECT_EQ(content_type_for("a.css"), "text/css");
  EXPECT_EQ(content_type_for("a.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The two-digit year 94 is read as 1994.
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(parse_http_date("yesterday"));
  EXPECT_FALSE(parse_http_date(""));
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 08:49:37 +0200"));
}

}  // namespace
}  // namespace kelvo::http
