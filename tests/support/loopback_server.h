#pragma once
// A web server on the loopback address for tests: handlers are set on `server` before `start`.
#include <httplib.h>

#include <string>
#include <chrono>
#include <thread>

namespace testing_support {

class LoopbackServer {
 public:
  httplib::Server server;

  /// Listens on a free port of 127.0.0.1 and serves on its own thread.
  void start() {
    server.set_keep_alive_max_count(1);  // one request a connection: stopping never waits for idle ones
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  /// Stops serving; later requests find nobody listening.
  void stop() {
    if (!thread_.joinable()) return;
    server.stop();
    thread_.join();
  }
  ~LoopbackServer() { stop(); }
  /// The address of `path` on this server.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
