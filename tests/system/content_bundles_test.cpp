/*
 * Checks bundle loading end to end: a web server on the loopback address serves bundle texts built
 * in memory, and a loader component in a test world downloads, checks, caches and uses them. A
 * test puts its text into the served files, builds a panel, which starts the download, and runs
 * frames until the error dialog or the continue button shows. World restarts keep the data folder,
 * so the download cache and the collected error lines carry over from one panel to the next. Two
 * further tests leave the server out and call the bundle reader directly, one on small texts and
 * one on the shipped templates.
 */
#include <atomic>
#include <fstream>
#include <map>

#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"
#include "engine/net/bundle.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "system/content_bundles.h"

using namespace engine;

namespace {

const std::string kCrate = R"({"name":"Crate","components":[{"type":"MeshRenderer","mesh":"box"}]})";
const std::string kCone = R"({"name":"Cone","children":[{"name":"Tip"}]})";

// Pastes each entry's text in unquoted and unescaped, so it has to be JSON itself: A mapped to {}
// gives "entries":{"A":{}}. The map sorts by name, which puts Cone before Crate whatever order a
// test wrote.
std::string bundle_text(const std::string& kind, const std::map<std::string, std::string>& entries, int format = 1) {
  std::string out = R"({"bundle":"stopline","format":)" + std::to_string(format) + R"(,"kind":")" + kind + R"(","entries":{)";
  bool first = true;
  for (const auto& [name, text] : entries) {
    out += (first ? "\"" : ",\"") + name + "\":" + text;
    first = false;
  }
  return out + "}}";
}

class Bundles : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    files["/extras.bundle"] = bundle_text("templates", {{"Crate", kCrate}, {"Cone", kCone}});
    // Runs on the server's thread while the test thread runs frames, hence the atomic counter. The
    // files map has no lock, so a test adds its entry before it makes the panel that requests it.
    srv.server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      auto it = files.find(req.path);
      if (it == files.end()) res.status = 404;
      else res.set_content(it->second, "application/octet-stream");
    });
    srv.start();
  }
  void TearDown() override {
    // Stopped first, as the handler reads members of this fixture; when a test has already stopped
    // the server, this does nothing.
    srv.stop();
    WorldTest::TearDown();
  }

  // Points into the current world, so a panel from before a restart_world must not be used after
  // it.
  struct Panel {
    LoadAssetBundles* loader;
    SceneObject* dialog;
    SceneObject* continue_button;
    SceneObject* loading;
    Image* bar;
    Text* text;
  };
  /// A bundle panel as a scene holds it; the download starts when the loader's object is made.
  Panel panel(const std::string& path, int version, std::vector<std::string> names, bool scenes = false,
              bool bar_on = true) {
    Panel p{};
    p.dialog = &world().create_object("ErrorDialog", nullptr, false);
    p.continue_button = &world().create_object("Continue", nullptr, false);
    p.loading = &world().create_object("Loading");
    SceneObject& bar = world().create_object("Bar", nullptr, bar_on);
    p.bar = &bar.add_component<Image>();
    // A finished download would replace the 0.25 and the "-" with 1 and "100%", so a test can tell
    // whether the loader touched the bar.
    p.bar->fill_amount = 0.25f;
    p.text = &bar.add_component<Text>();
    p.text->text = "-";
    // Made inactive so that the url, version and the other fields are set before set_active(true)
    // starts the loader.
    SceneObject& o = world().create_object("Bundle", nullptr, false);
    p.loader = &o.add_component<LoadAssetBundles>();
    p.loader->url = srv.url(path);
    p.loader->version = version;
    p.loader->errorDownloadDb = p.dialog;
    p.loader->continueButtonSplash = p.continue_button;
    p.loader->showContinue = true;
    p.loader->loadingObjGameplay = p.loading;
    p.loader->downloadProgress = p.bar;
    p.loader->downloadProgressText = p.text;
    p.loader->templatesName = std::move(names);
    p.loader->canLoadScene = scenes;
    o.set_active(true);
    return p;
  }
  // True on either outcome, failure or success, so callers go on to check which of the two objects
  // is shown; false after 10 s of wall time.
  bool finished(const Panel& p) {
    return run_until([&] { return p.dialog->active_self() || p.continue_button->active_self(); });
  }
  int cache_entries() {
    int n = 0;
    std::error_code ec;
    // With the error code, a missing cache folder gives an empty range and a count of 0 instead of
    // an exception.
    for (const auto& e : std::filesystem::directory_iterator(data_dir / "cache", ec)) n += e.path().extension() == ".cache";
    return n;
  }

  testing_support::LoopbackServer srv;
  std::map<std::string, std::string> files;
  std::atomic<int> hits{0};
};

