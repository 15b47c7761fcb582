// Web requests in the browser: the libcurl calls of engine/net/web.cpp carried out by the browser's
// fetch (emscripten_fetch). The browser runs each transfer and calls back between frames; the
// results wait here until the web service's step 4 reads them, as it reads libcurl's.
// What the browser decides itself: redirects (followed by the browser, up to its own limit, never to
// another scheme than http and https), the proxy and certificate checks, and the User-Agent.
#include <curl/curl.h>

#include <emscripten/fetch.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/core/log.h"

struct BrowserTransfers;

// The easy handle behind CURL*. The options are stored first and used when the handle is added to
// a multi handle. `fetch` is set only while the browser's request is open, and `multi` stays set
// after the end until the handle is removed.
struct BrowserTransfer {
  std::string url;
  void* user = nullptr;  // CURLOPT_PRIVATE
  long total_timeout_ms = 0;
  curl_off_t max_bytes = 0;
  char* error_buffer = nullptr;
  curl_write_callback write = nullptr;
  void* write_data = nullptr;
  curl_xferinfo_callback progress = nullptr;
  void* progress_data = nullptr;
  // While it runs.
  BrowserTransfers* multi = nullptr;
  emscripten_fetch_t* fetch = nullptr;
  double started_ms = 0;
  bool over_cap = false;  // seen in a progress report: closed at the next perform
  long status = 0;
};

// The multi handle behind CURLM*. A transfer moves from `running` to `done` when it ends, and
// curl_multi_info_read takes it out of `done`.
struct BrowserTransfers {
  std::vector<CURL*> running;
  std::deque<CURLMsg> done;
  // Holds the message handed out last, so that the returned pointer stays valid after its entry
  // has left the queue.
  CURLMsg last{};
};

