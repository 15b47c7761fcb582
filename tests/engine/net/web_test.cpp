/*
 * Sends web requests to a local HTTP server and checks what the caller gets: an answer or error
 * text delivered in a frame, and versioned answers kept in a disk cache. The fixture registers the
 * routes and starts the server; a test then starts a request and runs frames until it is done. The
 * hit counter shows whether the bundle route was really asked. The last two tests check text
 * helpers for addresses and logs, and need neither world nor server.
 */
#include <atomic>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "engine/net/web.h"
#include "support/harness.h"
#include "support/loopback_server.h"

using namespace engine;

namespace {

// Handlers run on httplib's threads, hence the atomic counter. The payload is a plain string, so a
// test may change it only while no bundle request is under way.
class WebTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    srv.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello there", "text/plain");
    });
    srv.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    srv.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // HTTP gives 204 and 304 no body, so only the other codes get one.
      if (res.status != 204 && res.status != 304) res.set_content("[1]", "application/json");
    });
    srv.server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    srv.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    // Each answer points to the next number, /loop/0 to /loop/1 and so on. No address repeats, so
    // only a limit on the number of redirects ends the chain.
    srv.server.Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(srv.url("/loop/" + std::to_string(n + 1)));
    });
    srv.server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(200000, 'x'), "text/plain");
    });
    srv.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    srv.server.Get("/bundle", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(payload, "application/octet-stream");
    });
    srv.start();
  }
  // The handlers use this fixture's members, so the server stops first. A test may have stopped it
  // already, so stop() must bear a second call.
  void TearDown() override {
    srv.stop();
    WorldTest::TearDown();
  }
  bool finish(const WebRequest& r) { return run_until([&] { return r.is_done(); }); }

  testing_support::LoopbackServer srv;
  std::atomic<int> hits{0};
  std::string payload = "bundle bytes v1";
};

TEST_F(WebTest, GetDeliversTheAnswerInAFrameAfterItArrived) {
  WebRequest r = web_get(srv.url("/hello"));
  EXPECT_FALSE(r.is_done());
  EXPECT_EQ(r.progress(), 0.0f);
  // Leaves time for the local answer to arrive while no frame runs, so a finished request here
  // would mean completion outside a frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(r.is_done()) << "nothing moves between frames";
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(r.error(), "");
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.text(), "hello there");
  EXPECT_EQ(r.progress(), 1.0f);
  EXPECT_FALSE(r.from_cache());
}

class Waiter : public Component {
 public:
  std::string got;
  // The address is taken by value because the coroutine can outlive the caller's temporary string;
  // a reference parameter would dangle after the first suspension.
  Routine fetch(std::string url) {
    WebRequest r = web_get(std::move(url));
    co_await r;
    got = r.text();
  }
};

TEST_F(WebTest, ARoutineAwaitsARequest) {
  auto& w = world().create_object("w").add_component<Waiter>();
  w.start_routine(w.fetch(srv.url("/hello")));
  ASSERT_TRUE(run_until([&] { return !w.got.empty(); }));
  EXPECT_EQ(w.got, "hello there");
}

TEST_F(WebTest, FailuresEndWithAnErrorText) {
  struct Case {
    std::string url;
    RequestOptions options;
    std::string error_part;
  };
  RequestOptions small;
  small.max_bytes = 1000;
  RequestOptions quick;
  quick.total_timeout_ms = 200;
  // The parts "imed out" and "onnect" drop their first letter so that either capitalisation
  // matches. The small limit of 1000 bytes meets a body of 200000, and the quick one of 200 ms
  // meets a handler that sleeps 1500 ms.
  const Case cases[] = {
      {srv.url("/missing"), {}, "HTTP error 404"},
      {srv.url("/to-file"), {}, "file"},
      {srv.url("/loop/0"), {}, "redirect"},
      {srv.url("/huge"), small, "larger than 1000 bytes"},
      {srv.url("/slow"), quick, "imed out"},
      {"file:///etc/passwd", {}, "refused"},
      {"ftp://127.0.0.1/x", {}, "refused"},
      {srv.url("/hello") + "\r\nX: y", {}, "refused"},
      {"http://127.0.0.1:1/nobody", {}, "onnect"},
      // Only 2xx with a body: a redirect that goes nowhere, "not modified" or an empty success is no answer.
      {srv.url("/status/300"), {}, "HTTP error 300"},
      {srv.url("/status/302"), {}, "HTTP error 302"},
      {srv.url("/status/304"), {}, "HTTP error 304"},
      {srv.url("/status/204"), {}, "HTTP 204 without an answer"},
      {srv.url("/empty"), {}, "HTTP 200 without an answer"},
  };
  for (const Case& c : cases) {
    WebRequest r = web_get(c.url, c.options);
    ASSERT_TRUE(finish(r)) << c.url;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.url << ": " << r.error();
    EXPECT_EQ(r.text(), "") << c.url;
  }
}

