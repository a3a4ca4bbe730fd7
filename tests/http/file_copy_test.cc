// The block copy of a file to a connection, used where the system cannot
// send from the file itself. A connection that records what it is given
// stands in for the socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/regular_file.h"
#include "http/http_types.h"
#include "support/temp_dir.h"

namespace kelvo::http {
namespace {

class RecordingConnection final : public Connection {
 public:
  Request& request() override { return request_; }
  std::string read_body(std::size_t) override { return ""; }
  void send_head(int, const Headers&) override {}
  void send_data(std::string_view bytes) override {
    EXPECT_LE(bytes.size(), kFileBlockBytes);
    sent += bytes;
  }
  std::uint16_t local_port() const override { return 0; }

  std::string sent;

 private:
  Request request_;
};

TEST(FileCopyTest, CopiesTheRangeExactlyAndStopsAtTheFileEnd) {
  testkit::TempDir temp;
  std::string content(3 * kFileBlockBytes + 77, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  testkit::write_file(temp.path() / "song.mp3", content);
  std::optional<RegularFile> file = RegularFile::open((temp.path() / "song.mp3").string());
  ASSERT_TRUE(file);
  struct Case {
    std::uint64_t offset, length, expected;
  };
  const Case cases[] = {
      {0, content.size(), content.size()},
      {kFileBlockBytes + 5, kFileBlockBytes + 3, kFileBlockBytes + 3},  // across a block edge
      {content.size() - 10, 1000, 10},                                  // the file ends first
      {content.size(), 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    RecordingConnection connection;
    EXPECT_EQ(connection.Connection::send_file(*file, c.offset, c.length), c.expected);
    EXPECT_TRUE(connection.sent == content.substr(c.offset, c.expected)) << "bytes differ from the file";
  }
}

}  // namespace
}  // namespace kelvo::http
