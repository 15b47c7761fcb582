/*
 * Runs HTTP GETs on one libcurl multi handle and keeps versioned answers on disk. A request's
 * state is shared between the game's handles and the service, which lists it under `running` while
 * curl works on it, or under `ready` when its outcome is already known. poll_events takes both
 * kinds through Web::finish, which checks and caches versioned answers and then sets `done`, the
 * flag that awaiting routines test each frame. curl holds raw pointers into the state, so
 * something must own it until its easy handle is cleaned up.
 */
#include "engine/net/web.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <curl/curl.h>

#include "engine/core/log.h"
#include "engine/core/percent_encoding.h"
#include "engine/core/platform.h"

namespace engine {

// Shared by every copy of the handle and by the service's lists. `easy` is set only while curl
// works on the request, and a negative `version` means that the answer is not cached.
struct WebRequest::State {
  std::string url;
  RequestOptions options;
  bool done = false;
  float progress = 0;
  std::string error;
  long status = 0;
  std::string body;
  bool from_cache = false;
  // Cached requests: the version and the check an answer must pass.
  int version = -1;
  // When empty, any answer passes.
  AnswerCheck check;
  // While it runs on the network.
  CURL* easy = nullptr;
  // Cleared when the request finishes or is aborted and when the service is destroyed, so that
  // abort() on a handle that outlived the service does not reach into it.
  Web* web = nullptr;
  // curl writes here during the transfer, so the buffer has to live as long as the easy handle; a
  // local in Web::get would be gone by then.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Set by on_write, because curl reports that case only as a write error; poll_events turns the
  // flag into the message about the size.
  bool over_cap = false;
};

namespace {

// Gives the accessors that return a reference something lasting to refer to when the handle is
// empty.
const std::string& empty_text() {
  static const std::string s;
  return s;
}

// Takes the handle by value: the coroutine keeps its own share of the state, even if the awaited
// handle was a temporary.
Routine wait_until_done(WebRequest request) {
  while (!request.is_done()) co_await next_frame();
}

// Collects the body piece by piece. The cap is tested before appending, so the body stays within
// max_bytes even when the server announced no length or a wrong one. Returning less than `n` is
// how a libcurl write callback ends the transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<WebRequest::State*>(user);
  std::size_t n = size * count;
  if (s.body.size() + n > s.options.max_bytes) {
    s.over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  s.body.append(data, n);
  return n;
}

// 50 of 200 bytes give 0.25. The cap of 0.99 leaves 1 to requests that are done, and a total of 0
// (size unknown) leaves the value as it was. Returning anything but 0 could end the transfer.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& s = *static_cast<WebRequest::State*>(user);
  if (total > 0) s.progress = std::min(0.99f, static_cast<float>(static_cast<double>(now) / static_cast<double>(total)));
  return 0;
}

// The static makes the global set-up run once, however many Web objects are made, and remembers a
// failure.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// The result names cache files, so changing the arithmetic would orphan the entries already on
// disk. Unsigned bytes keep characters from 0x80 up from being sign-extended before the XOR. Two
// addresses with the same hash share a file name; DownloadCache::read tells them apart by the
// address stored inside.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Changing this text turns every existing entry into a miss, which is the way to retire an old
// file layout.
constexpr std::string_view kCacheMagic = "stopline-cache 1\n";

// Also works on a folder, given O_DIRECTORY: syncing the folder is what makes a rename inside it
// last through a power loss.
bool sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// ---- the handle --------------------------------------------------------------------

const std::string& WebRequest::url() const { return state_ ? state_->url : empty_text(); }
bool WebRequest::is_done() const { return state_ && state_->done; }
float WebRequest::progress() const { return !state_ ? 0.0f : (state_->done ? 1.0f : state_->progress); }
const std::string& WebRequest::error() const { return state_ ? state_->error : empty_text(); }
long WebRequest::status() const { return state_ ? state_->status : 0; }
const std::string& WebRequest::text() const { return state_ ? state_->body : empty_text(); }
bool WebRequest::from_cache() const { return state_ && state_->from_cache; }

Routine::ChildAwaiter WebRequest::operator co_await() const { return wait_until_done(*this).operator co_await(); }

// ---- the cache ---------------------------------------------------------------------

std::filesystem::path DownloadCache::file(std::string_view url, int version) const {
  // The longest name is 16 hex digits, "-v", 11 characters of version and ".cache", 35 in all, so
  // 64 bytes are enough. Version 3 gives the digits followed by "-v3.cache".
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-v%d.cache", static_cast<unsigned long long>(fnv1a(url)), version);
  return dir_ / name;
}

std::optional<std::string> DownloadCache::read(std::string_view url, int version) const {
  std::ifstream in(file(url, version), std::ios::binary);
  if (!in) return std::nullopt;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file begins with the magic line and the address it holds.
  std::string head = std::string(kCacheMagic) + std::string(url) + "\n";
  // A file shorter than the head, or one with another address, is a miss. The newline in the head
  // matters: without it, an address that is only the beginning of the stored one would match too.
  if (all.compare(0, head.size(), head) != 0) return std::nullopt;
  return all.substr(head.size());
}

// The order is what protects the entry: write and sync a temporary, rename it over the target,
// sync the folder, and only then delete other versions. A failure before the rename leaves the
// earlier entries as they were.
bool DownloadCache::write(std::string_view url, int version, std::string_view bytes, std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::filesystem::path target = file(url, version);
  std::filesystem::path temp = target;
  // In the same folder as the target, since rename cannot cross file systems. The process id keeps
  // two processes that store the same entry from writing into one temporary.
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string head = std::string(kCacheMagic) + std::string(url) + "\n";
  bool ok = true;
  for (std::string_view part : {std::string_view(head), bytes}) {
    // write() may take only part: with 10 bytes left and 4 written, the loop goes on with 6. An
    // interrupted call is repeated, while a result of 0 counts as failure so that the loop cannot
    // spin forever.
    while (ok && !part.empty()) {
      ssize_t n = ::write(fd, part.data(), part.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Must come before the rename, or a crash could leave the final name on contents that never
  // reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The message is built before close(), which may overwrite errno.
  if (ok) error.clear();
  else error = "cannot write " + temp.string() + ": " + std::strerror(errno);
  ::close(fd);
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = "cannot rename " + temp.string() + ": " + std::strerror(errno);
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  sync_path(dir_, O_RDONLY | O_DIRECTORY);
  // Older (or other) versions of the same address are of no further use.
  std::string prefix = target.filename().string();
  // Cuts the name just after "-v". Hex digits contain neither character, so the first match is the
  // separator, and the prefix fits every version of this address.
  prefix = prefix.substr(0, prefix.find("-v") + 2);
  // Walked with error codes: a folder that fails mid-listing ends the walk instead of throwing.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    // The ".cache" ending leaves out temporaries of other processes, which end in a process id.
    if (name.starts_with(prefix) && name.ends_with(".cache") && entry.path() != target) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  return true;
}

// Meant to run before this process writes its first entry, as the constructor of Web does, because
// files marked with our own process id are removed as well.
void DownloadCache::remove_stale_temporaries() const {
  constexpr std::string_view kMark = ".cache.tmp-";
  std::error_code ec;
  int removed = 0;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    const std::size_t mark = name.find(kMark);
    if (mark == std::string::npos) continue;
    // A file of a process that is still running may be in the middle of its write.
    const long pid = std::strtol(name.c_str() + mark + kMark.size(), nullptr, 10);
    // Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
    // another user. Our own id does not count as alive: such a file is taken as left by an earlier
    // process with the same number. Ids of 0 or below are not passed to kill(), where they would
    // mean process groups; a name without a readable number gives 0 and is removed.
    const bool writer_alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    std::error_code ignored;
    if (!writer_alive && std::filesystem::remove(entry.path(), ignored)) ++removed;
  }
  if (removed > 0) log("web: removed " + std::to_string(removed) + " temporary files left in " + dir_.string());
}

void DownloadCache::remove(std::string_view url, int version) const {
  std::error_code ec;
  std::filesystem::remove(file(url, version), ec);
}

// ---- the service -------------------------------------------------------------------

struct Web::Impl {
  // Null when libcurl could not be set up; get() then sends each request to `ready` with an error.
  CURLM* multi = nullptr;
  std::vector<std::shared_ptr<WebRequest::State>> running;  // on the network
  std::vector<std::shared_ptr<WebRequest::State>> ready;    // finish in the next step 4
};

Web::Web(std::filesystem::path cache_dir) : impl_(std::make_unique<Impl>()), cache_(std::move(cache_dir)) {
  cache_.remove_stale_temporaries();
  if (curl_ready()) impl_->multi = curl_multi_init();
  if (!impl_->multi) log_error("web: libcurl could not be set up; every request will fail");
}

// Handles may outlive the service, so running requests are ended as aborted and detached from it.
// The easy handles leave the multi handle before that is cleaned up, the order libcurl asks for.
Web::~Web() {
  for (auto& s : impl_->running) {
    curl_multi_remove_handle(impl_->multi, s->easy);
    curl_easy_cleanup(s->easy);
    s->easy = nullptr;
    s->web = nullptr;
    s->done = true;
    s->error = "aborted";
  }
  for (auto& s : impl_->ready) s->web = nullptr;
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

std::size_t Web::running() const { return impl_->running.size() + impl_->ready.size(); }

// Does nothing on an empty or finished handle. Erasing the state from the lists cannot destroy it,
// because this handle still owns a share, so `s` stays valid to the end. The partial body is
// dropped and "aborted" replaces any error already waiting in `ready`.
void WebRequest::abort() const {
  if (!state_ || state_->done) return;
  State& s = *state_;
  if (s.web) {
    auto& impl = *s.web->impl_;
    if (s.easy) {
      curl_multi_remove_handle(impl.multi, s.easy);
      curl_easy_cleanup(s.easy);
      s.easy = nullptr;
    }
    std::erase(impl.running, state_);
    std::erase(impl.ready, state_);
  }
  s.web = nullptr;
  s.done = true;
  s.body.clear();
  s.error = "aborted";
}

// A request that cannot start still gets a normal handle and waits in `ready`, so the caller sees
// every outcome through a later poll_events and no request is done before get() returns.
WebRequest Web::get(std::string url, RequestOptions options) {
  auto s = std::make_shared<WebRequest::State>();
  s->url = std::move(url);
  s->options = options;
  s->web = this;
  if (!is_web_address(s->url)) {
    s->error = "refused: only http and https addresses without spaces or control characters are fetched";
    impl_->ready.push_back(s);
    return WebRequest(s);
  }
  CURL* easy = impl_->multi ? curl_easy_init() : nullptr;
  if (!easy) {
    s->error = "web: libcurl is not available";
    impl_->ready.push_back(s);
    return WebRequest(s);
  }
  s->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, s->url.c_str());
  // Lets poll_events find the state that belongs to a finished easy handle.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, s.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Set separately because is_web_address saw only the first address, not the ones a redirect
  // leads to.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  // Lets curl refuse an answer whose announced length is too large; on_write counts the bytes that
  // really arrive.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "stopline/" STOPLINE_VERSION);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s->error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, s.get());
  // curl calls the progress function only when this option is 0.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    s->easy = nullptr;
    s->error = "web: the request could not be started";
    impl_->ready.push_back(s);
    return WebRequest(s);
  }
  impl_->running.push_back(s);
  return WebRequest(s);
}

// A cached copy is checked again on each use, so a file damaged on disk is removed and downloaded
// anew. A good copy goes through `ready` and finishes in poll_events like a download.
WebRequest Web::get_cached(std::string url, int version, AnswerCheck check, RequestOptions options) {
  if (auto bytes = cache_.read(url, version)) {
    std::string problem = check ? check(*bytes) : std::string();
    if (problem.empty()) {
      auto s = std::make_shared<WebRequest::State>();
      s->url = std::move(url);
      s->web = this;
      s->version = version;
      s->body = std::move(*bytes);
      s->from_cache = true;
      impl_->ready.push_back(s);
      return WebRequest(s);
    }
    log_warning("web: the cached copy of " + url + " is damaged (" + problem + "); downloading it again");
    cache_.remove(url, version);
  }
  WebRequest request = get(std::move(url), options);
  // Setting these after get() is early enough, because finish(), which reads them, runs only from
  // poll_events.
  request.state_->version = version;
  request.state_->check = std::move(check);
  return request;
}

// The last step for both lists. A failed request loses its body; a fresh answer with a version
// must pass its check before it is written to the cache, and a failed write only costs the
// caching. `done` is set last, when body and error are final.
void Web::finish(const std::shared_ptr<WebRequest::State>& state) {
  WebRequest::State& s = *state;
  s.web = nullptr;
  if (!s.error.empty()) s.body.clear();
  if (s.error.empty() && !s.from_cache && s.version >= 0) {
    std::string problem = s.check ? s.check(s.body) : std::string();
    std::string write_error;
    if (!problem.empty()) {
      s.error = problem;
      s.body.clear();
    } else if (!cache_.write(s.url, s.version, s.body, write_error)) {
      log_warning("web: " + write_error + " (the download is used but not cached)");
    }
  }
  s.done = true;
}

void Web::poll_events() {
  if (!impl_->ready.empty()) {
    // Moved out first because a check called by finish() may start new requests, and those append
    // to `ready`. They wait for the next call instead of disturbing this loop.
    auto ready = std::move(impl_->ready);
    impl_->ready.clear();
    for (auto& s : ready) finish(s);
  }
  if (impl_->running.empty() || !impl_->multi) return;
  int still = 0;
  curl_multi_perform(impl_->multi, &still);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The handle and the result are copied now, because the message is no longer valid after
    // curl_multi_remove_handle.
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    WebRequest::State* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto it = std::find_if(impl_->running.begin(), impl_->running.end(), [raw](auto& p) { return p.get() == raw; });
    curl_multi_remove_handle(impl_->multi, easy);
    if (it == impl_->running.end()) {
      curl_easy_cleanup(easy);
      continue;
    }
    // The list may hold the last share if the game dropped its handle, so one is taken before the
    // erase.
    std::shared_ptr<WebRequest::State> state = *it;
    impl_->running.erase(it);
    WebRequest::State& s = *state;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &s.status);
    // Tested before the general case, since a transfer stopped by on_write arrives here as a plain
    // write error.
    if (s.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
      s.error = "the answer is larger than " + std::to_string(s.options.max_bytes) + " bytes";
    } else if (code != CURLE_OK) {
      s.error = s.error_buffer[0] ? std::string(s.error_buffer) : std::string(curl_easy_strerror(code));
    } else if (s.status < 200 || s.status >= 300) {
      // Only a success carries the answer asked for: a redirect without a place to go is no answer.
      s.error = "HTTP error " + std::to_string(s.status);
    } else if (s.body.empty()) {
      s.error = "HTTP " + std::to_string(s.status) + " without an answer";
    }
    curl_easy_cleanup(easy);
    s.easy = nullptr;
    finish(state);
  }
}

