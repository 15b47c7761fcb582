/*
 * Handles the menu's outward links: opening a social page, sharing a screenshot through Android,
 * and loading the links and pictures of other games. A share runs as one routine that captures the
 * screen, writes a PNG to the data folder and starts a send intent with it. MoreGame first asks
 * the sheet connector on its own object to fetch, then after a delay reads the stored lists from
 * the preferences and downloads the pictures with a limited number of routines that share one
 * queue. Its lists are static, so they outlast a scene.
 */
#include "prompts/sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/android/bridge.h"
#include "engine/core/launch.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "engine/net/web.h"
#include "prompts/remote_sheet.h"
#include "rewards/ad_manager.h"

using namespace engine;

bool checkPackageAppIsPresent(const std::string& package) { return android::package_installed(package); }

// Each address comes from the settings under its own key, with the caller's default passed along.
// The app link is chosen only when the app is installed to open it.
void open_social_page(const char* app_key, const char* app_default, const char* web_key, const char* web_default) {
  if (checkPackageAppIsPresent(std::string(kSocialAppPackage))) android::open_address(settings().get(app_key, app_default));
  else android::open_address(settings().get(web_key, web_default));
}

// ---- FacebookPage -------------------------------------------------------------

void FacebookPage::ButtonClick() {
  open_social_page("social_page_app_link", "", "social_page", "");
}

STOPLINE_COMPONENT(FacebookPage) { t.operation<&FacebookPage::ButtonClick>("ButtonClick"); }

// ---- ShareChanged ----------------------------------------------------------------------

std::function<std::time_t()> ShareChanged::now = [] { return std::time(nullptr); };

std::string ShareChanged::file_name(const std::tm& t) {
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01. The name is
  // exact to the second, so two pictures within one second share a name and the later replaces the
  // earlier.
  std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d%02d%02d.png", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return name;
}

void ShareChanged::Clicked() {
  if (!isProcessing) start_routine(ShareScreenshot());
}

namespace {

/// Writes through a temporary file and a rename, so a file of the same name is replaced whole.
bool write_file(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
  std::filesystem::path temp = path;
  // The temporary file lies beside its target, which keeps the rename within one directory.
  temp += ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes what is still buffered, so a full disk may show up only here.
  if (f && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    // Read before remove, which can itself change errno.
    error = std::strerror(errno);
    std::remove(temp.c_str());
  }
  return ok;
}

void start_share_intent(const std::filesystem::path& file) {
  android::JavaBridge* b = android::bridge();
  if (!b) return;
  using android::as_object;
  android::JObject intent = b->new_object("android.content.Intent", {});
  if (!intent) return;
  intent->call("setAction", {b->get_static("android.content.Intent", "ACTION_SEND")});
  intent->call("setType", {std::string("text/plain")});
  intent->call("putExtra", {b->get_static("android.content.Intent", "EXTRA_TEXT"), settings().get("share_message")});
  android::JValue uri = b->call_static("android.net.Uri", "parse", {"file://" + file.string()});
  intent->call("putExtra", {b->get_static("android.content.Intent", "EXTRA_STREAM"), uri});
  // Replaces the type set above; an intent holds one type at a time.
  intent->call("setType", {std::string("image/jpeg")});
  if (android::JObject activity = as_object(b->get_static(android::kPlayerClass, "currentActivity")))
    activity->call("startActivity", {intent});
}

}  // namespace

// Waits for the end of the frame so that the capture holds a finished picture. An empty png stands
// for a failed capture or a failed encoding alike. There is no early exit, so isProcessing is
// cleared on each path; a new return that skipped this would make Clicked ignore later presses.
Routine ShareChanged::ShareScreenshot() {
  isProcessing = true;
  log("shareCall");
  co_await end_of_frame();
  Picture screen;
  std::string png;
  if (capture_screen(screen)) png = encode_png(screen);
  std::time_t t = now();
  std::tm local{};
  localtime_r(&t, &local);
  std::filesystem::path file = world().paths().data / file_name(local);
  std::string error;
  if (png.empty()) {
    log_error("share: the screen could not be captured");
  } else if (!write_file(file, png, error)) {
    log_error("share: cannot write " + file.string() + ": " + error);
  } else {
    log("share: screenshot written to " + file.string());
    start_share_intent(file);
  }
  isProcessing = false;
}

