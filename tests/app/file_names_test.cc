// Names that have no UTF-8 text (bytes of another encoding on a POSIX
// system) are refused where they would enter the service, and nothing the
// service answers or stores ever holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/json_text.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::http_post;

const std::string kLatin1 = "t\xe9st.mp3";
const std::string kGbk = "\xb8\xe8\xb4\xca.mp3";  // 歌词 in GBK

// A JSON text that a reader takes; discarded (and the test failed) otherwise.
Json read_json_text(const std::string& text) {
  EXPECT_TRUE(is_utf8(text)) << text;
  Json value = parse_json_or_discarded(text);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = dir_.path() / "home"});
    port_ = service_->wait_ready();
  }
  Json post(const std::string& target, const Json& body, int status) {
    testkit::HttpResponse answer = http_post(port_, target, json_text(body, JsonStyle::kPersisted));
    EXPECT_EQ(answer.status, status) << target;
    return read_json_text(answer.body);
  }
  fs::path song(const fs::path& path) {
    testkit::write_file(path, "audio");
    return path;
  }
  // Each error's path with its message, which is the same for every file here.
  std::set<std::string> refused(const Json& answer) {
    std::set<std::string> names;
    for (const Json& error : answer["errors"]) {
      EXPECT_EQ(error["error"], kNameNotUtf8);
      names.insert(error["path"].get<std::string>());
    }
    return names;
  }
  std::string shown(const fs::path& path) { return mended_utf8(path.string()); }

  testkit::TempDir dir_;
  const fs::path music_ = fs::canonical(dir_.path()) / "music";  // as registration resolves it
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(FileNames, AreRefusedByRegistrationAndTheLibraryAndTheRestIsTaken) {
  const fs::path plain = song(music_ / "plain.mp3");
  const fs::path latin1 = song(music_ / kLatin1);
  const fs::path gbk = song(music_ / kGbk);
  const fs::path in_folder = song(music_ / "sub\xe9" / "inner.mp3");
  // A plain name whose target has none.
  const fs::path link = music_ / "link.mp3";
  fs::create_symlink(latin1, link);

  Json registered = post("/api/media/register", Json{{"path", link.string()}}, 400);
  EXPECT_EQ(registered, Json({{"error", kNameNotUtf8}, {"path", shown(latin1)}}));
  EXPECT_EQ(post("/api/media/register", Json{{"path", plain.string()}}, 200)["name"], "plain.mp3");

  Json added = post("/api/library/add", Json{{"paths", {plain.string(), link.string()}}}, 200);
  EXPECT_EQ(added["added"].size(), 1u);
  EXPECT_EQ(refused(added), std::set<std::string>{link.string()});

  Json imported = post("/api/library/add-folder", Json{{"folder", music_.string()}, {"recursive", true}}, 200);
  EXPECT_EQ(imported["added"], added["added"]);
  EXPECT_EQ(refused(imported), (std::set<std::string>{shown(latin1), shown(gbk), shown(in_folder), link.string()}));

  const Json listing = read_json_text(http_get(port_, "/api/library").body);
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["path"], plain.string());
  service_.reset();
  read_json_text(testkit::read_file(testkit::data_dir_for(dir_.path() / "home") / "song-library-v1.json"));
}

}  // namespace
}  // namespace kelvo
