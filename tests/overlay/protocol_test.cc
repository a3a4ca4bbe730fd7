// The helper's protocol over a stand-in backend: requests, answers and the
// watch loop's geometry messages, synchronised on output lines and on the
// backend's inspections, never on the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "common/json_text.h"
#include "overlay/protocol.h"
#include "overlay/protocol_session.h"

namespace kelvo::overlay {
namespace {

using testing::ProtocolSession;
using testing::StandInBackend;
using testing::window_record;

bool is_ascii(const std::string& line) {
  // Where plain char is signed, bytes from 0x80 up are negative and would pass the comparison
  // without the cast.
  return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Json request(const Json& request_id, const std::string& action, Json extra = Json::object()) {
  Json line{{"action", action}, {"requestId", request_id}};
  // Merged last, so a member of `extra` replaces an action or requestId of the same name.
  line.update(extra);
  return line;
}

std::string text(const Json& value) { return json_text(value, JsonStyle::kHelper); }

// Lets the watch loop look at the target `looks` more times, then proves no
// line came meanwhile: the answer to a marker request must be the next line.
void expect_quiet(ProtocolSession& session, int passes = 3) {
  // More than one pass by default, because the first one counted may have looked at the window
  // before the caller's latest change.
  session.wait_watch_passes(passes);
  // The marker names an action the protocol rejects, so asking leaves the watched target as it
  // was. A stray geometry message would be queued ahead of the answer and fail the comparison.
  session.send(text(request("quiet", "stop-check")));
  EXPECT_EQ(session.next_message(), Json({{"requestId", "quiet"}, {"error", kInvalidAction}}));
}

TEST(HelperProtocol, ReadyLineFirstThenAsciiAnswers) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video Output 视频输出 🎵", 7, true));
  ProtocolSession session(backend);
  EXPECT_EQ(session.next_line(), R"({"event":"ready","platform":"win32"})");
  session.send(text(request(1, "sources")));
  const std::string line = session.next_line();
  EXPECT_TRUE(is_ascii(line)) << line;
  // The note lies above U+FFFF and so must be escaped as a surrogate pair: 0x1F3B5 less 0x10000 is
  // 0xF3B5, whose upper bits give d83c and lower ten bits dfb5.
  EXPECT_NE(line.find(R"(\u89c6\u9891\u8f93\u51fa \ud83c\udfb5)"), std::string::npos) << line;
  // The answer must be compact, with no space after a colon. This holds as a test only while the
  // window name itself contains no colon followed by a space.
  EXPECT_EQ(line.find(": "), std::string::npos);
  const Json answer = parse_json(line);
  EXPECT_EQ(answer["requestId"], 1);
  EXPECT_EQ(answer["result"]["sources"][0]["name"], "Serato Video Output 视频输出 🎵");
  EXPECT_EQ(answer.begin().key(), "requestId");
}

TEST(HelperProtocol, LineLengthCountsCharactersAndTheLineFeed) {
  StandInBackend backend;
  ProtocolSession session(backend);
  session.next_line();
  // Each case: a request padded to `characters` characters, line feed
  // included, with padding of one-byte or three-byte characters.
  struct Case {
    std::size_t characters;
    std::string pad_char;
    bool answered;
  };
  // The three-byte cases tell characters from bytes: at 16384 characters such a line is about
  // 49,000 bytes long and must still be answered, while one character more must be dropped.
  const Case cases[] = {
      {16384, "x", true}, {16385, "x", false}, {16384, "字", true}, {16385, "字", false}, {20000, "x", false}};
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    const std::string head = R"({"action":"stop","requestId":)" + std::to_string(id) + R"(,"pad":")";
    const std::string tail = "\"}";
    std::string line = head;
    // The count starts at what is there without padding, plus 1 for the line feed that send()
    // adds. For id 1 the head is 38 characters and the tail 2, so n starts at 41 and 16343 pads
    // bring the line to 16384.
    for (std::size_t n = head.size() + tail.size() + 1; n < c.characters; ++n) line += c.pad_char;
    line += tail;
    session.send(line);
    // An overlong line gets no answer at all, not even an error. This second request shows that
    // without waiting for a timeout: its answer comes first when the padded line was dropped, and
    // second when it was served. It also shows that reading resumes at the right place after a
    // dropped line.
    session.send(text(request("after", "stop")));
    const Json first = session.next_message();
    if (c.answered) {
      EXPECT_EQ(first["requestId"], id) << c.characters << " " << c.pad_char;
      EXPECT_EQ(session.next_message()["requestId"], "after");
    } else {
      EXPECT_EQ(first["requestId"], "after") << c.characters << " " << c.pad_char;
    }
  }
}