TEST_F(WebTest, CacheServesAVersionWithoutTheNetworkAndARaisedVersionDownloadsAgain) {
  WebRequest first = web_get_cached(srv.url("/bundle"), 5);
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(first.text(), "bundle bytes v1");
  EXPECT_FALSE(first.from_cache());
  std::string url = srv.url("/bundle");
  // With the server down, a later success can come only from the cache.
  srv.stop();

  WebRequest again = web_get_cached(url, 5);
  EXPECT_FALSE(again.is_done()) << "even a cached answer arrives in a frame";
  ASSERT_TRUE(finish(again));
  EXPECT_EQ(again.error(), "");
  EXPECT_EQ(again.text(), "bundle bytes v1");
  EXPECT_TRUE(again.from_cache());

  WebRequest raised = web_get_cached(url, 6);
  ASSERT_TRUE(finish(raised));
  EXPECT_NE(raised.error(), "") << "version 6 is not cached and the server is gone";
  // Still the one download from the first request.
  EXPECT_EQ(hits, 1);

  // Nothing but the one finished entry is left in the folder (no temporary files).
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "cache")) {
    ++files;
    // Version 5 gives a name ending in "-v5.cache". A temporary name continues with ".tmp-" and a
    // pid, so it would fail this test.
    EXPECT_TRUE(e.path().filename().string().ends_with("-v5.cache")) << e.path();
  }
  EXPECT_EQ(files, 1);
}

TEST_F(WebTest, AnAnswerThatFailsItsCheckIsNotCachedAndADamagedEntryIsFetchedAgain) {
  // An empty result accepts the bytes; other text rejects them and becomes the request's error, as
  // "not v2" does for the v1 payload.
  auto check = [](const std::string& bytes) { return bytes.ends_with("v2") ? std::string() : "not v2"; };
  WebRequest bad = web_get_cached(srv.url("/bundle"), 1, check);
  ASSERT_TRUE(finish(bad));
  EXPECT_EQ(bad.error(), "not v2");
  EXPECT_FALSE(std::filesystem::exists(world().subsystem<Web>()->cache().file(srv.url("/bundle"), 1)));

  payload = "bundle bytes v2";
  WebRequest good = web_get_cached(srv.url("/bundle"), 1, check);
  ASSERT_TRUE(finish(good));
  EXPECT_EQ(good.text(), "bundle bytes v2");

  // A cached entry of another address never serves this one, and a damaged entry is replaced.
  std::string err;
  // Puts bytes straight into the cache that the check will reject, so the request has to drop them
  // and download.
  ASSERT_TRUE(world().subsystem<Web>()->cache().write(srv.url("/bundle"), 2, "garbage", err));
  WebRequest refetched = web_get_cached(srv.url("/bundle"), 2, check);
  ASSERT_TRUE(finish(refetched));
  EXPECT_EQ(refetched.text(), "bundle bytes v2");
  EXPECT_FALSE(refetched.from_cache());
  // One hit each for the rejected answer, the good one and the refetch.
  EXPECT_EQ(hits, 3);
  // Version 2 is cached for the bundle address by now, so only the differing address can make this
  // read come back empty.
  EXPECT_FALSE(world().subsystem<Web>()->cache().read("http://elsewhere/bundle", 2).has_value());
}

TEST_F(WebTest, TemporaryCacheFilesOfEndedProcessesAreRemovedAtStart) {
  const std::filesystem::path dir = data_dir / "cache";
  std::filesystem::create_directories(dir);
  // A pid far above any real one (pid_max is at most 2^22) belongs to no process.
  const std::filesystem::path stale = dir / "0123456789abcdef-v5.cache.tmp-99999999";
  // The parent process is alive while the test runs, so its pid stands for a writer still at work.
  const std::filesystem::path busy = dir / ("0123456789abcdef-v6.cache.tmp-" + std::to_string(getppid()));
  const std::filesystem::path entry = dir / "0123456789abcdef-v5.cache";
  for (const auto& file : {stale, busy, entry}) std::ofstream(file) << "x";
  // The cleanup happens when the world starts, so the files must be in place before the restart.
  restart_world();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(busy)) << "a running process may still be writing it";
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(std::find(log_lines().begin(), log_lines().end(), "web: removed 1 temporary files left in " + dir.string()),
            log_lines().end());
}

TEST(WebAddresses, LoggedTextIsPrintableAndCapped) {
  EXPECT_EQ(printable_excerpt("ok [x]", 100), "ok [x]");
  // Line breaks and tabs become two-character escapes, a backslash is doubled, and other bytes
  // outside printable ASCII become \x and two hex digits. The two UTF-8 bytes of é are therefore
  // escaped one by one.
  EXPECT_EQ(printable_excerpt("a\nb\r\tc\x1b[31m\\\x7f\xc3\xa9", 100), "a\\nb\\r\\tc\\x1b[31m\\\\\\x7f\\xc3\\xa9");
  // The cap of 3 counts bytes of the input, and the note gives the full length of 6.
  EXPECT_EQ(printable_excerpt("abcdef", 3), "abc... (6 bytes in all)");
}

TEST(WebAddresses, MaskAndEncode) {
  EXPECT_EQ(mask_query_value("https://h/exec?ssid=a&sheet=b&pass=secret&action=GetData", "pass"),
            "https://h/exec?ssid=a&sheet=b&pass=****&action=GetData");
  // The name must match whole, so passport keeps its value, and an empty value gets the same four
  // stars as a long one.
  EXPECT_EQ(mask_query_value("https://h/exec?passport=1&pass=", "pass"), "https://h/exec?passport=1&pass=****");
  EXPECT_EQ(mask_query_value("https://h/exec", "pass"), "https://h/exec");
  // A space becomes %20 rather than a plus sign, é is encoded as its two UTF-8 bytes, and the
  // tilde stays as it is.
  EXPECT_EQ(encode_query_value("a b&c#d=e/é~"), "a%20b%26c%23d%3De%2F%C3%A9~");
}

}  // namespace