namespace {

// Longer text is cut to fit the buffer. Without a buffer nothing is stored, and the caller is left
// with curl_easy_strerror.
void set_error(CURL* easy, const std::string& text) {
  if (!easy->error_buffer) return;
  std::snprintf(easy->error_buffer, CURL_ERROR_SIZE, "%s", text.c_str());
}

/// Ends a transfer: it leaves the running list and its result waits for `curl_multi_info_read`.
void finish(CURL* easy, CURLcode result) {
  BrowserTransfers* multi = easy->multi;
  if (easy->fetch) {
    // Read before the close, which frees the fetch.
    easy->status = easy->fetch->status;
    emscripten_fetch_close(easy->fetch);
    easy->fetch = nullptr;
  }
  if (!multi) return;
  std::erase(multi->running, easy);
  multi->done.push_back(CURLMsg{CURLMSG_DONE, easy, {nullptr}});
  multi->done.back().data.result = result;
}

CURL* transfer_of(emscripten_fetch_t* fetch) { return static_cast<CURL*>(fetch->userData); }

void on_success(emscripten_fetch_t* fetch) {
  CURL* easy = transfer_of(fetch);
  // A removed transfer has its user data set to null, and a fetch that is not the current one is
  // stale; both are ignored here and in the other two callbacks.
  if (!easy || easy->fetch != fetch) return;
  easy->status = fetch->status;
  CURLcode result = CURLE_OK;
  // Checked again on the complete answer, since the size may not have shown up in a progress
  // report. An answer that is too large is not passed on at all.
  if (easy->max_bytes > 0 && static_cast<curl_off_t>(fetch->numBytes) > easy->max_bytes) {
    result = CURLE_FILESIZE_EXCEEDED;
  } else if (easy->write && fetch->numBytes > 0) {
    // The whole body goes to the write callback in one call, where libcurl would send pieces.
    // Taking fewer than `n` bytes counts as a write error, as it does there.
    auto n = static_cast<std::size_t>(fetch->numBytes);
    // NOLINTNEXTLINE: the callback takes char* as libcurl's does; it only reads.
    if (easy->write(const_cast<char*>(fetch->data), 1, n, easy->write_data) != n) result = CURLE_WRITE_ERROR;
  }
  // Has to come before finish(), which closes the fetch these numbers are read from.
  if (easy->progress) easy->progress(easy->progress_data, fetch->totalBytes, fetch->numBytes, 0, 0);
  finish(easy, result);
}

// The browser side reports HTTP failures here as well as broken connections. A 404 therefore ends
// with CURLE_OK and its status, and its body is not passed on.
void on_error(emscripten_fetch_t* fetch) {
  CURL* easy = transfer_of(fetch);
  if (!easy || easy->fetch != fetch) return;
  easy->status = fetch->status;
  if (fetch->status > 0) {  // an HTTP answer: web.cpp turns the status into its error
    finish(easy, CURLE_OK);
    return;
  }
  const double waited = emscripten_get_now() - easy->started_ms;
  // A timeout is recognised by the time waited, with 50 ms of tolerance: with a limit of 60000 ms,
  // a failure after 59960 ms counts as a timeout and one after 59000 ms as no connection.
  if (easy->total_timeout_ms > 0 && waited + 50 >= static_cast<double>(easy->total_timeout_ms)) {
    set_error(easy, "timed out after " + std::to_string(easy->total_timeout_ms) + " ms");
    finish(easy, CURLE_OPERATION_TIMEDOUT);
    return;
  }
  const std::string why = "the browser could not fetch " + easy->url +
                          ": no answer, or blocked (a server on another origin must allow it with CORS headers)";
  engine::log_error("web: " + why);
  set_error(easy, why);
  finish(easy, CURLE_COULDNT_CONNECT);
}

void on_progress(emscripten_fetch_t* fetch) {
  CURL* easy = transfer_of(fetch);
  if (!easy || easy->fetch != fetch) return;
  const auto loaded = static_cast<curl_off_t>(fetch->dataOffset + fetch->numBytes);
  const auto total = static_cast<curl_off_t>(fetch->totalBytes);
  // An announced total past the cap is enough, before that many bytes have arrived. Only the flag
  // is set here; curl_multi_perform ends the transfer.
  if (easy->max_bytes > 0 && (loaded > easy->max_bytes || total > easy->max_bytes)) easy->over_cap = true;
  if (easy->progress) easy->progress(easy->progress_data, total, loaded, 0, 0);
}

}  // namespace

CURLcode curl_global_init(long) { return CURLE_OK; }

// Used by web.cpp when the error buffer is empty, for example after CURLE_WRITE_ERROR, for which
// no text is set here.
const char* curl_easy_strerror(CURLcode code) {
  switch (code) {
    case CURLE_OK: return "no error";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol";
    case CURLE_COULDNT_CONNECT: return "could not connect";
    case CURLE_WRITE_ERROR: return "the answer could not be kept";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_FILESIZE_EXCEEDED: return "the answer is too large";
    default: return "the request failed";
  }
}

CURL* curl_easy_init() { return new BrowserTransfer(); }

// Detaches the transfer before deleting it, so that no later callback or queued result refers to
// freed memory.
void curl_easy_cleanup(CURL* easy) {
  if (!easy) return;
  if (easy->multi) curl_multi_remove_handle(easy->multi, easy);
  delete easy;
}

// The type given to va_arg must match what the caller passes, so the timeout has to be a long and
// the size a curl_off_t. The address is copied; the other pointers are kept as given and must stay
// valid while the transfer can run. Options not listed are accepted without effect.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  switch (option) {
    case CURLOPT_URL: easy->url = va_arg(args, const char*); break;
    case CURLOPT_PRIVATE: easy->user = va_arg(args, void*); break;
    case CURLOPT_TIMEOUT_MS: easy->total_timeout_ms = va_arg(args, long); break;
    case CURLOPT_MAXFILESIZE_LARGE: easy->max_bytes = va_arg(args, curl_off_t); break;
    case CURLOPT_ERRORBUFFER: easy->error_buffer = va_arg(args, char*); break;
    case CURLOPT_WRITEFUNCTION: easy->write = va_arg(args, curl_write_callback); break;
    case CURLOPT_WRITEDATA: easy->write_data = va_arg(args, void*); break;
    case CURLOPT_XFERINFOFUNCTION: easy->progress = va_arg(args, curl_xferinfo_callback); break;
    case CURLOPT_XFERINFODATA: easy->progress_data = va_arg(args, void*); break;
    default: break;  // decided by the browser (see the head of this file)
  }
  va_end(args);
  return CURLE_OK;
}

