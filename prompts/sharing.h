#pragma once
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/render/picture.h"
#include "engine/ui/ui.h"

/// The social network's app.
inline constexpr std::string_view kSocialAppPackage = "com.facebook.katana";

/// Whether an app with this Android package name is installed (the package manager's list, walked anew).
bool checkPackageAppIsPresent(const std::string& package);
/// Opens a social page: the app link in setting `app_key` when the social app is installed, else the
/// web address in setting `web_key` (each with its default).
void open_social_page(const char* app_key, const char* app_default, const char* web_key, const char* web_default);

/// The social button: opens the social page in the social app when it is installed, else in the browser.
class FacebookPage : public engine::Component {
 public:
  void ButtonClick();
  bool checkPackageAppIsPresent(const std::string& package) { return ::checkPackageAppIsPresent(package); }
};

/// The share button: captures the screen at the end of the frame, writes it as a PNG named after the
/// local date and time in the data folder and hands text and picture to other apps.
class ShareChanged : public engine::Component {
 public:
  void Clicked();
  engine::Routine ShareScreenshot();
  bool processing() const { return isProcessing; }

  /// "yyyy-MM-dd-HHmmss.png" of a local time.
  static std::string file_name(const std::tm& local);
  /// The clock the file name is taken from (tests fix it).
  static std::function<std::time_t()> now;

 private:
  bool isProcessing = false;
};

/// More games: starts the configuration fetch and downloads the more-games pictures later.
class MoreGame : public engine::Component {
 public:
  static engine::Ref<MoreGame> instance;
  static constexpr const char* MoreGameLink = "MoreGamesLinks";
  static constexpr const char* MoreGameImageLink = "MoreGameImageLink";
  static constexpr const char* Version = "Version";
  static std::vector<std::string> MoreGameLinks;
  /// The downloaded pictures, slot for slot with the image addresses; a failed download leaves its slot empty.
  static std::vector<engine::Picture> moreGameImage;
  int moreGameLoadingTime = 8;

  void awake() override;
  void start() override;
  /// Most pictures taken from one list of image addresses (the rest are left out, with a log line).
  static constexpr std::size_t kMaxImages = 16;
  /// Most picture downloads running at once; the others wait their turn.
  static constexpr int kMaxDownloads = 4;

  /// Downloads the pictures of the stored image addresses, at most `kMaxDownloads` at a time.
  void DownloadImages();
  void loadBgImage(const std::string& imgURL, int index);

 private:
  engine::Routine download(std::string url, int index);
  engine::Routine downloadInTurn();
  // The addresses still to download, in order, and how many download routines take from them.
  std::vector<std::string> waiting_;
  std::size_t next_ = 0;
  int downloading_ = 0;
};

/// The leaderboard button; it does nothing.
class ShowLeaderBoard : public engine::Component {
 public:
  void Clicked() {}
};

/// Splits at every comma, without trimming; empty pieces stay.
std::vector<std::string> split_commas(std::string_view text);
