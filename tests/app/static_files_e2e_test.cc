// The user interface files of the asset root: documents, conditional
// requests and paths that try to leave the root.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using testkit::http_get;
using testkit::http_raw;

// Checks how the service hands out interface files, using a small asset tree with a marked file
// placed just outside it. The fixture writes the tree and starts the service on it, and the tests
// send either ordinary GET requests or raw request text where the exact bytes, method or Host
// matter. They cover cache headers and conditional requests, framing and type headers, paths and
// links that lead outside the root, and the Host names that are accepted. For refused requests the
// body is searched for marker text as well, so a leak under an error status would show.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_ = dir_.path() / "www" / "assets";
    testkit::write_file(assets_ / "index.html", "<h1>index</h1>");
    testkit::write_file(assets_ / "app.js", "console.log(1)");
    testkit::write_file(assets_ / "page.html", "<p>page</p>");
    testkit::write_file(assets_ / "sub" / "style.css", "p{}");
    // One level above the root, so a single ".." that got through would reach it.
    testkit::write_file(dir_.path() / "www" / "secret.txt", "SECRET");
    service_ = std::make_unique<testkit::ServiceProcess>(
        testkit::ServiceOptions{.home = dir_.path() / "home", .asset_root = assets_});
    port_ = service_->wait_ready();
  }

  // Declared before the service so that it is destroyed after it: the asset root and the home both
  // lie in this folder.
  testkit::TempDir dir_;
  std::filesystem::path assets_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

// The order counts, since the tests compare this list as a whole with the end of an answer's
// headers.
const std::vector<std::pair<std::string, std::string>> kNoCache = {
    {"Cache-Control", "no-store, max-age=0"}, {"Pragma", "no-cache"}, {"Expires", "0"}};

// The last three headers of an answer.
std::vector<std::pair<std::string, std::string>> last_three(const testkit::HttpResponse& r) {
  // With fewer than three headers, end() - 3 would point before the first one. The empty result
  // never equals kNoCache, so the comparison fails in an orderly way.
  if (r.headers.size() < 3) return {};
  return {r.headers.end() - 3, r.headers.end()};
}

