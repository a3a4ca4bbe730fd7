// Folder import and the LRC download, over real HTTP against the real binary.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>

#include "common/json_text.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::http_post;

// Drives the service's folder import and lyrics download as a client would: a fixture starts one
// service per test on a fresh home, and each test builds a file tree, sends requests and checks
// the JSON or headers that come back. Import answers carry only song ids, so the helpers look
// these up in the library listing and turn them into paths below the test folder. The test for
// unreadable and overlong paths starts a second service under another user and builds its tree
// through folder descriptors, since such paths cannot be opened by name.
class SongFileRoutes : public ::testing::Test {
 protected:
  // The home lies inside this test's own folder, so the library starts empty and entry counts are
  // exact. Nothing can be requested before wait_ready, which supplies the port that the helpers
  // use.
  void SetUp() override {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = dir_.path() / "home"});
    port_ = service_->wait_ready();
  }
  testkit::HttpResponse post(const std::string& target, const Json& body) {
    return http_post(port_, target, json_text(body, JsonStyle::kPersisted));
  }
  // A status other than 200 is recorded as a failure with the body, but the test goes on with
  // whatever JSON came back.
  Json add_folder(const fs::path& folder, bool recursive) {
    auto answer = post("/api/library/add-folder", Json{{"folder", folder.string()}, {"recursive", recursive}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // The paths (below the test folder) of the songs that `answer` added, in order.
  std::vector<std::string> added_names(const Json& answer) {
    // An id that the listing lacks yields an empty string through operator[], so a song reported
    // as added but not stored fails the comparison of names.
    std::map<std::string, std::string> paths;
    const Json listing = http_get(port_, "/api/library").json();
    for (const Json& entry : listing["entries"]) {
      // Stored paths have their links resolved, so the test folder is made canonical too;
      // otherwise the relative path would come out wrong where the temporary folder itself lies
      // behind a link.
      paths[entry["id"]] = fs::path(entry["path"].get<std::string>()).lexically_relative(fs::canonical(dir_.path())).string();
    }
    std::vector<std::string> names;
    for (const Json& id : answer["added"]) names.push_back(paths[id]);
    return names;
  }
  // An empty file (registration needs only a name and a regular file).
  fs::path touch(const fs::path& path) {
    // Missing parent folders are made on the way, so a test can name a deep file directly. Without
    // O_TRUNC a file that already exists keeps its content.
    fs::create_directories(path.parent_path());
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    return path;
  }

  // Must stay the first member: music_ is initialised from it, and members are destroyed in
  // reverse order, so the service object goes before the folder that holds its home.
  testkit::TempDir dir_;
  fs::path music_ = dir_.path() / "music";
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

// The fixture tree mixes songs with other file types, dot files, a dot folder and three links. An
// upper-case extension counts as a song, while hidden names, the video and the text and image
// files are left out.
TEST_F(SongFileRoutes, FolderImportTakesLibrarySongsInNameOrderWithoutFollowingFolderLinks) {
  touch(music_ / "b.WAV");
  touch(music_ / "a.mp3");
  touch(music_ / "notes.txt");
  touch(music_ / "cover.jpg");
  touch(music_ / "clip.mkv");
  touch(music_ / ".hidden.mp3");
  touch(music_ / "sub" / "c.flac");
  touch(music_ / "sub" / "deeper" / "d.m4a");
  touch(music_ / ".trash" / "e.mp3");
  touch(dir_.path() / "elsewhere" / "outside.mp3");
  fs::create_directory_symlink(dir_.path() / "elsewhere", music_ / "linked");
  // Points back at the folder being imported, so a walk that followed it would meet the same songs
  // again and again.
  fs::create_directory_symlink(music_, music_ / "sub" / "loop");
  fs::create_symlink(dir_.path() / "elsewhere" / "outside.mp3", music_ / "shortcut.mp3");

  const Json flat = add_folder(music_, false);
  EXPECT_EQ(added_names(flat), (std::vector<std::string>{"music/a.mp3", "music/b.WAV", "elsewhere/outside.mp3"}));
  EXPECT_EQ(flat["errors"], Json::array());
  EXPECT_EQ(flat["truncated"], false);

  // The second import covers the three songs of the first one. They are listed as added again, but
  // keep a single library entry each.
  const Json deep = add_folder(music_, true);
  EXPECT_EQ(added_names(deep), (std::vector<std::string>{"music/a.mp3", "music/b.WAV", "elsewhere/outside.mp3",
                                                         "music/sub/c.flac", "music/sub/deeper/d.m4a"}));
  EXPECT_EQ(deep["truncated"], false);
  // The link to a file was added as the file it names (registration
  // resolves links); nothing came in through the folder links.
  const Json listing = http_get(port_, "/api/library").json();
  // Three songs from the flat import plus two from the subfolders; a repeated import must not make
  // it eight.
  EXPECT_EQ(listing["entries"].size(), 5u);
  for (const Json& entry : listing["entries"]) {
    EXPECT_EQ(entry["path"].get<std::string>().find("linked"), std::string::npos);
    EXPECT_EQ(entry["path"].get<std::string>().find("loop"), std::string::npos);
  }

  // A folder without songs is a normal answer with an empty list, not an error.
  const Json empty = add_folder(dir_.path() / "home", true);
  EXPECT_EQ(empty["added"], Json::array());
  EXPECT_EQ(empty["truncated"], false);
}

// A folder made inside a folder held open, itself opened: a path longer
// than the system opens can only be made so.
int make_folder_at(int parent, const std::string& name) {
  // The parent stays open, and the caller owns the returned descriptor and has to close it.
  EXPECT_EQ(::mkdirat(parent, name.c_str(), 0755), 0) << name.size();
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void touch_at(int folder, const std::string& name) {
  ::close(::openat(folder, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// Removes `name` inside `parent` with all it holds, by descriptors.
void remove_tree_at(int parent, const std::string& name) {
  // O_DIRECTORY with O_NOFOLLOW makes the open fail for plain files and for links, even links to
  // folders. Those are then unlinked themselves, so the removal never goes through a link.
  const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
  // `folder` stays usable for the recursion.
  DIR* stream = ::fdopendir(::dup(folder));
  // The names are collected first because removing entries while readdir is still going through
  // the folder could make it skip some.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  for (const std::string& inner : names) remove_tree_at(folder, inner);
  ::close(folder);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Permissions do not bind root: the service runs as an unprivileged user,
// and a folder that user cannot read is one it is refused.
TEST_F(SongFileRoutes, FolderImportReportsUnreadableFoldersAndPathsTooLongToOpen) {
  // PATH_MAX counts the terminating zero byte, so with the usual 4096 the longest path that opens
  // has 4095 bytes.
  constexpr std::size_t kLongestPath = PATH_MAX - 1;
  touch(music_ / "a.mp3");
  touch(music_ / "locked" / "b.mp3");
  testkit::give_to_user("nobody", dir_.path());
  // Mode 0 shuts out even the owner of a folder, as long as that owner is not root.
  ASSERT_EQ(::chmod((music_ / "locked").c_str(), 0), 0);

  // Folders of 200-character names down to one whose path leaves room for
  // a short song name but not for a long one, and one folder more, whose
  // path is itself too long.
  const std::string first_name(200, 'd');
  std::string deepest = music_.string();
  int folder = ::open(music_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The test folder's own removal goes by paths.
  struct RemovedAtTheEnd {
    // A duplicate of the music folder's descriptor, because the loop below closes the original in
    // its first round.
    int parent;
    std::string name;
    // Runs on each way out of the test, a failed ASSERT included, and before the fixture's folder
    // is removed.
    ~RemovedAtTheEnd() {
      remove_tree_at(parent, name);
      ::close(parent);
    }
  } deep_tree{::dup(folder), first_name};
  // Each round adds 201 bytes. With a music path of 30 bytes, 19 rounds give 30 + 19 * 201 = 3849,
  // and a twentieth would pass 4045. The result lies between 3845 and 4045, which leaves at least
  // 50 bytes for a short song name.
  while (deepest.size() + 1 + 200 <= kLongestPath - 50) {
    const int inner = make_folder_at(folder, first_name);
    ::close(folder);
    folder = inner;
    deepest += "/" + first_name;
  }
  touch_at(folder, "ok.mp3");
  // For a folder path of 3849 bytes this is 4095 - 3849 - 4 = 242 characters. The 4 stands for
  // ".mp3"; the slash is not subtracted and gives the one byte too many. The file name has at most
  // 250 bytes, within the usual limit of 255, so only the path is too long.
  const std::string long_song(kLongestPath - deepest.size() - 4, 's');  // its path one byte too long
  touch_at(folder, long_song + ".mp3");
  // Even below the shortest possible folder path this is too long: 3845 + 1 + 250 = 4096.
  const int too_deep = make_folder_at(folder, std::string(250, 'e'));
  // A song inside the folder that cannot be opened: it must not be added, and only the folder is
  // reported.
  touch_at(too_deep, "c.mp3");
  ::close(too_deep);
  ::close(folder);

  // The fixture's service already runs on its own home, so the one started as another user gets a
  // separate home that this user can write to.
  const fs::path nobody_home = dir_.path() / "home-nobody";
  fs::create_directories(nobody_home);
  testkit::give_to_user("nobody", nobody_home);
  testkit::ServiceProcess service(testkit::ServiceOptions{.home = nobody_home, .user = "nobody"});
  const int port = service.wait_ready();
  auto response = http_post(port, "/api/library/add-folder",
                            json_text(Json{{"folder", music_.string()}, {"recursive", true}}, JsonStyle::kPersisted));
  EXPECT_EQ(response.status, 200) << response.body;
  const Json answer = response.json();
  // These are a.mp3 and ok.mp3, the latter at the bottom of the deep tree: one failing entry does
  // not stop the import of its neighbours.
  EXPECT_EQ(answer["added"].size(), 2u) << answer;
  // The order is that of the walk: a folder's files come before its subfolders, so the song
  // starting with "s" precedes the folder starting with "e", and the whole "d" tree precedes
  // "locked".
  EXPECT_EQ(answer["errors"],
            Json::array({Json{{"path", deepest + "/" + long_song + ".mp3"},
                              {"error", "路径过长，超出系统允许的长度，请移到较浅的文件夹或改短名称后再导入。"}},
                         Json{{"path", deepest + "/" + std::string(250, 'e')},
                              {"error", "路径过长，超出系统允许的长度，请移到较浅的文件夹或改短名称后再导入。"}},
                         Json{{"path", (music_ / "locked").string()},
                              {"error", "没有读取此文件夹的权限，其中的歌曲未导入。"}}}));
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ((deepest + "/" + long_song + ".mp3").size(), kLongestPath + 1);
}

TEST_F(SongFileRoutes, FolderImportStopsAtFiveThousandSongsAndSaysSo) {
  // Counting from 10000 gives all names five digits, so name order equals number order. The names
  // run to song15000, and the 5000th is song14999, the last one taken.
  for (int i = 0; i < 5001; ++i) touch(music_ / ("song" + std::to_string(10000 + i) + ".mp3"));
  const Json answer = add_folder(music_, false);
  ASSERT_EQ(answer["added"].size(), 5000u);
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(added_names(answer).back(), "music/song14999.mp3");
  EXPECT_EQ(http_get(port_, "/api/library").json()["entries"].size(), 5000u);
}

TEST_F(SongFileRoutes, FolderImportLooksAtABoundedNumberOfEntries) {
  // A tree with more entries than the walk looks at answers at once with
  // what it found, marked truncated, instead of walking on.
  touch(music_ / "0" / "first.mp3");
  // None of these is a song, yet each counts as an entry looked at. The walk goes by name, so "0"
  // is done before the limit is reached inside "1", and "2" is never entered.
  for (int i = 0; i < 50001; ++i) touch(music_ / "1" / (std::to_string(i) + ".txt"));
  touch(music_ / "2" / "last.mp3");
  const Json answer = add_folder(music_, true);
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(added_names(answer), (std::vector<std::string>{"music/0/first.mp3"}));
}

TEST_F(SongFileRoutes, FolderImportRefusesBadInputClearly) {
  touch(music_ / "a.mp3");
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{}", "请填写要导入的文件夹路径。"},
      {R"({"folder": 5})", "请填写要导入的文件夹路径。"},
      {R"({"folder": null})", "请填写要导入的文件夹路径。"},
      {R"({"folder": ""})", "请填写文件夹的完整路径。"},
      {R"({"folder": "music"})", "请填写文件夹的完整路径。"},
      {R"({"folder": "./music"})", "请填写文件夹的完整路径。"},
      {json_text(Json{{"folder", (dir_.path() / "missing").string()}}, JsonStyle::kPersisted), "文件夹不存在，请重新选择。"},
      {json_text(Json{{"folder", (music_ / "a.mp3").string()}}, JsonStyle::kPersisted), "文件夹不存在，请重新选择。"},
      {json_text(Json{{"folder", music_.string()}, {"recursive", "yes"}}, JsonStyle::kPersisted),
       "“包含子文件夹”须为 true 或 false。"},
      {json_text(Json{{"folder", music_.string()}, {"recursive", 1}}, JsonStyle::kPersisted),
       "“包含子文件夹”须为 true 或 false。"},
      {"[]", "请求格式无效"},
      {R"("text")", "请求格式无效"},
  };
  for (const Case& c : cases) {
    auto answer = http_post(port_, "/api/library/add-folder", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << c.body;
  }
  EXPECT_EQ(http_post(port_, "/api/library/add-folder", "").json()["error"], "工程过大（上限 64 MB）");
  // Some refused requests name a real folder with a song in it, so an empty library shows that the
  // input is checked before anything is registered.
  EXPECT_EQ(http_get(port_, "/api/library").json()["entries"].size(), 0u);
  // Absent `recursive` reads as false.
  auto plain = post("/api/library/add-folder", Json{{"folder", music_.string()}});
  EXPECT_EQ(plain.json()["added"].size(), 1u) << plain.body;
  // Only POST takes the route; a GET is a static file lookup.
  EXPECT_EQ(http_get(port_, "/api/library/add-folder").status, 404);
}

TEST_F(SongFileRoutes, LrcDownloadIsTheStoredTextAsAnAttachmentNamedAfterTheSong) {
  const fs::path song = touch(music_ / "晴天 \"live\".mp3");
  const std::string id = post("/api/media/register", Json{{"path", song.string()}}).json()["id"];
  // The closing stamp without text marks the end of the last line at 6.0 seconds. The download has
  // to match this string byte for byte.
  const std::string lrc = "[00:01.00]故事的小黄花\n[00:03.50]从出生那年就飘着\n[00:06.00]";
  const Json result = {{"segments", Json::array({Json{{"text", "故事的小黄花"}, {"start", 1.0}, {"end", 3.5}},
                                                 Json{{"text", "从出生那年就飘着"}, {"start", 3.5}, {"end", 6.0}}})},
                       {"lrc", lrc},
                       {"engine", "manual"}};

  // A registered song without saved lyrics answers like an unknown id.
  auto before = http_get(port_, "/api/lrc/" + id);
  EXPECT_EQ(before.status, 404);
  EXPECT_EQ(before.json(), Json({{"error", "这首歌还没有可导出的歌词。"}}));

  ASSERT_EQ(post("/api/cache/save", Json{{"mediaId", id}, {"result", result}}).status, 200);
  auto download = http_get(port_, "/api/lrc/" + id + "?download=1");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, lrc);
  // The plain filename replaces each non-ASCII character and each quote by an underscore, so the
  // two Chinese characters become "__" and the quoted word "_live_". The filename* form keeps the
  // full name as percent-encoded UTF-8, with the space as %20 and the quotes as %22.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Content-Length", std::to_string(lrc.size())},
      {"Content-Disposition",
       "attachment; filename=\"__ _live_.lrc\"; filename*=UTF-8''%E6%99%B4%E5%A4%A9%20%22live%22.lrc"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"}};
  // Compares the whole list, so an extra header or a changed order fails as well.
  EXPECT_EQ(download.headers, headers);

  // Explicitly cleared lyrics have nothing to export.
  ASSERT_EQ(post("/api/cache/save", Json{{"mediaId", id}, {"clearLyrics", true},
                                         {"result", Json{{"segments", Json::array()}, {"lrc", ""}}}})
                .status,
            200);
  EXPECT_EQ(http_get(port_, "/api/lrc/" + id).status, 404);
}

TEST_F(SongFileRoutes, LrcDownloadAnswersUnknownAndMalformedIds) {
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // A well-formed id has 32 lower-case hex digits: if no lyrics exist for it the answer is 404,
  // while upper case, a wrong length, nothing at all or a path is refused with 400.
  const std::vector<Case> cases = {
      {"/api/lrc/0123456789abcdef0123456789abcdef", 404, "这首歌还没有可导出的歌词。"},
      {"/api/lrc/0123456789ABCDEF0123456789ABCDEF", 400, "无效素材"},
      {"/api/lrc/123", 400, "无效素材"},
      {"/api/lrc/", 400, "无效素材"},
      {"/api/lrc/../index.html", 400, "无效素材"},
  };
  for (const Case& c : cases) {
    auto answer = http_get(port_, c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << c.target;
  }
  EXPECT_EQ(http_post(port_, "/api/lrc/0123456789abcdef0123456789abcdef", "{}").status, 404);
}

}  // namespace
}  // namespace kelvo
