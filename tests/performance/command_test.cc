#include "performance/command.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvo::performance {
namespace {

using namespace std::chrono_literals;

std::string shell(const std::string& script, std::chrono::milliseconds timeout = 5s) {
  return command({"/bin/sh", "-c", script}, timeout);
}

TEST(Command, TrimmedOutputOfASuccessfulRun) {
  EXPECT_EQ(shell("printf '  hello world \\n\\n'"), "hello world");
  EXPECT_EQ(shell("printf 'a\\r\\nb\\rc\\r\\n'"), "a\nb\nc");
  EXPECT_EQ(shell("printf 'x\\377y'"), "x\xef\xbf\xbdy");
  // Standard error is discarded, not mixed in.
  EXPECT_EQ(shell("echo noise >&2; echo out"), "out");
  // Arguments reach the program as they are, without a shell.
  EXPECT_EQ(command({"printf", "%s", "$HOME;ls"}), "$HOME;ls");
}

TEST(Command, FailuresGiveEmptyText) {
  EXPECT_EQ(shell("echo partial; exit 1"), "");
  EXPECT_EQ(shell("echo killed; kill -9 $$"), "");
  EXPECT_EQ(command({"kelvo-no-such-tool"}), "");
  EXPECT_EQ(command({"/nonexistent/tool", "x"}), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell("echo early; exec sleep 30", 300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Command, KeepsTheFirst65536CharactersThenTrims) {
  // 70000 characters of which the first 65536 end in spaces: the cut comes
  // before the trim.
  std::string script = "printf '  '; head -c 65530 /dev/zero | tr '\\0' 'x'; printf '    '; "
                       "head -c 4466 /dev/zero | tr '\\0' 'y'";
  std::string text = shell(script);
  EXPECT_EQ(text, std::string(65530, 'x'));

  // Characters, not bytes: 70000 three-byte characters give 65536 of them.
  std::string wide = shell("yes 中 | head -n 70000 | tr -d '\\n'");
  ASSERT_EQ(wide.size() % 3, 0u);
  EXPECT_EQ(wide.size() / 3, 65536u);
}

TEST(CommandOutputText, CountsCharactersAfterDecoding) {
  std::string raw(70000, 'a');
  raw[0] = '\xff';  // one replacement character
  std::string text = command_output_text(raw);
  EXPECT_EQ(text.size(), 3u + 65535u);
  // "\r\n" is one character.
  std::string crlf;
  for (int i = 0; i < 40000; ++i) crlf += "a\r\n";
  EXPECT_EQ(command_output_text(crlf).size(), 65536u - 1);  // the last "\n" is trimmed
}

}  // namespace
}  // namespace kelvo::performance