TEST_F(StaticFiles, DocumentsAreNeverConditionalAndCarryNoCacheHeadersLast) {
  // Later than the modification time of the files just written, so a document that honoured the
  // condition would answer 304. The same date does give 304 for app.js in a later test.
  const std::string future = "Fri, 01 Jan 2100 00:00:00 GMT";
  for (const char* path : {"/", "/page.html", "/index.html"}) {
    auto response = http_get(port_, path, {{"If-Modified-Since", future}});
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_NE(response.body.find("<"), std::string::npos) << path;
    EXPECT_EQ(last_three(response), kNoCache) << path;
    EXPECT_EQ(response.header("Content-Type"), "text/html") << path;
  }
  // Error answers to document paths carry them too.
  auto missing = http_get(port_, "/missing.html");
  EXPECT_EQ(missing.status, 404);
  // Nothing with this name exists, so the headers depend on the path asked for and not on a file
  // being found.
  EXPECT_EQ(last_three(missing), kNoCache);
  // HEAD of a document: headers only.
  auto head = http_raw(port_, "HEAD /page.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The length that a GET would send: "<p>page</p>" has 3 + 4 + 4 = 11 bytes.
  EXPECT_EQ(head.header("Content-Length"), "11");
}

// A page of the interface in another site's frame would send the clicks it
// tricks out of the user with this service's own Origin: no HTML answer may
// be framed, and no answer is read as another type than it names.
TEST_F(StaticFiles, NoPageMayBeFramedAndNoAnswerSniffed) {
  const struct {
    std::string request;
    // Whether the answer itself is HTML, which differs from the path asked for: a refused method
    // on "/" gives an HTML error page, while the redirect for a folder does not.
    bool html;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET /page.html HTTP/1.0\r\n\r\n", true},
      {"HEAD /index.html HTTP/1.0\r\n\r\n", true},
      {"GET /missing.html HTTP/1.0\r\n\r\n", true},  // the error page
      {"PUT / HTTP/1.0\r\n\r\n", true},              // the error page
      {"GET /app.js HTTP/1.0\r\n\r\n", false},
      {"GET /sub HTTP/1.0\r\n\r\n", false},          // a redirect
      {"GET /api/status HTTP/1.0\r\n\r\n", false},
      {"GET /api/status HTTP/1.0\r\nHost: evil.example\r\n\r\n", false},
      {"POST /api/state HTTP/1.0\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}", false},
  };
  for (const auto& c : cases) {
    const testkit::HttpResponse response = http_raw(port_, c.request);
    // Adds the request and its status line to each failure in this round, as the checks below do
    // not name the case.
    SCOPED_TRACE(c.request + " -> " + response.status_line);
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    // An answer without a Content-Type counts as not HTML.
    EXPECT_EQ(response.header("Content-Type").value_or("").starts_with("text/html"), c.html);
    if (!c.html) continue;
    EXPECT_EQ(response.header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
  }
  // Answers to documents still end with their cache headers.
  EXPECT_EQ(last_three(http_get(port_, "/")), kNoCache);
}

TEST_F(StaticFiles, OtherFilesAnswerNotModified) {
  auto full = http_get(port_, "/app.js");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "console.log(1)");
  EXPECT_EQ(full.header("Content-Type"), "text/javascript");
  // An ASSERT because the value is dereferenced below, where an empty optional would be undefined
  // behaviour.
  ASSERT_TRUE(full.header("Last-Modified"));
  // The no-cache headers belong to documents; other files may be kept and checked again by date.
  EXPECT_FALSE(full.header("Pragma"));

  // The file's own date sent back means unchanged, so the comparison has to treat an equal time as
  // not modified.
  auto same = http_get(port_, "/app.js", {{"If-Modified-Since", *full.header("Last-Modified")}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  auto future = http_get(port_, "/app.js", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
  EXPECT_EQ(future.status, 304);
  auto old = http_get(port_, "/app.js", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  EXPECT_EQ(old.status, 200);
  // If-None-Match takes precedence over If-Modified-Since in HTTP, so the date that gave 304 above
  // has no effect here and the full file is sent.
  auto with_etag = http_get(port_, "/app.js",
                            {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}, {"If-None-Match", "\"x\""}});
  EXPECT_EQ(with_etag.status, 200);
  // A date that cannot be parsed is ignored and does not make the request fail.
  auto bad_date = http_get(port_, "/app.js", {{"If-Modified-Since", "tomorrow"}});
  EXPECT_EQ(bad_date.status, 200);
  EXPECT_EQ(http_get(port_, "/sub/style.css").body, "p{}");
  // A folder named without its closing slash is redirected.
  EXPECT_EQ(http_get(port_, "/sub").status, 301);
}

TEST_F(StaticFiles, NoPathLeavesTheAssetRoot) {
  // The same escape in several spellings: plain dots, percent-encoded dots and slashes in either
  // case, backslashes, a doubled slash, and a zero byte that would cut the name short before
  // ".js". The two adjacent literals join to "/%2Fetc%2Fpasswd", which decodes to a path with two
  // leading slashes. A file name followed by a slash is not found either.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%2fsecret.txt",
                           "/sub/../../secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt", "//../secret.txt",
                           "/..\\secret.txt", "/%5c..%5csecret.txt", "/secret.txt%00.js",
                           "/" "%2F" "etc%2Fpasswd", "/etc/passwd", "/app.js/"}) {
    auto response = http_get(port_, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.find("SECRET"), std::string::npos) << path;
    // Entries of /etc/passwd usually start with this text, so it would reveal that file's content.
    EXPECT_EQ(response.body.find("root:"), std::string::npos) << path;
  }
  // A raw absolute-form target is not a way out either.
  auto absolute = http_raw(port_, "GET /../../../../etc/passwd HTTP/1.0\r\n\r\n");
  EXPECT_EQ(absolute.status, 404);
}

TEST_F(StaticFiles, LinksOnlyLeadToFilesInsideTheRoot) {
  namespace fs = std::filesystem;
  fs::create_symlink("/etc/passwd", assets_ / "passwd-link.txt");
  fs::create_symlink("/etc", assets_ / "etc-link");
  // More ".." than the folder is deep do no harm to the link, because at the file system root ".."
  // stays there.
  fs::create_symlink("../../../../../../../../../../etc/passwd", assets_ / "sub" / "relative-link.txt");
  fs::create_symlink("../secret.txt", assets_ / "secret-link.txt");
  fs::create_directories(dir_.path() / "outside");
  // Gives the linked folder an index page, so that asking for "/outside-folder/" would have
  // something to show if the link were followed.
  testkit::write_file(dir_.path() / "outside" / "index.html", "OUTSIDE");
  fs::create_symlink(dir_.path() / "outside", assets_ / "outside-folder");
  // "/etc-link" has to answer 404 and not the 301 that a real folder such as "/sub" gets, which
  // would confirm that the target is a folder.
  for (const char* path : {"/passwd-link.txt", "/etc-link/passwd", "/etc-link/", "/etc-link", "/sub/relative-link.txt",
                           "/secret-link.txt", "/outside-folder/", "/outside-folder/index.html"}) {
    auto response = http_get(port_, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.find("root:"), std::string::npos) << path;
    EXPECT_EQ(response.body.find("SECRET"), std::string::npos) << path;
    EXPECT_EQ(response.body.find("OUTSIDE"), std::string::npos) << path;
  }
  // Links that stay inside the root are followed; the type follows the name asked for.
  fs::create_symlink("sub/style.css", assets_ / "style-link.txt");
  // A link to a folder may also stand in the middle of a path, as long as its target is inside the
  // root.
  fs::create_symlink("sub", assets_ / "sub-link");
  auto file_link = http_get(port_, "/style-link.txt");
  EXPECT_EQ(file_link.status, 200);
  EXPECT_EQ(file_link.body, "p{}");
  EXPECT_EQ(file_link.header("Content-Type"), "text/plain");
  EXPECT_EQ(http_get(port_, "/sub-link/style.css").body, "p{}");
}

// A GET carrying exactly one Host header with `host`.
testkit::HttpResponse get_with_host(int port, const std::string& path, const std::string& host) {
  // Written as raw text so that the Host value arrives exactly as given, even when it is empty or
  // malformed.
  return http_raw(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

// A page of another site that rebinds its name to 127.0.0.1 sends its own
// name as Host; only loopback names (with this port or none) are served.
TEST_F(StaticFiles, ForeignHostIsRefusedForApiAndFiles) {
  const std::string port = std::to_string(port_);
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "evil.example", "127.0.0.1.nip.io:" + port,
                                  "localhost:" + std::to_string(port_ + 1), "127.0.0.1:80", "localhost.:" + port,
                                  "127.0.0.2:" + port, "0.0.0.0:" + port, "[::1]:1" + port, "::1", "127.0.0.1:" + port + "x",
                                  "127.0.0.1 :" + port}) {
    // A file that does not exist must give 403 as well, not 404, so a foreign page cannot learn
    // which files are there.
    for (const char* path : {"/api/status", "/api/library", "/app.js", "/", "/missing.js"}) {
      auto response = get_with_host(port_, path, host);
      EXPECT_EQ(response.status, 403) << host << " " << path;
      // An ASSERT because the next check parses the body as JSON.
      ASSERT_EQ(response.header("Content-Type"), "application/json; charset=utf-8") << host << " " << path;
      EXPECT_EQ(response.json().at("error"), "无效主机（只接受 127.0.0.1、localhost 或 [::1]）") << host;
      EXPECT_EQ(response.body.find("console"), std::string::npos);
    }
    auto post = http_raw(port_, "POST /api/state HTTP/1.1\r\nHost: " + host +
                                    "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(post.status, 403) << host;
    // A second Host header does not smuggle a foreign name past the first.
    auto twice = http_raw(port_, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: " + host +
                                     "\r\n\r\n");
    EXPECT_EQ(twice.status, 403) << host;
  }
  // Upper and lower case are treated alike, the port may be left out, and an empty Host is
  // accepted too.
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port,
                                  "127.0.0.1", "localhost", "[::1]", ""}) {
    EXPECT_EQ(get_with_host(port_, "/api/status", host).status, 200) << host;
    EXPECT_EQ(get_with_host(port_, "/app.js", host).body, "console.log(1)") << host;
  }
  // A request with no Host header at all, as HTTP/1.0 permits, is served; the raw requests in the
  // other tests rely on this.
  EXPECT_EQ(http_raw(port_, "GET /api/status HTTP/1.0\r\n\r\n").status, 200);
}

}  // namespace
}  // namespace kelvo