// Each result is written through a pointer of the type libcurl documents: void** for the private
// pointer, long* for the status.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  if (info == CURLINFO_PRIVATE) *va_arg(args, void**) = easy->user;
  if (info == CURLINFO_RESPONSE_CODE) *va_arg(args, long*) = easy->status;
  va_end(args);
  return CURLE_OK;
}

CURLM* curl_multi_init() { return new BrowserTransfers(); }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  // Walks a copy, because removing a handle erases it from `running`. The easy handles themselves
  // still belong to the caller.
  for (CURL* easy : std::vector<CURL*>(multi->running)) curl_multi_remove_handle(multi, easy);
  delete multi;
  return CURLM_OK;
}

// Starts the fetch at once, not at the next perform. A handle that already belongs to a multi
// handle is refused.
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  if (!easy || easy->multi) return CURLM_BAD_HANDLE;
  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::strcpy(attr.requestMethod, "GET");
  // Makes the complete body available in fetch->data at the end, which on_success relies on.
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
  attr.timeoutMSecs = easy->total_timeout_ms > 0 ? static_cast<unsigned long>(easy->total_timeout_ms) : 0;
  attr.userData = easy;
  attr.onsuccess = on_success;
  attr.onerror = on_error;
  attr.onprogress = on_progress;
  // The bookkeeping is set before the fetch starts, so it is in place for the callbacks; if no
  // fetch can be made, the handle is taken out again and can be added later.
  easy->multi = multi;
  easy->over_cap = false;
  easy->status = 0;
  easy->started_ms = emscripten_get_now();
  multi->running.push_back(easy);
  easy->fetch = emscripten_fetch(&attr, easy->url.c_str());
  if (!easy->fetch) {
    std::erase(multi->running, easy);
    easy->multi = nullptr;
    return CURLM_BAD_HANDLE;
  }
  return CURLM_OK;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  if (!easy || easy->multi != multi) return CURLM_BAD_HANDLE;
  if (easy->fetch) {
    // Cleared before closing, because closing an open fetch can call on_error, which then finds no
    // transfer and returns.
    easy->fetch->userData = nullptr;
    emscripten_fetch_close(easy->fetch);
    easy->fetch = nullptr;
  }
  std::erase(multi->running, easy);
  // A result not yet read is dropped too, or curl_multi_info_read could hand out a handle that was
  // deleted meanwhile.
  std::erase_if(multi->done, [easy](const CURLMsg& m) { return m.easy_handle == easy; });
  easy->multi = nullptr;
  return CURLM_OK;
}

// The browser moves the transfers on by itself, so only those over the cap need work here. The
// loop walks a copy because finish() erases from `running`.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  // A transfer past the byte cap ends here, outside the browser's own callback.
  for (CURL* easy : std::vector<CURL*>(multi->running))
    if (easy->over_cap) finish(easy, CURLE_FILESIZE_EXCEEDED);
  if (running) *running = static_cast<int>(multi->running.size());
  return CURLM_OK;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  if (multi->done.empty()) {
    if (queued) *queued = 0;
    return nullptr;
  }
  // Copied out before the pop destroys the entry. The next call that finds a message overwrites
  // the copy, so callers should take what they need first.
  multi->last = multi->done.front();
  multi->done.pop_front();
  if (queued) *queued = static_cast<int>(multi->done.size());
  return &multi->last;
}