TEST(HelperProtocol, MalformedRequestsGetFailedAnswers) {
  StandInBackend backend;
  ProtocolSession session(backend);
  session.next_line();
  std::string deep = R"({"action":"sources","requestId":5,"x":)";
  // Nesting alone must cause the refusal here. The line comes to about 10,040 characters, well
  // under the length limit, so it has to be answered with an error rather than dropped.
  for (int i = 0; i < 5000; ++i) deep += "[";
  for (int i = 0; i < 5000; ++i) deep += "]";
  deep += "}";
  struct Case {
    std::string line;
    Json request_id;
    std::string error;  // empty: the reader's own description, any text
  };
  // Three kinds of failure. Valid JSON that is not an object has no id to return, so the id is
  // null. An object with a missing, unknown or non-text action gets its own id back, even when
  // that id is an object. Text that cannot be parsed, which includes broken UTF-8 and an empty
  // line, gets a null id even if an id can be seen in it, as with the 5 in `deep`.
  const Case cases[] = {
      {"[1,2]", nullptr, kInvalidRequest},
      {R"("sources")", nullptr, kInvalidRequest},
      {R"({"action":"move","requestId":{"n":[1]}})", Json{{"n", {1}}}, kInvalidAction},
      {R"({"requestId":3})", 3, kInvalidAction},
      {R"({"action":5,"requestId":4})", 4, kInvalidAction},
      {"{\"action\":\"sources\",\"requestId\":\"\xff\xfe\"}", nullptr, ""},
      {"{\"action\":\"sources\",\"requestId\":\"\xe5\xad\"}", nullptr, ""},
      {deep, nullptr, ""},
      {"not json", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    session.send(c.line);
    // One answer is read for each line sent, so a request answered twice or not at all would put
    // the following cases out of step.
    const std::string line = session.next_line();
    EXPECT_TRUE(is_ascii(line)) << line;
    const Json answer = parse_json(line);
    EXPECT_EQ(answer["requestId"], c.request_id) << c.line.substr(0, 60);
    ASSERT_TRUE(answer.contains("error")) << line;
    EXPECT_FALSE(answer.contains("result")) << line;
    if (!c.error.empty()) EXPECT_EQ(answer["error"], c.error) << c.line.substr(0, 60);
    else EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  // Still serving.
  session.send(text(request(9, "stop")));
  EXPECT_EQ(session.next_message(), Json({{"requestId", 9}, {"result", {{"stopped", true}}}}));
}

TEST(HelperProtocol, InspectAnswersRecordOrNullWithProcessTest) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video", 7, true));
  ProtocolSession session(backend);
  session.next_line();
  session.send(text(request(1, "inspect", {{"id", "101"}})));
  EXPECT_EQ(session.next_message()["result"]["id"], "101");
  session.send(text(request(2, "inspect", {{"id", "101"}, {"pid", 7}})));
  EXPECT_EQ(session.next_message()["result"]["pid"], 7);
  // A window that exists but belongs to another process gives a null result, just like an unknown
  // id in the next request, and not an error.
  session.send(text(request(3, "inspect", {{"id", "101"}, {"pid", 8}})));
  EXPECT_EQ(session.next_message(), Json({{"requestId", 3}, {"result", nullptr}}));
  session.send(text(request(4, "inspect", {{"id", "999"}})));
  EXPECT_EQ(session.next_message(), Json({{"requestId", 4}, {"result", nullptr}}));
}

// A font lister that holds every call until released, so answers can be
// shown to come while other requests are served.
class GatedFonts {
 public:
  Json list() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so that wait_started() can see calls that are still held.
    ++started_;
    // The test and the held calls wait on the same condition variable, so every waiter has to be
    // woken; waking only one could pick another held call and leave the test asleep.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return Json{{"fonts", Json::array()}, {"message", "call " + std::to_string(started_)}};
  }
  // False when fewer calls started within the guard time.
  bool wait_started(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The gate never closes again, so calls that come after this return at once.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
};

TEST(HelperProtocol, FontRequestsRunBesideOtherRequests) {
  StandInBackend backend;
  GatedFonts fonts;
  // The lister refers to `fonts`, which is declared before the session and therefore destroyed
  // after the session has joined its thread.
  ProtocolSession session(backend, [&] { return fonts.list(); });
  session.next_line();
  session.send(text(request("f1", "fonts")));
  session.send(text(request("f2", "fonts")));
  if (!fonts.wait_started(2)) {  // both run at once, each on its own thread
    // FAIL() returns from the test, and the session's destructor then waits for the protocol to
    // end. The gate is opened first so that no font call is still held by then.
    fonts.open();
    FAIL() << "the font requests did not run beside each other";
  }
  session.send(text(request("s", "sources")));
  // Both font calls are still held at this point, so this answer can only come if they do not
  // block the request loop.
  EXPECT_EQ(session.next_message()["requestId"], "s");
  session.send(text(request("x", "stop")));
  EXPECT_EQ(session.next_message()["requestId"], "x");
  fonts.open();
  // The two font calls finish in no fixed order, so the ids are gathered in a set and compared
  // once both are in.
  std::set<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    const Json answer = session.next_message();
    EXPECT_TRUE(answer["result"].contains("fonts")) << answer;
    answered.insert(answer["requestId"].get<std::string>());
  }
  EXPECT_EQ(answered, (std::set<std::string>{"f1", "f2"}));
}

