#pragma once
// Web downloads on libcurl's multi interface, polled once per frame (frame step 4), and the
// versioned download cache. Only http and https are fetched, on redirects too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/routine.h"
#include "engine/core/world.h"

namespace engine {

class Web;

/// Limits of one request.
struct RequestOptions {
  /// Longest wait for the connection, in milliseconds.
  long connect_timeout_ms = 10000;
  /// Longest time for the whole transfer, in milliseconds.
  long total_timeout_ms = 60000;
  /// Largest answer accepted; a longer one ends the request with an error.
  std::size_t max_bytes = 16u << 20;
  /// Most redirects followed.
  long max_redirects = 5;
};

/// A web request as the game sees it: a shared handle that stays valid after the request ends.
/// `co_await request` inside a routine resumes it in the frame in which the request finished.
class WebRequest {
 public:
  struct State;
  WebRequest() = default;
  explicit WebRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

  /// True for a handle made by `Web` (an empty handle is never done).
  bool valid() const { return state_ != nullptr; }
  /// The address asked for.
  const std::string& url() const;
  /// True once the request has finished, with or without an error.
  bool is_done() const;
  /// 0..1; below 1 until the request is done (0 while the size is unknown), 1 once it is.
  float progress() const;
  /// Why the request failed; empty when it worked (or has not finished).
  const std::string& error() const;
  /// The HTTP status (0 before an answer, or for an answer from the cache).
  long status() const;
  /// The answer's bytes (valid once done without an error).
  const std::string& text() const;
  /// True when the answer came from the download cache.
  bool from_cache() const;
  /// Stops a running request; it ends at once with the error "aborted".
  void abort() const;

  /// Awaiting a request waits until it has finished.
  Routine::ChildAwaiter operator co_await() const;

 private:
  friend class Web;
  std::shared_ptr<State> state_;
};

/// Checks an answer before it is accepted and cached; returns an error text, empty when it is good.
using AnswerCheck = std::function<std::string(const std::string& bytes)>;

/// Files downloaded once and kept by address and version under the user's cache folder. A file is
/// written through a temporary file that is synced and renamed, so a crash never leaves a half file
/// that reads as cached; each file names its address, so two addresses never share an entry.
class DownloadCache {
 public:
  explicit DownloadCache(std::filesystem::path dir) : dir_(std::move(dir)) {}
  /// The cached bytes of `url` at `version`, or nothing.
  std::optional<std::string> read(std::string_view url, int version) const;
  /// Stores the bytes of `url` at `version` and removes its other versions; false (with `error`) on failure.
  bool write(std::string_view url, int version, std::string_view bytes, std::string& error) const;
  /// Removes the entry of `url` at `version` (a damaged entry).
  void remove(std::string_view url, int version) const;
  /// Removes the temporary files of writes that never ended (their process is gone).
  void remove_stale_temporaries() const;
  /// The file that holds an entry.
  std::filesystem::path file(std::string_view url, int version) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

/// The web service: runs requests side by side and finishes them in step 4 of a frame.
class Web : public FrameService {
 public:
  /// Downloads are cached under `cache_dir`.
  explicit Web(std::filesystem::path cache_dir);
  ~Web() override;
  Web(const Web&) = delete;
  Web& operator=(const Web&) = delete;

  /// Starts a GET of `url`. An address that is not http or https, or holds control characters or
  /// spaces, ends (in the next step 4) with an error and no network access.
  WebRequest get(std::string url, RequestOptions options = {});
  /// A GET through the download cache: a cached copy of `url` at `version` that passes `check` is
  /// used without the network; otherwise the address is downloaded, checked, and cached on success.
  WebRequest get_cached(std::string url, int version, AnswerCheck check = {}, RequestOptions options = {});
  /// Requests that have not finished yet.
  std::size_t running() const;
  DownloadCache& cache() { return cache_; }

  /// Step 4: moves the transfers on and finishes those that ended.
  void poll_events() override;

 private:
  friend class WebRequest;
  struct Impl;
  void finish(const std::shared_ptr<WebRequest::State>& state);
  std::unique_ptr<Impl> impl_;
  DownloadCache cache_;
};

/// Starts a GET on the running world's web service; without one the request fails at once.
WebRequest web_get(std::string url, RequestOptions options = {});
/// `Web::get_cached` on the running game's web service; without one the request fails at once.
WebRequest web_get_cached(std::string url, int version, AnswerCheck check = {}, RequestOptions options = {});

/// The address with the value of the query key `key` replaced by "****" (for logs).
std::string mask_query_value(std::string_view url, std::string_view key);
/// Percent-encodes a query value (RFC 3986 unreserved characters stay as they are).
std::string encode_query_value(std::string_view value);
/// Outside text made safe for one log line: control characters, backslashes and bytes of 0x7f and
/// above are written as escapes ("\n", "\x1b"), and text beyond `max_bytes` is cut, with a note of
/// the whole length.
std::string printable_excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace engine