TEST_F(Bundles, TemplatesFromTheNetworkThenFromTheCacheWithTheNetworkGoneAndARaisedVersionDownloadsAgain) {
  Panel p = panel("/extras.bundle", 5, {"Crate", "Cone"});
  ASSERT_TRUE(finished(p));
  EXPECT_FALSE(p.dialog->active_self());
  EXPECT_FALSE(p.loading->active_self());
  EXPECT_EQ(p.text->text, "100%");
  EXPECT_EQ(p.bar->fill_amount, 1.0f);
  ASSERT_EQ(p.loader->copies().size(), 2u);
  // Copies come in the order asked for, not in the bundle's order, where Cone is first.
  EXPECT_EQ(p.loader->copies()[0]->name(), "Crate");
  EXPECT_EQ(p.loader->copies()[1]->name(), "Cone");
  EXPECT_TRUE(p.loader->copies()[1]->active_in_hierarchy());
  EXPECT_NE(p.loader->copies()[1]->find_child("Tip"), nullptr);
  EXPECT_FALSE(p.loader->www.valid()) << "the request is disposed of in template mode";
  EXPECT_EQ(hits, 1);

  restart_world();
  Panel raised = panel("/extras.bundle", 6, {"Cone"});
  ASSERT_TRUE(finished(raised));
  EXPECT_EQ(hits, 2) << "a raised version downloads again";
  EXPECT_EQ(cache_entries(), 1) << "the older version's entry is gone";

  std::string url = srv.url("/extras.bundle");
  // The port number outlives stop(), so the next panels ask for the same address with nobody
  // listening there.
  srv.stop();
  restart_world();
  // The run that filled the cache asked for Cone; finding Crate shows that the whole bundle is
  // stored, not just the templates used.
  Panel cached = panel("/extras.bundle", 6, {"Crate"});
  ASSERT_TRUE(finished(cached));
  EXPECT_FALSE(cached.dialog->active_self());
  ASSERT_EQ(cached.loader->copies().size(), 1u);
  EXPECT_EQ(cached.loader->copies()[0]->name(), "Crate");

  restart_world();
  Panel offline = panel("/extras.bundle", 7, {"Crate"});
  ASSERT_TRUE(finished(offline));
  EXPECT_TRUE(offline.dialog->active_self());
  EXPECT_FALSE(offline.continue_button->active_self());
  ASSERT_FALSE(errors().empty());
  EXPECT_TRUE(errors().back().starts_with("WWW download had an error: ")) << errors().back();
}

TEST_F(Bundles, BadBundlesShowTheErrorDialogCreateNothingAndAreNotCached) {
  std::string good = files["/extras.bundle"];
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    const char* error_part;
  };
  // An empty template list on its own succeeds, so the cases with {} for names have to fail on the
  // bundle itself.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), {"Crate"}, "not a bundle"},
      {"corrupt", "\x89PNG\r\n garbage", {"Crate"}, "not a bundle"},
      {"a newer format", bundle_text("templates", {{"Crate", kCrate}}, 2), {"Crate"}, "/format"},
      {"an unknown member", R"({"bundle":"stopline","format":1,"kind":"templates","entries":{},"run":"x"})", {}, "/run"},
      {"a member twice", R"({"bundle":"stopline","format":1,"kind":"templates","kind":"scenes","entries":{}})", {}, "duplicate key"},
      {"a name that is a path", bundle_text("templates", {{"../Crate", kCrate}}), {}, "plain name"},
      {"an entry the loader refuses", bundle_text("templates", {{"Crate", R"({"name":"Crate","components":[{"type":"Shell"}]})"}}),
       {"Crate"}, "unknown component type"},
      {"a template it lacks", bundle_text("templates", {{"Crate", kCrate}}), {"Cone"}, "no template \"Cone\""},
      {"scenes where templates are wanted", bundle_text("scenes", {{"Extra", R"({"objects":[]})"}}), {}, "holds scenes"},
  };
  int i = 0;
  for (const Case& c : cases) {
    restart_world();
    std::string path = "/bad" + std::to_string(i++) + ".bundle";
    files[path] = c.bytes;
    Panel p = panel(path, 5, c.names);
    ASSERT_TRUE(finished(p)) << c.what;
    EXPECT_TRUE(p.dialog->active_self()) << c.what;
    EXPECT_FALSE(p.continue_button->active_self()) << c.what;
    EXPECT_TRUE(p.loading->active_self()) << c.what;
    EXPECT_TRUE(p.loader->copies().empty()) << c.what;
    ASSERT_FALSE(errors().empty()) << c.what;
    // The error lines add up over the cases, so the newest one is this case's.
    EXPECT_TRUE(errors().back().starts_with("WWW download had an error: bundle: ")) << errors().back();
    EXPECT_NE(errors().back().find(c.error_part), std::string::npos) << c.what << ": " << errors().back();
    // The folder outlives the restarts, so an entry left by an earlier case would show here too.
    EXPECT_EQ(cache_entries(), 0) << c.what;
  }
}

