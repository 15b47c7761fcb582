/*
 * Runs RemoteSheetConnector against an HTTP server on the loopback interface and checks what a
 * fetch leaves behind: its status text, the stored prefs and the log. A test fills body and
 * delay_ms, takes a connector from connector() and calls fetch(), which connects and runs the
 * world until the status changes. The server's handlers answer from those same fields and keep the
 * received query in seen, so the fields are set before a fetch starts and seen is read after it
 * ends. The last test calls parse_sheet_answer directly, with neither world nor server.
 */
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "prompts/remote_sheet.h"
#include "support/harness.h"
#include "support/loopback_server.h"

using namespace engine;

namespace {

// The ampersand and the hash have a meaning in a URL: unescaped, the first would start another
// parameter and the second would cut the query off.
const char* kPassword = "s3cret&x#y";

// Owns the server and the settings that point to it. Settings and the environment variable are not
// part of the fixture object, so TearDown has to clear them for the tests that follow.
class RemoteSheet : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // Handlers run on a server thread, so the delay holds up the answer while the world goes on
    // running frames.
    srv.server.Get("/exec", [this](const httplib::Request& req, httplib::Response& res) {
      seen = req.params;
      if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      res.set_content(body, "application/json");
    });
    // A client that follows redirects must still refuse one that leaves HTTP for a local file.
    srv.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // Any status, with the body as an answer would carry it (a 3xx without a Location goes nowhere).
    srv.server.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // A 204 answer has no body by definition, so none is set.
      if (res.status != 204) res.set_content(body, "application/json");
    });
    srv.start();
    settings().set("remote_sheet_address", srv.url("/exec"));
    settings().set("remote_sheet_spreadsheet_id", "sheet-1");
    settings().set("remote_sheet_worksheet", "Config");
    setenv("STOPLINE_SHEET_PASSWORD", kPassword, 1);
    // Rows carrying this identifier in bundleIdentifier are the ones meant for the running app.
    app = settings().application_identifier();
  }
  void TearDown() override {
    // The server stops first, because its handlers use members of this fixture through the
    // captured pointer.
    srv.stop();
    for (const char* key : {"remote_sheet_address", "remote_sheet_spreadsheet_id", "remote_sheet_worksheet"})
      settings().set(key, "");
    unsetenv("STOPLINE_SHEET_PASSWORD");
    WorldTest::TearDown();
  }
  // max_wait counts game time, which frames can advance faster than the real clock. The large
  // default keeps that limit out of tests about something else.
  RemoteSheetConnector& connector(float max_wait = 1000, bool debug = true) {
    auto& c = world().create_object("MoreGames").add_component<RemoteSheetConnector>();
    c.maxWaitTime = max_wait;
    c.debugMode = debug;
    return c;
  }
  /// Runs the fetch to its end; the status it ended with.
  std::string fetch(RemoteSheetConnector& c) {
    c.Connect();
    // Compares with the exact text shown during a fetch, trailing space included; a different
    // spelling would end the wait at once. On a timeout the check fails, but the unfinished status
    // is still returned.
    EXPECT_TRUE(run_until([&] { return c.currentStatus != "Stablishing Connection... "; }, 20));
    return c.currentStatus;
  }
  // Keeps an absent key apart from a stored empty text, a difference the storing rules depend on.
  std::optional<std::string> stored(const char* key) {
    if (!world().prefs().has_key(key)) return std::nullopt;
    return world().prefs().get_string(key);
  }
  bool logged(std::string_view part) const {
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  testing_support::LoopbackServer srv;
  std::string body;
  int delay_ms = 0;
  httplib::Params seen;
  std::string app;
};

TEST_F(RemoteSheet, ThreeAppsStoreOnlyTheMatchingRowAndTheAccessWordNeverReachesTheLog) {
  // The matching row stands in the middle, so taking simply the first or the last row would fail.
  body = R"([{"bundleIdentifier":"com.other.one","MoreGamesLink":"l1","moreGamesImageLink":"i1","Version":"1.1"},
             {"bundleIdentifier":")" + app + R"(","MoreGamesLink":"a,b,,c","moreGamesImageLink":"x,y","Version":1.3},
             {"bundleIdentifier":"com.other.two","MoreGamesLink":"l3","moreGamesImageLink":"i3","Version":"9"}])";
  auto& c = connector();
  EXPECT_EQ(c.currentStatus, "Offline");
  EXPECT_EQ(fetch(c), "Data Successfully Retrieved!");
  EXPECT_FALSE(c.updating);
  EXPECT_EQ(stored("MoreGamesLinks"), "a,b,,c");
  EXPECT_EQ(stored("MoreGameImageLink"), "x,y");
  EXPECT_EQ(stored("Version"), "1.3") << "a number in the sheet gives its decimal text";
  EXPECT_TRUE(logged("Lenght count 3"));
  EXPECT_TRUE(logged("cubdle identifier " + app));
  EXPECT_TRUE(logged("version 1.3"));

  // The query reaches the service with each value intact, the access word included.
  EXPECT_EQ(seen.find("ssid")->second, "sheet-1");
  EXPECT_EQ(seen.find("sheet")->second, "Config");
  // The server has decoded the query, so equality shows that the special characters were escaped
  // on the way.
  EXPECT_EQ(seen.find("pass")->second, kPassword);
  EXPECT_EQ(seen.find("action")->second, "GetData");
  // A fifth parameter would mean that the ampersand in the password had split the query.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(logged("Connecting to webservice on " + srv.url("/exec") + "?ssid=sheet-1&sheet=Config&pass=****&action=GetData"));
  // Looks for the part before the special characters, which reads the same whether the password is
  // logged raw or percent-encoded.
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