TEST(HelperProtocol, FontListingFailureFailsThatRequestOnly) {
  StandInBackend backend;
  // The return type has to be written out: a lambda that only throws is deduced to return void and
  // would not convert to std::function<Json()>.
  ProtocolSession session(backend, []() -> Json { throw std::runtime_error("font walk broke"); });
  session.next_line();
  session.send(text(request(1, "fonts")));
  EXPECT_EQ(session.next_message(), Json({{"requestId", 1}, {"error", "font walk broke"}}));
  session.send(text(request(2, "stop")));
  EXPECT_EQ(session.next_message()["requestId"], 2);
}

TEST(HelperProtocol, ShutdownEndsTheLoopAfterAnswering) {
  StandInBackend backend;
  ProtocolSession session(backend);
  session.next_line();
  // Both requests go in with one send, so the second is already waiting when the shutdown is
  // handled. A loop that went on reading would answer it.
  session.send(text(request(1, "shutdown")) + "\n" + text(request(2, "sources")));
  EXPECT_EQ(session.next_message(), Json({{"requestId", 1}, {"result", {{"stopped", true}}}}));
  // After the join nothing can write any more, so an empty list of lines is final and not just
  // early.
  session.finish();
  EXPECT_TRUE(session.remaining_lines().empty());
}