STOPLINE_COMPONENT(ShareChanged) {
  t.operation<&ShareChanged::Clicked>("Clicked").routine<&ShareChanged::ShareScreenshot>("ShareScreenshot");
}

// ---- MoreGame --------------------------------------------------------------------------

Ref<MoreGame> MoreGame::instance;
std::vector<std::string> MoreGame::MoreGameLinks;
std::vector<Picture> MoreGame::moreGameImage;

// Keeps empty parts and trims nothing: "a,,b" gives "a", "" and "b". An empty text gives one empty
// entry, not none, which is why DownloadImages tests for empty before it splits.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = text.find(',', pos);
    out.emplace_back(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

void MoreGame::awake() {
  world().dont_destroy_on_load(object());
  instance = this;
}

// The connector is optional. The delay gives its fetch time to store new values but does not wait
// for it; if it is slower, DownloadImages works with what the preferences already hold.
void MoreGame::start() {
  if (auto* connector = object().get_component<RemoteSheetConnector>()) connector->Connect();
  invoke("DownloadImages", moreGameLoadingTime);
}

void MoreGame::DownloadImages() {
  Prefs& prefs = world().prefs();
  std::string links = prefs.get_string(MoreGameLink);
  if (!links.empty()) MoreGameLinks = split_commas(links);
  std::string images = prefs.get_string(MoreGameImageLink);
  if (images.empty()) return;
  std::vector<std::string> addresses = split_commas(images);
  if (addresses.size() > kMaxImages) {
    log_warning("more games: " + std::to_string(addresses.size()) + " image addresses; only the first " +
                std::to_string(kMaxImages) + " are downloaded");
    addresses.resize(kMaxImages);
  }
  // One slot for each address, made before a download starts, because download drops a picture
  // whose index has no slot.
  moreGameImage.assign(addresses.size(), Picture{});
  waiting_ = std::move(addresses);
  next_ = 0;
  // downloading_ counts the routines at work, including those left from an earlier call, which go
  // on with the new list. With three addresses and one routine running, at most two more start.
  for (; downloading_ < kMaxDownloads && downloading_ < static_cast<int>(waiting_.size()); ++downloading_)
    start_routine(downloadInTurn());
}

Routine MoreGame::downloadInTurn() {
  while (next_ < waiting_.size()) {
    // The index is claimed before the wait, so another routine that runs meanwhile takes the next
    // address.
    const std::size_t index = next_++;
    co_await download(waiting_[index], static_cast<int>(index));
  }
  --downloading_;
}

// Goes past the queue: this download is not counted in downloading_, so it comes on top of
// kMaxDownloads.
void MoreGame::loadBgImage(const std::string& imgURL, int index) { start_routine(download(imgURL, index)); }

// Takes the address by value, since waiting_ can be replaced while the routine is suspended.
Routine MoreGame::download(std::string url, int index) {
  log("ImageURL:" + printable_excerpt(url, 512));
  RequestOptions options;
  options.max_bytes = 4u << 20;
  WebRequest request = web_get(url, options);
  co_await request;
  Picture picture;
  // One text carries both kinds of failure: decoding is tried only after a good request and puts
  // its own message here. The slot is written in either case.
  std::string error = request.error();
  if (error.empty()) decode_picture(request.text(), picture, error);
  if (!error.empty()) log_warning("more games: no picture from " + printable_excerpt(url, 512) + ": " + error);
  // The list may have been replaced meanwhile; each download writes only its own slot.
  if (index >= 0 && static_cast<std::size_t>(index) < moreGameImage.size())
    moreGameImage[static_cast<std::size_t>(index)] = std::move(picture);
}

STOPLINE_COMPONENT(MoreGame) {
  t.field<&MoreGame::moreGameLoadingTime>("moreGameLoadingTime").operation<&MoreGame::DownloadImages>("DownloadImages");
}

STOPLINE_COMPONENT(ShowLeaderBoard) { t.operation<&ShowLeaderBoard::Clicked>("Clicked"); }

// Static members outlive the scene's objects, so a new launch in the same process would otherwise
// start with the former lists, instance and any replaced clock.
STOPLINE_LAUNCH_RESET(Sharing) {
  ShareChanged::now = [] { return std::time(nullptr); };
  MoreGame::instance = nullptr;
  MoreGame::MoreGameLinks.clear();
  MoreGame::moreGameImage.clear();
}
