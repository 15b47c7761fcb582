/*
 * Drives the social, share, sound and more-games components in a test world and compares what they
 * leave behind: recorded bridge calls, started intents, opened addresses, log lines and files. A
 * test acts on a component and then runs frames, because a share, a plugin start or a download
 * finishes on a later frame. The sharing fixture gathers opened addresses in a list, and the
 * more-games fixture serves pictures from a loopback server whose handlers run on other threads.
 * Pictures and links land in static lists that outlive a world, so they are cleared before and
 * after each test.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "prompts/prompts.h"
#include "prompts/remote_sheet.h"
#include "prompts/sharing.h"
#include "rewards/ad_manager.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "system/sound_pool.h"

using namespace engine;

namespace {

// Keeps every address handed to the URL opener, so a test can tell a page opened by address from
// one opened by an intent, which android() records instead.
class Sharing : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    set_url_opener([this](std::string_view url) {
      opened.emplace_back(url);
      return true;
    });
    settings().set("app_link_fb", "com.facebook.katana");
    settings().set("social_page_app_link", "fb://page/1234");
    settings().set("social_page", "https://social.example.com/stopline");
  }
  void TearDown() override {
    // The settings are written back as empty texts and the share clock gets the real time again.
    // Without the second step a test that froze the clock would pass its fixed second on to the
    // next one.
    for (const char* key : {"app_link_fb", "social_page_app_link", "social_page"}) settings().set(key, "");
    ShareChanged::now = [] { return std::time(nullptr); };
    WorldTest::TearDown();
  }
  std::vector<std::string> opened;
};

TEST_F(Sharing, SocialPageOpensTheAppOnlyWhenItIsInstalled) {
  auto& page = world().create_object("social").add_component<FacebookPage>();
  // No package has been listed yet, so the click falls back to the web address and starts no
  // intent.
  page.ButtonClick();
  EXPECT_EQ(opened, std::vector<std::string>{"https://social.example.com/stopline"});
  EXPECT_TRUE(android().started_intents().empty());
  // The walk the check makes through the bridge, every click anew.
  const std::vector<std::string> walk = {"org.stopline.engine.StoplinePlayer.currentActivity",
                                         "org.stopline.engine.StoplineActivity.getPackageManager()",
                                         "android.content.pm.PackageManager.getInstalledPackages(0)",
                                         "java.util.ArrayList.size()"};
  EXPECT_EQ(android().calls(), walk);

  android().installed_packages() = {"com.example.other", "com.facebook.katana"};
  // Emptying the record makes the call indexes below count from this second click.
  android().clear_record();
  opened.clear();
  page.ButtonClick();
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(android().started_intents().size(), 1u);
  EXPECT_EQ(android().started_intents()[0].action, "android.intent.action.VIEW");
  EXPECT_EQ(android().started_intents()[0].data, "fb://page/1234");
  // Entries 0 to 3 are the same walk as before. With two packages listed, the first name is read
  // at index 5 and the second at 7, so the match in second place is found only after the first was
  // compared.
  EXPECT_EQ(android().calls()[5], "android.content.pm.PackageInfo#packageName");
  EXPECT_EQ(android().calls()[7], "android.content.pm.PackageInfo#packageName");
}

TEST_F(Sharing, TheMenusFollowUsButtonOpensTheSocialPage) {
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  SceneObject* button = nullptr;
  for (const auto& o : world().objects())
    if (o->get_component<FacebookPage>() && o->get_component<Button>()) button = o.get();
  ASSERT_NE(button, nullptr) << "the settings panel has the social page button";
  // Switches on the button and each of its ancestors, because the settings panel around it may be
  // closed and an inactive parent would keep the tap from reaching it. The two first-start dialogs
  // are switched off only after this.
  for (SceneObject* p = button; p; p = p->transform().parent()) p->set_active(true);
  for (const char* first_start : {"WelcomePanel", "QualityDialog"})  // answered, as a player does first
    if (SceneObject* o = world().find(first_start)) o->set_active(false);
  frames(1);
  ASSERT_TRUE(tap(button));
  EXPECT_EQ(opened, std::vector<std::string>{"https://social.example.com/stopline"});
  // Only the package list changes between the two taps. The second tap starts an intent, so the
  // check is made on each click and its answer is not kept from the first.
  android().installed_packages() = {"com.facebook.katana"};
  ASSERT_TRUE(tap(button));
  ASSERT_EQ(android().started_intents().size(), 1u);
  EXPECT_EQ(android().started_intents()[0].data, "fb://page/1234");
}

TEST_F(Sharing, SocialPromptOpensOnlyWithAnAdManager) {
  SceneObject& prompt = world().create_object("prompt");
  auto& fb = prompt.add_component<facebook>();
  fb.btnYes();
  EXPECT_FALSE(prompt.active_self());
  EXPECT_TRUE(opened.empty()) << "without an ad manager Yes only closes the prompt";
  world().create_object("ads").add_component<AddsManager>();
  // Called directly on the prompt that Yes has already closed. The expected address is not the
  // social_page setting, so the prompt does not take its page from there.
  fb.FacebookClick();
  EXPECT_EQ(opened, std::vector<std::string>{"https://social.example.com/"});
}

TEST_F(Sharing, AddressesOutsideTheAllowListAreRefused) {
  // The app is listed as installed, so a refusal below comes from the address itself and not from
  // a missing package. The list holds a line break, a space, other schemes, the delete character
  // and an empty text.
  android().installed_packages() = {"com.facebook.katana"};
  for (const char* url : {"fb://page/1\n", "fb://page/1 2", "javascript:alert(1)", "file:///etc/passwd",
                          "intent://x#Intent;end", "https://x.example.com/\x7f", ""}) {
    EXPECT_FALSE(android::open_address(url)) << url;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(android().started_intents().empty());
}

TEST_F(Sharing, ScreenshotFileNames) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 must come out as 03, and day 5 as
  // 05.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_sec = 1;
  EXPECT_EQ(ShareChanged::file_name(t), "2024-03-05-142501.png");
  // Midnight on the last day of the year: zero hours, minutes and seconds still take two digits
  // each, and month 11 becomes 12.
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mon = 11;
  t.tm_mday = 31;
  EXPECT_EQ(ShareChanged::file_name(t), "2024-12-31-000000.png");
}

TEST_F(Sharing, ShareWritesTheScreenAndStartsTheIntentInOrderAndASecondShareInTheSameSecondReplacesTheFile) {
  // The clock is frozen on one second, so both shares in this test produce the same file name and
  // the test can work out that name itself.
  std::time_t fixed = std::time(nullptr);
  ShareChanged::now = [fixed] { return fixed; };
  settings().set("share_message", "Try it!");
  auto& share = world().create_object("share").add_component<ShareChanged>();
  share.Clicked();
  share.Clicked();  // ignored: a share is under way
  EXPECT_TRUE(share.processing());
  // The first click only marks the share as under way. The picture, the intent and the end of
  // processing() all come with the next frame.
  frames(1);
  EXPECT_FALSE(share.processing());
  std::tm local{};
  // The name is built from local time, so the expected one goes through the same conversion of the
  // frozen second.
  localtime_r(&fixed, &local);
  std::filesystem::path file = data_dir / ShareChanged::file_name(local);
  ASSERT_TRUE(std::filesystem::exists(file));
  std::string path = file.string();
  // The whole record is compared, so order and number both count, and the ignored second click
  // must have added nothing. setType is called twice on the same intent; the later value replaces
  // the earlier one, which is why the started intent carries image/jpeg.
  const std::vector<std::string> intent = {
      "new android.content.Intent()",
      "android.content.Intent.ACTION_SEND",
      "android.content.Intent.setAction(\"android.intent.action.SEND\")",
      "android.content.Intent.setType(\"text/plain\")",
      "android.content.Intent.EXTRA_TEXT",
      "android.content.Intent.putExtra(\"android.intent.extra.TEXT\", \"Try it!\")",
      "android.net.Uri.parse(\"file://" + path + "\")",
      "android.content.Intent.EXTRA_STREAM",
      "android.content.Intent.putExtra(\"android.intent.extra.STREAM\", android.net.Uri)",
      "android.content.Intent.setType(\"image/jpeg\")",
      "org.stopline.engine.StoplinePlayer.currentActivity",
      "org.stopline.engine.StoplineActivity.startActivity(android.content.Intent)",
  };
  EXPECT_EQ(android().calls(), intent);
  ASSERT_EQ(android().started_intents().size(), 1u);
  const android::StartedIntent& sent = android().started_intents()[0];
  EXPECT_EQ(sent.action, "android.intent.action.SEND");
  EXPECT_EQ(sent.type, "image/jpeg");
  using Extra = std::pair<std::string, std::string>;
  // Extras are compared in the order they were put: the message first, then the file address built
  // from the full path.
  EXPECT_EQ(sent.extras, (std::vector<Extra>{{"android.intent.extra.TEXT", "Try it!"},
                                             {"android.intent.extra.STREAM", "file://" + path}}));
  // The file is the screen as a PNG.
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Picture png;
  std::string error;
  // Decoding the bytes shows that a complete picture was written. Its size must be that of the
  // test screen, 1280 by 720.
  ASSERT_TRUE(decode_picture(bytes, png, error)) << error;
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 720);

  // A second share in the same second writes the same name over the first.
  std::filesystem::resize_file(file, 10);
  share.Clicked();
  frames(1);
  // The file was cut to 10 bytes before this share, so a larger size can only come from writing it
  // again.
  EXPECT_GT(std::filesystem::file_size(file), 10u);
  EXPECT_EQ(android().started_intents().size(), 2u);
  int files = 0;
  // The comparison adds 1 for each PNG and 0 for other files. One PNG after two shares means the
  // second reused the name.
  for (const auto& e : std::filesystem::directory_iterator(data_dir)) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 1);
  bool logged = false;
  for (const auto& l : log_lines()) logged = logged || l == "share: screenshot written to " + path;
  EXPECT_TRUE(logged);
  settings().set("share_message", "");
}

TEST_F(Sharing, SoundPoolStartsThePluginWithTheCurrentActivity) {
  world().create_object("pool").add_component<SoundPoolInit>();
  frames(1);
  // The activity is read before the plugin object is made, because initSound takes it as its
  // argument.
  const std::vector<std::string> calls = {"org.stopline.engine.StoplinePlayer.currentActivity",
                                          "new com.pelmar.soundpool.SoundPoool()",
                                          "com.pelmar.soundpool.SoundPoool.initSound(org.stopline.engine.StoplineActivity)"};
  EXPECT_EQ(android().calls(), calls);
  EXPECT_EQ(android().sound_pool_inits(), 1);
  // Keeps the first plugin object so that it can be compared with its replacement. The field is
  // static, so it is reset at the end instead of reaching the next test.
  android::JObject first = SoundPoolInit::activity;
  world().create_object("pool2").add_component<SoundPoolInit>();
  frames(1);
  EXPECT_EQ(android().sound_pool_inits(), 2);
  EXPECT_NE(SoundPoolInit::activity, first) << "a new start replaces the kept plugin object";
  SoundPoolInit::activity.reset();
}

// ---- more games -----------------------------------------------------------------------

class MoreGames : public testing_support::WorldTest {
 protected:
  // The handlers capture this fixture and read its members from server threads. The picture is
  // therefore encoded before the server starts, and tear-down stops the server before anything
  // else.
  void SetUp() override {
    WorldTest::SetUp();
    MoreGame::MoreGameLinks.clear();
    MoreGame::moreGameImage.clear();
    Picture p;
    p.width = 3;
    p.height = 2;
    // Four bytes for each pixel, so 3 by 2 pixels need 24 bytes. The differing width and height
    // let the tests tell the two sides apart after decoding.
    p.pixels.assign(3 * 2 * 4, 200);
    png = encode_png(p);
    srv.server.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
      // The delay makes this answer arrive after the fast one even when it was requested first.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      res.set_content(png, "image/png");
    });
    srv.server.Get("/fast.png", [this](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
    // Answers with success and an image type but a body that cannot be decoded, which is a
    // different failure from a path the server does not know.
    srv.server.Get("/broken.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("not a png", "image/png"); });
    // Counts the downloads that run at the same moment.
    srv.server.Get(R"(/counted/(\d+).png)", [this](const httplib::Request&, httplib::Response& res) {
      const int now = ++in_flight;
      // Raises the highest count without a lock. If another thread changes it first, the failed
      // exchange loads the new value into seen: with now at 3 and seen at 2, a rival's 4 ends the
      // loop, while an unchanged 2 is tried again, since the weak form may fail for no reason.
      for (int seen = most_in_flight.load(); now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
      }
      ++served;
      // Holding each request for 60 ms lets parallel downloads overlap; instant answers could
      // finish one by one and never show the real peak.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      --in_flight;
      res.set_content(png, "image/png");
    });
    srv.server.Get("/exec", [this](const httplib::Request&, httplib::Response& res) {
      // One row in a JSON array, with several links joined by commas in a single field. The
      // picture addresses are built on each request, so after the server has started.
      res.set_content(R"([{"bundleIdentifier":"x","MoreGamesLink":"https://a,https://b","moreGamesImageLink":")" +
                          srv.url("/fast.png") + "," + srv.url("/slow.png") + R"(","Version":"2.0"}])",
                      "application/json");
    });
    srv.start();
  }
  void TearDown() override {
    srv.stop();
    settings().set("remote_sheet_address", "");
    MoreGame::moreGameImage.clear();
    MoreGame::MoreGameLinks.clear();
    WorldTest::TearDown();
  }
  testing_support::LoopbackServer srv;
  std::string png;
  // Atomic because the server threads write them while the test thread reads them.
  std::atomic<int> in_flight{0}, most_in_flight{0}, served{0};
};

TEST_F(MoreGames, OneListDownloadsAtMostSixteenPicturesFourAtATime) {
  std::string images;
  for (int i = 0; i < 40; ++i) images += (i ? "," : "") + srv.url("/counted/" + std::to_string(i) + ".png");
  world().prefs().set_string("MoreGameImageLink", images);
  SceneObject& o = world().create_object("more");
  auto& more = o.add_component<MoreGame>();
  // Puts the component's own delayed download far beyond the length of the test, so the explicit
  // call is the only source of requests to count.
  more.moreGameLoadingTime = 100000;
  more.DownloadImages();
  // The slots are made during the call, before any picture has arrived, and 40 addresses give 16
  // of them. The wait below then watches the empty slots fill.
  ASSERT_EQ(MoreGame::moreGameImage.size(), MoreGame::kMaxImages);
  ASSERT_TRUE(run_until([] {
    for (const Picture& p : MoreGame::moreGameImage)
      if (p.empty()) return false;
    return true;
  }, 30));
  // Runs on for a moment after the last slot is filled, so that a seventeenth request would still
  // show up in the count.
  run_until([] { return false; }, 0.3);
  EXPECT_EQ(served.load(), 16) << "the addresses past the sixteenth are left out";
  // Equality checks both sides: the limit is not passed, and downloads do run side by side up to
  // it.
  EXPECT_EQ(most_in_flight.load(), MoreGame::kMaxDownloads);
  bool noted = false;
  for (const auto& l : log_lines()) noted = noted || l == "more games: 40 image addresses; only the first 16 are downloaded";
  EXPECT_TRUE(noted);
}

TEST_F(MoreGames, ImagesFinishInAnyOrderEachIntoItsOwnSlotAndFailuresLeaveTheSlotEmpty) {
  world().prefs().set_string("MoreGamesLinks", "a,b,,c");
  world().prefs().set_string("MoreGameImageLink", srv.url("/slow.png") + "," + srv.url("/fast.png") + "," +
                                                      srv.url("/broken.png") + "," + srv.url("/none.png"));
  SceneObject& o = world().create_object("more");
  auto& more = o.add_component<MoreGame>();
  more.moreGameLoadingTime = 100000;  // only the calls below download
  EXPECT_EQ(MoreGame::instance.get(), &more);
  more.DownloadImages();
  // The empty entry between the two commas is kept, so each link stays at its own position: c is
  // at index 3, not 2.
  EXPECT_EQ(MoreGame::MoreGameLinks, (std::vector<std::string>{"a", "b", "", "c"}));
  ASSERT_EQ(MoreGame::moreGameImage.size(), 4u);
  ASSERT_TRUE(run_until([] { return !MoreGame::moreGameImage[1].empty(); }));
  EXPECT_TRUE(MoreGame::moreGameImage[0].empty()) << "the slow one is still on its way";
  ASSERT_TRUE(run_until([] { return !MoreGame::moreGameImage[0].empty(); }));
  // The two failing addresses leave their slots as they were, so there is no change to wait for.
  // This extra time lets their warnings be written.
  run_until([] { return false; }, 0.2);
  EXPECT_EQ(MoreGame::moreGameImage[0].width, 3);
  EXPECT_EQ(MoreGame::moreGameImage[1].height, 2);
  EXPECT_TRUE(MoreGame::moreGameImage[2].empty());
  EXPECT_TRUE(MoreGame::moreGameImage[3].empty());
  int warnings = 0;
  // One warning for the body that is not a picture and one for the address without a handler.
  for (const auto& l : log_lines()) warnings += l.starts_with("more games: no picture from ");
  EXPECT_EQ(warnings, 2);
  for (const char* name : {"/slow.png", "/fast.png"}) {
    bool logged = false;
    for (const auto& l : log_lines()) logged = logged || l == "ImageURL:" + srv.url(name);
    EXPECT_TRUE(logged) << name;
  }

  // With no image addresses nothing is downloaded and the slots stay.
  world().prefs().set_string("MoreGameImageLink", "");
  more.DownloadImages();
  EXPECT_EQ(MoreGame::moreGameImage.size(), 4u);
  EXPECT_EQ(MoreGame::moreGameImage[0].width, 3);
}

TEST_F(MoreGames, StartFetchesTheSheetAndDownloadsItsPicturesLater) {
  settings().set("remote_sheet_address", srv.url("/exec"));
  // Created inactive so that both components get their times before they start; switching the
  // object on starts them together.
  SceneObject& o = world().create_object("more", nullptr, false);
  o.add_component<RemoteSheetConnector>().maxWaitTime = 100;
  o.add_component<MoreGame>().moreGameLoadingTime = 1;
  o.set_active(true);
  // Slot 1 is the slow picture, so waiting for it covers the sheet request, the delay and the
  // longer download.
  ASSERT_TRUE(run_until([&] { return MoreGame::moreGameImage.size() == 2 && !MoreGame::moreGameImage[1].empty(); }));
  EXPECT_EQ(world().prefs().get_string("Version"), "2.0");
  EXPECT_EQ(MoreGame::MoreGameLinks, (std::vector<std::string>{"https://a", "https://b"}));
  // The download waits for moreGameLoadingTime, set to 1 above, so the pictures cannot be there
  // before that much world time has passed.
  EXPECT_GE(world().time(), 1.0);
  EXPECT_TRUE(o.persistent());
}

}  // namespace

namespace {

// Works on the game's own scene and sets up neither links nor a message, unlike the share test
// above.
class ShippedShare : public testing_support::WorldTest {};

TEST_F(ShippedShare, TheLevelCompletePanelsShareButtonSharesAScreenshot) {
  ASSERT_TRUE(world().scenes().load_now("gameplay"));
  engine::SceneObject* button = nullptr;
  for (const auto& o : world().objects())
    if (o->get_component<ShareChanged>() && o->get_component<engine::Button>()) button = o.get();
  ASSERT_NE(button, nullptr) << "the level-complete panel has a share button";
  for (engine::SceneObject* p = button; p; p = p->transform().parent()) p->set_active(true);
  frames(1);
  // Loading and starting the scene may already have used the bridge. Clearing the record leaves
  // only what the tap causes.
  android().clear_record();
  ASSERT_TRUE(tap(button));
  frames(1);
  ASSERT_EQ(android().started_intents().size(), 1u);
  EXPECT_EQ(android().started_intents()[0].action, "android.intent.action.SEND");
  int pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir)) pngs += e.path().extension() == ".png";
  EXPECT_EQ(pngs, 1);
}

}  // namespace