TEST(HelperProtocol, WatchSendsGeometryOnlyWhenSomethingChanges) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video Output", 7, true));
  ProtocolSession session(backend);
  session.next_line();
  session.send(text(request(1, "start", {{"id", "101"}})));
  // A start gives two lines: the answer with the window's record, then the first geometry message,
  // which comes although nothing has changed yet.
  EXPECT_EQ(session.next_message(), Json({{"requestId", 1}, {"result", window_record("101", "Serato Video Output", 7, true)}}));
  const Json first = session.next_message();
  EXPECT_EQ(text(first), text(Json{{"event", "geometry"},
                                   {"targetId", "101"},
                                   {"targetPID", 7},
                                   {"target", window_record("101", "Serato Video Output", 7, true)},
                                   {"closed", false}}));
  expect_quiet(session);

  // Moved: exactly one message with the new bounds.
  backend.put(window_record("101", "Serato Video Output", 7, true, 300, 200));
  const Json moved = session.next_message();
  EXPECT_EQ(moved["target"]["bounds"]["x"], 300);
  expect_quiet(session);

  // Stop, then start again: the first message comes again.
  session.send(text(request(2, "stop")));
  EXPECT_EQ(session.next_message()["requestId"], 2);
  // Lets the watch loop run without a target before the restart. Two passes are needed for one of
  // them to have surely begun after the stop was answered.
  session.wait_watch_passes(2);
  session.send(text(request(3, "start", {{"id", "101"}})));
  EXPECT_EQ(session.next_message()["requestId"], 3);
  // The window has not changed since `moved` was sent, so this message comes only if starting
  // again forgets what was last reported.
  EXPECT_EQ(session.next_message(), moved);

  // Closed: one message, then silence.
  backend.remove("101");
  // The window's record is gone, yet the message still carries the process id, which must
  // therefore be remembered from the time the window was seen.
  EXPECT_EQ(session.next_message(), Json({{"event", "geometry"},
                                          {"targetId", "101"},
                                          {"targetPID", 7},
                                          {"target", nullptr},
                                          {"closed", true}}));
  expect_quiet(session);
}

TEST(HelperProtocol, StartOnMinimisedWindowFailsAndKeepsTheTarget) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video Output", 7, true));
  backend.put(window_record("202", "Serato Video Output", 7, false));
  ProtocolSession session(backend);
  session.next_line();
  session.send(text(request(1, "start", {{"id", "101"}})));
  EXPECT_EQ(session.next_message()["requestId"], 1);
  EXPECT_EQ(session.next_message()["targetId"], "101");
  // A window that is not visible, an id that no window has and an empty id all get the same error.
  for (const std::string id : {"202", "303", ""}) {
    session.send(text(request(id, "start", {{"id", id}})));
    EXPECT_EQ(session.next_message(), Json({{"requestId", id}, {"error", kTargetClosed}}));
  }
  session.send(text(request(4, "start", {{"id", 101}})));  // not text: names no window
  EXPECT_EQ(session.next_message(), Json({{"requestId", 4}, {"error", kTargetClosed}}));
  // The old target is still watched.
  backend.put(window_record("101", "Serato Video Output", 7, true, 50, 60));
  // This message would not come if one of the failed starts had cleared or replaced the target.
  const Json moved = session.next_message();
  EXPECT_EQ(moved["targetId"], "101");
  EXPECT_EQ(moved["target"]["bounds"]["y"], 60);
}

// A client reads the answer to "start" as the line after which geometry is
// of the new target: never a message of the new target before the answer,
// nor one of the old target after it. The watch loop looks without pause
// while the starts alternate, so a pass lands between changing the target
// and answering many times over the run if the two are not kept together.
TEST(HelperProtocol, AnswersToStartAndGeometryMessagesNeverCross) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video Output", 7, true, 10, 20));
  backend.put(window_record("202", "Serato Video Output", 7, true, 30, 40));
  // With a period of zero the passes follow one another without a pause, which gives the two
  // threads the most chances to cross.
  ProtocolSession session(backend, {}, std::chrono::milliseconds(0));
  session.next_line();
  std::string previous;
  for (int round = 0; round < 300; ++round) {
    const std::string target = round % 2 == 0 ? "101" : "202";
    session.send(text(request(round, "start", {{"id", target}})));
    for (;;) {
      const Json line = session.next_message();
      // A timeout yields a null Json, which is no object, so a silent protocol ends the test here
      // instead of looping.
      ASSERT_TRUE(line.is_object()) << "round " << round;
      if (line.contains("requestId")) {
        ASSERT_EQ(line["requestId"], round) << line;
        break;
      }
      // Before the answer only the old target may be named. In round 1, which switches from "101"
      // to "202", a "202" message seen here has overtaken its answer. In round 0 `previous` is
      // empty, so any geometry message at all fails.
      ASSERT_EQ(line["targetId"], previous) << "round " << round << ": " << line;
    }
    // Each start reports its target once even when the window is unchanged. Taking that message
    // here keeps it from being read as an early line of the next round.
    Json geometry = session.next_message();
    ASSERT_EQ(geometry["targetId"], target) << "round " << round << ": " << geometry;
    previous = target;
  }
}