// Without a service there is no poll_events to finish the request, so the state is made already
// done.
WebRequest web_get(std::string url, RequestOptions options) {
  if (Web* web = World::exists() ? World::current().subsystem<Web>() : nullptr) return web->get(std::move(url), options);
  auto s = std::make_shared<WebRequest::State>();
  s->url = std::move(url);
  s->done = true;
  s->error = "no web service is running";
  return WebRequest(s);
}

WebRequest web_get_cached(std::string url, int version, AnswerCheck check, RequestOptions options) {
  // Without a service, web_get below produces the failed request, and the cache is not consulted.
  if (Web* web = World::exists() ? World::current().subsystem<Web>() : nullptr) return web->get_cached(std::move(url), version, std::move(check), options);
  return web_get(std::move(url), options);
}

// ---- addresses ---------------------------------------------------------------------

std::string mask_query_value(std::string_view url, std::string_view key) {
  std::string out(url);
  std::size_t q = out.find('?');
  if (q == std::string::npos) return out;
  std::size_t pos = q + 1;
  // With key "token", "u?a=1&token=xyz&b=2" becomes "u?a=1&token=****&b=2". Each round handles the
  // part up to the next '&' or the end, and every occurrence of the key is masked.
  while (pos <= out.size()) {
    std::size_t end = out.find('&', pos);
    if (end == std::string::npos) end = out.size();
    std::string_view part(out.data() + pos, end - pos);
    // The '=' must follow the key directly, so "tokens=1" is left alone.
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      std::size_t value = pos + key.size() + 1;
      out.replace(value, end - value, "****");
      // The replacement can change the length, so the end is worked out anew: in the example the
      // value starts at 12, `end` moves from 15 to 16, and the next part starts at 17.
      end = value + 4;
    }
    pos = end + 1;
  }
  return out;
}

std::string printable_excerpt(std::string_view text, std::size_t max_bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The limit counts input bytes; the result can be longer, since one byte may become four
  // characters.
  const std::string_view shown = text.substr(0, max_bytes);
  out.reserve(shown.size() + 32);
  for (unsigned char c : shown) {
    // Doubled so that a backslash in the text cannot be mistaken for the start of an escape
    // written here.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      // The high half of the byte, then the low half: 0x1b gives '1' and 'b'.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

std::string encode_query_value(std::string_view value) { return percent_encode(value); }

}  // namespace engine