TEST_F(RemoteSheet, RowChoiceAndStoringRules) {
  struct Case {
    const char* what;
    std::string body;
    // No value means that the key must not exist after the fetch; an empty text means that it must
    // exist and be empty.
    std::optional<std::string> links, images, version;
    bool identifier_logged;
  };
  // An empty image column and a missing one differ: the first blocks both link keys, while the
  // second stores the links and an empty image text.
  const Case cases[] = {
      {"no row matches: the first is used",
       R"([{"bundleIdentifier":"com.a","MoreGamesLink":"l1","moreGamesImageLink":"i1","Version":"2.0"},
           {"bundleIdentifier":"com.b","MoreGamesLink":"l2","moreGamesImageLink":"i2","Version":"3.0"}])",
       "l1", "i1", "2.0", false},
      {"an empty image column writes neither link key",
       R"([{"bundleIdentifier":")" + app + R"(","MoreGamesLink":"l1","moreGamesImageLink":"","Version":"2.1"}])",
       std::nullopt, std::nullopt, "2.1", true},
      {"missing columns store the empty text",
       R"([{"bundleIdentifier":")" + app + R"(","MoreGamesLink":"l1"}])", "l1", "", "", true},
      {"an empty sheet stores nothing", "[]", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    restart_world();
    // Saved prefs outlive a world, so the file is removed after the restart and before the new
    // world is asked for its prefs. Otherwise values from the previous case would pass for new
    // ones.
    std::filesystem::remove(data_dir / "prefs.db");
    world().prefs();  // a fresh store
    for (const char* key : {"MoreGamesLinks", "MoreGameImageLink", "Version"}) ASSERT_FALSE(stored(key)) << c.what;
    body = c.body;
    auto& conn = connector();
    // The log runs on across the cases. Counting from here keeps the identifier line of the third
    // case, for example, from being found in the fourth, which expects none.
    std::size_t lines_before = log_lines().size();
    EXPECT_EQ(fetch(conn), "Data Successfully Retrieved!") << c.what;
    EXPECT_EQ(stored("MoreGamesLinks"), c.links) << c.what;
    EXPECT_EQ(stored("MoreGameImageLink"), c.images) << c.what;
    EXPECT_EQ(stored("Version"), c.version) << c.what;
    bool identifier = false;
    for (std::size_t i = lines_before; i < log_lines().size(); ++i)
      identifier = identifier || log_lines()[i].starts_with("cubdle identifier ");
    EXPECT_EQ(identifier, c.identifier_logged) << c.what;
  }
}

TEST_F(RemoteSheet, FailuresStoreNothingAndEndWithTheirStatus) {
  struct Case {
    const char* what;
    std::string body;
    int delay_ms;
    float max_wait;
    const char* path;
    // Only the start is fixed, since a connection error goes on with the elapsed time and the
    // cause. An empty error_part is found in any text and so asks for nothing more.
    std::string status_start;
    const char* error_part;
  };
  // Several bodies would be accepted under other conditions, so that only the named cause can fail
  // them. The oversized one is a valid empty array of kMaxAnswerBytes spaces plus two brackets,
  // and the late one is an empty sheet.
  const Case cases[] = {
      {"rejected password", "\"Incorrect Password.\"", 0, 1000, "/exec", "Connection error: Incorrect Password.", ""},
      {"unparsable answer", "<html>oops</html>", 0, 1000, "/exec", "Data error: could not parse retrieved data as json.", ""},
      {"rows that are not objects", "[1, 2]", 0, 1000, "/exec", "Data error: could not parse retrieved data as json.", ""},
      {"an answer past the byte cap", "[" + std::string(RemoteSheetConnector::kMaxAnswerBytes, ' ') + "]", 0, 1000, "/exec",
       "Connection error after", "larger than"},
      {"a redirect to a file address", "", 0, 1000, "/moved", "Connection error after", "file"},
      {"an answer after maxWaitTime", "[]", 1500, 0.5f, "/exec", "Connection error after", ""},
      // Only a 2xx answer with a body is an answer: anything else is parsed and stored by nobody.
      {"a 300 answer", R"([{"Version":"6"}])", 0, 1000, "/status/300", "Connection error after", "HTTP error 300"},
      {"a 302 without a Location", R"([{"Version":"6"}])", 0, 1000, "/status/302", "Connection error after", "HTTP error 302"},
      {"a 204 without a body", "", 0, 1000, "/status/204", "Connection error after", "HTTP 204 without an answer"},
      {"a 200 without a body", "", 0, 1000, "/exec", "Connection error after", "HTTP 200 without an answer"},
  };
  for (const Case& c : cases) {
    restart_world();
    // An earlier value shows that a failed fetch neither overwrites nor removes what is stored.
    world().prefs().set_string("Version", "1.0");
    body = c.body;
    delay_ms = c.delay_ms;
    settings().set("remote_sheet_address", srv.url(c.path));
    auto& conn = connector(c.max_wait);
    std::string status = fetch(conn);
    EXPECT_TRUE(status.starts_with(c.status_start)) << c.what << ": " << status;
    EXPECT_NE(status.find(c.error_part), std::string::npos) << c.what << ": " << status;
    EXPECT_EQ(stored("Version"), "1.0") << c.what;
    EXPECT_FALSE(stored("MoreGamesLinks")) << c.what;
    EXPECT_FALSE(errors().empty()) << c.what;
    EXPECT_FALSE(conn.updating) << c.what;
  }
  // The slow answer: the wait ended on game time (0.5 s = 30 frames), logged before the error.
  EXPECT_TRUE(logged("Max wait time reached, connection aborted."));
  // The elapsed time follows the word without a space, as the message is built.
  EXPECT_TRUE(logged("Connection error after0.5"));
}

