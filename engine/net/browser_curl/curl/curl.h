#pragma once
// The part of libcurl's interface that engine/net/web.cpp uses, for the browser build: the same
// calls run on the browser's fetch (engine/net/web_fetch_browser.cpp), so that the download rules
// (http and https only, time limits, the byte cap during the transfer, the cache) stay in one place.
#include <cstddef>
#include <cstdint>

using CURL = struct BrowserTransfer;
using CURLM = struct BrowserTransfers;
using curl_off_t = std::int64_t;

enum CURLcode {
  CURLE_OK = 0,
  CURLE_UNSUPPORTED_PROTOCOL = 1,
  CURLE_FAILED_INIT = 2,
  CURLE_COULDNT_CONNECT = 7,
  CURLE_WRITE_ERROR = 23,
  CURLE_OUT_OF_MEMORY = 27,
  CURLE_OPERATION_TIMEDOUT = 28,
  CURLE_ABORTED_BY_CALLBACK = 42,
  CURLE_FILESIZE_EXCEEDED = 63,
};
enum CURLMcode { CURLM_OK = 0, CURLM_BAD_HANDLE = 1 };
enum CURLMSG { CURLMSG_NONE = 0, CURLMSG_DONE = 1 };
struct CURLMsg {
  CURLMSG msg;
  CURL* easy_handle;
  union {
    void* whatever;
    CURLcode result;
  } data;
};

enum CURLoption {
  CURLOPT_URL,
  CURLOPT_PRIVATE,
  CURLOPT_PROTOCOLS_STR,
  CURLOPT_REDIR_PROTOCOLS_STR,
  CURLOPT_FOLLOWLOCATION,
  CURLOPT_MAXREDIRS,
  CURLOPT_CONNECTTIMEOUT_MS,
  CURLOPT_TIMEOUT_MS,
  CURLOPT_MAXFILESIZE_LARGE,
  CURLOPT_SSL_VERIFYPEER,
  CURLOPT_SSL_VERIFYHOST,
  CURLOPT_NOPROXY,
  CURLOPT_NOSIGNAL,
  CURLOPT_USERAGENT,
  CURLOPT_ERRORBUFFER,
  CURLOPT_WRITEFUNCTION,
  CURLOPT_WRITEDATA,
  CURLOPT_XFERINFOFUNCTION,
  CURLOPT_XFERINFODATA,
  CURLOPT_NOPROGRESS,
};
enum CURLINFO { CURLINFO_PRIVATE, CURLINFO_RESPONSE_CODE };

constexpr long CURL_GLOBAL_DEFAULT = 3;
constexpr std::size_t CURL_ERROR_SIZE = 256;

using curl_write_callback = std::size_t (*)(char*, std::size_t, std::size_t, void*);
using curl_xferinfo_callback = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

CURLcode curl_global_init(long flags);
const char* curl_easy_strerror(CURLcode code);

CURL* curl_easy_init();
void curl_easy_cleanup(CURL* easy);
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...);
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...);

CURLM* curl_multi_init();
CURLMcode curl_multi_cleanup(CURLM* multi);
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy);
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy);
CURLMcode curl_multi_perform(CURLM* multi, int* running);
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued);