TEST_F(Bundles, ABundleCannotReplaceAShippedSceneOrTemplate) {
  struct Case {
    const char* what;
    std::string bytes;
    bool scenes;
    const char* error_part;
  };
  const Case cases[] = {
      {"a scene named like a shipped one", bundle_text("scenes", {{"Menu", R"({"objects":[{"name":"Fake"}]})"}}), true,
       "/entries/Menu: would replace the shipped scene \"Menu\""},
      {"a template named like a shipped one", bundle_text("templates", {{"Bus", kCrate}}), false,
       "/entries/Bus: would replace the shipped template \"Bus\""},
  };
  int i = 0;
  for (const Case& c : cases) {
    restart_world();
    const std::string path = "/shadow" + std::to_string(i++) + ".bundle";
    files[path] = c.bytes;
    // canLoadScene follows the bundle's kind, so the refusal comes from the name and not from a
    // kind mismatch.
    Panel p = panel(path, 5, {}, c.scenes);
    ASSERT_TRUE(finished(p)) << c.what;
    EXPECT_TRUE(p.dialog->active_self()) << c.what;
    ASSERT_FALSE(errors().empty()) << c.what;
    EXPECT_NE(errors().back().find(c.error_part), std::string::npos) << c.what << ": " << errors().back();
    EXPECT_EQ(cache_entries(), 0) << c.what;
  }
  // The shipped menu is still the one that loads.
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  EXPECT_EQ(world().find("Fake"), nullptr);
}

TEST_F(Bundles, AnEmptyTemplateListCreatesNothingAndFinishes) {
  Panel p = panel("/extras.bundle", 5, {});
  ASSERT_TRUE(finished(p));
  EXPECT_FALSE(p.dialog->active_self());
  EXPECT_TRUE(p.loader->copies().empty());
  EXPECT_EQ(world().find("Crate"), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Bundles, SceneBundlesStayLoadedAndTheirScenesLoadByName) {
  files["/scenes.bundle"] = bundle_text("scenes", {{"Extra", R"({"objects":[{"name":"FromTheBundle"}]})"}});
  Panel p = panel("/scenes.bundle", 5, {}, true);
  ASSERT_TRUE(finished(p));
  EXPECT_TRUE(p.loader->www.valid());
  p.loader->BtnContinue("Extra");
  frames(1);
  EXPECT_EQ(world().scenes().active_scene_name(), "Extra");
  EXPECT_NE(world().find("FromTheBundle"), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Bundles, ProgressTextAndAHiddenBarThatIsLeftAlone) {
  struct Case {
    float progress;
    const char* text;
  };
  // The percentage is cut, not rounded: 0.999 gives 99. 0.57f is stored just under 0.57, so
  // cutting after a multiplication in double would give 56; the float product rounds to 57.
  for (const Case& c : {Case{0, "0%"}, Case{0.57f, "57%"}, Case{0.999f, "99%"}, Case{1, "100%"}})
    EXPECT_EQ(LoadAssetBundles::percent_text(c.progress), c.text) << c.progress;

  Panel p = panel("/extras.bundle", 5, {"Crate"}, false, false);
  ASSERT_TRUE(finished(p));
  EXPECT_EQ(p.bar->fill_amount, 0.25f);
  EXPECT_EQ(p.text->text, "-");
  EXPECT_EQ(p.loader->copies().size(), 1u) << "the download went on without the bar";
}

TEST(BundleFormat, ReadsTheStructure) {
  Bundle b;
  std::string error;
  ASSERT_TRUE(read_bundle(bundle_text("scenes", {{"A", "{}"}, {"B", R"({"objects":[]})"}}), b, error)) << error;
  EXPECT_EQ(b.kind, Bundle::Kind::Scenes);
  EXPECT_EQ(b.entries.size(), 2u);
  // The number in the last text, 1e999, fits the JSON grammar but is too large for a double.
  for (const char* bad : {"", "[]", R"({"bundle":"other","format":1,"kind":"scenes","entries":{}})",
                          R"({"bundle":"stopline","format":1.5,"kind":"scenes","entries":{}})",
                          R"({"bundle":"stopline","format":1,"kind":"code","entries":{}})",
                          R"({"bundle":"stopline","format":1,"kind":"scenes","entries":{"A":1}})",
                          R"({"bundle":"stopline","format":1,"kind":"scenes","entries":{"A":{"x":1e999}}})"}) {
    EXPECT_FALSE(read_bundle(bad, b, error)) << bad;
    // The good read above left two entries in b, so the first pass shows that a failed read
    // empties it.
    EXPECT_TRUE(b.entries.empty());
  }
}

}  // namespace

namespace {

class ShippedBundle : public testing_support::WorldTest {};

TEST_F(ShippedBundle, TheExtrasTemplatesPassTheLoadersChecks) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(testing_support::assets_dir() / "bundles" / "extras")) {
    std::ifstream in(e.path());
    // The file name without its extension becomes the template's name, as in ExtrasBanner.
    entries[e.path().stem().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(entries.contains("ExtrasBanner")) << "the start scene's bundle panel asks for it";
  Bundle b;
  std::string error;
  ASSERT_TRUE(read_bundle(bundle_text("templates", entries), b, error)) << error;
  // read_bundle has accepted the structure; this checks the entries themselves against the world's
  // scene manager, with no download.
  EXPECT_TRUE(check_bundle_entries(b, world().scenes(), error)) << error;
}

}  // namespace