TEST_F(RemoteSheet, ASecondConnectWhileOneRunsIsIgnored) {
  body = R"([{"Version":"2.0"}])";
  // Holds the first answer back long enough for the second Connect to meet a running fetch.
  delay_ms = 300;
  auto& c = connector(1000);
  c.Connect();
  c.Connect();  // the running fetch is neither shared nor restarted
  EXPECT_TRUE(logged("remote configuration: a fetch is already running; this Connect is ignored"));
  // Waits on updating, the flag that tells whether another Connect would be accepted.
  ASSERT_TRUE(run_until([&] { return !c.updating; }, 20));
  EXPECT_EQ(c.currentStatus, "Data Successfully Retrieved!");
  EXPECT_EQ(stored("Version"), "2.0");
  run_for(12);  // past the wait limit of a request that would have been left running
  // front() is evaluated only if the check fails, hence only when the list has an entry.
  EXPECT_TRUE(errors().empty()) << errors().front();
  c.Connect();  // once it is over, a new fetch may start
  EXPECT_TRUE(c.updating);
}

TEST_F(RemoteSheet, TheLoggedAnswerIsOneLineOfPrintableTextWithinItsCap) {
  // Each control character could do harm in a log: the line break starts a false entry, and the
  // escape sequence recolours a terminal.
  const std::string forged = "\n[error] forged line\x1b[31m red\r\x07";
  // The 3000 letters push the answer past the logging cap; if kLoggedAnswerBytes grew beyond the
  // length of this body, nothing would be cut and the last check would fail.
  body = "[{\"Version\":\"" + forged + std::string(3000, 'v') + "\"}]";
  auto& c = connector();
  // The status is left unchecked, because raw control characters inside a string are not valid
  // JSON and only the logged line matters here.
  fetch(c);
  const std::string* answer = nullptr;
  for (const auto& line : log_lines())
    if (line.find(" : [{") != std::string::npos) answer = &line;
  ASSERT_NE(answer, nullptr);
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and failing the
  // lower bound.
  for (char ch : *answer) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) << int(ch);
  // The doubled backslashes stand for visible escapes: the single escape byte must appear as the
  // four characters of its hex notation.
  EXPECT_NE(answer->find("\\n[error] forged line\\x1b[31m red\\r\\x07"), std::string::npos) << *answer;
  // The extra 100 bytes leave room for the text around the answer, including the note on its full
  // size.
  EXPECT_LT(answer->size(), RemoteSheetConnector::kLoggedAnswerBytes + 100);
  EXPECT_NE(answer->find("bytes in all)"), std::string::npos);
}

TEST(SheetAnswer, ParsesFlatRowsOnly) {
  std::vector<SheetRow> rows;
  // One row covers each accepted kind of value: numbers and booleans become their text, and null
  // becomes the empty text.
  EXPECT_TRUE(parse_sheet_answer(R"([{"a":"x","n":2,"f":1.5,"b":true,"z":null}])", rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["a"], "x");
  EXPECT_EQ(rows[0]["n"], "2");
  EXPECT_EQ(rows[0]["f"], "1.5");
  EXPECT_EQ(rows[0]["b"], "true");
  EXPECT_EQ(rows[0]["z"], "");
  // Refused are an empty text, a top level that is not an array, a nested value, a number too
  // large for a double (1e999), an unclosed array and text after the end.
  for (const char* bad : {"", "{}", "\"Incorrect Password.\"", "[{\"a\":[1]}]", "[{\"a\":1e999}]", "[", "[{}]x"})
    EXPECT_FALSE(parse_sheet_answer(bad, rows)) << bad;
}

}  // namespace