TEST(HelperProtocol, BackendFailureWhileWatchingGivesOneErrorAndRecovers) {
  StandInBackend backend;
  backend.put(window_record("101", "Serato Video Output", 7, true));
  ProtocolSession session(backend);
  session.next_line();
  session.send(text(request(1, "start", {{"id", "101"}})));
  session.next_message();
  // Kept for the end of the test, where the same message must come again.
  const Json watching = session.next_message();
  backend.fail_with("window list unavailable");
  // "closed" stays false with a null target: the window could not be looked up, which is different
  // from having gone.
  EXPECT_EQ(text(session.next_message()), text(Json{{"event", "geometry"},
                                                    {"targetId", "101"},
                                                    {"targetPID", 7},
                                                    {"target", nullptr},
                                                    {"closed", false},
                                                    {"error", "window list unavailable"}}));
  // The backend still fails on each of these passes, but the same error must not be sent again.
  expect_quiet(session);
  backend.fail_with("");
  // The window is the same as before the failure. It is reported again because the last message
  // sent was the error, so the client needs to learn that the target is back.
  EXPECT_EQ(session.next_message(), watching);
}

TEST(HelperProtocol, MacTargetFollowsTheOnlyVideoWindowOfItsProcess) {
  // Each case: the windows present after the target "101" of process 7
  // vanished, and the target the watch loop then reports.
  struct Case {
    std::vector<Json> windows;
    Json reported;  // the new target's id, or null for closed
  };
  // The target moves only to a single visible window of the same process. Window "102" alone
  // qualifies; with "103" beside it the choice is ambiguous, under process 8 it belongs to another
  // program, and when hidden it does not count.
  const Case cases[] = {
      {{window_record("102", "Serato Video", 7, true)}, "102"},
      {{window_record("102", "Serato Video", 7, true), window_record("103", "Serato Video", 7, true)}, nullptr},
      {{window_record("102", "Serato Video", 8, true)}, nullptr},
      {{window_record("102", "Serato Video", 7, false)}, nullptr},
  };
  for (const Case& c : cases) {
    StandInBackend backend("darwin");
    backend.put(window_record("101", "Serato Video", 7, true));
    ProtocolSession session(backend);
    EXPECT_EQ(session.next_message()["platform"], "darwin");
    session.send(text(request(1, "start", {{"id", "101"}})));
    // This takes the answer to the start, and the next call takes the first geometry message, so
    // that the message read after the change is the one about the vanished window.
    session.next_message();
    session.next_message();
    backend.remove("101");
    for (const Json& window : c.windows) backend.put(window);
    const Json message = session.next_message();
    // The change is still reported under the old id, so that a client can match it to the target
    // it knows; the new window appears only inside "target".
    EXPECT_EQ(message["targetId"], "101");
    if (c.reported.is_null()) {
      EXPECT_EQ(message["closed"], true) << message;
    } else {
      EXPECT_EQ(message["target"]["id"], c.reported) << message;
      // The new window is now the target itself.
      const Json next = session.next_message();
      // Following takes two messages: the first has targetId "101" with the record of "102", and
      // the second has targetId "102". After that the watch is quiet again.
      EXPECT_EQ(next["targetId"], c.reported) << next;
      expect_quiet(session);
    }
  }
}

}  // namespace
}  // namespace kelvo::overlay
