/*
 * Runs house adverts over the game on the world's real time. Each format has a slot that goes from
 * idle to loading to ready, and one overlay, built on first use, draws whatever is shown. Each
 * frame poll_events advances the loads, then the advert on screen, and then delivers the queued
 * events, so an event raised by a timer reaches its handler in the same frame. The overlay's
 * buttons call AdOverlay, which passes them to the network through a pointer that the network's
 * destructor clears. Loading begins with initialize, and the banner's first load also waits for
 * show_banner.
 */
#include "engine/ads/simulated.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui.h"

namespace engine {

namespace {

/// A setting read as a number in [lo, hi]; the default when absent or not such a number.
double number_setting(const char* key, double def, double lo, double hi) {
  std::string text = settings().get(key);
  if (text.empty()) return def;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Refuses text with no number at its start, text with something after the number ("3s" stops at
  // the s) and values out of range. The range test is written as a negation so that NaN, which
  // fails both comparisons, is refused too.
  if (end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) {
    log_warning(std::string("setting ") + key + " \"" + text + "\" is not a number from " + std::to_string(lo) +
                " to " + std::to_string(hi) + ": using " + std::to_string(def));
    return def;
  }
  return v;
}

constexpr int kOverlaySortOrder = 30000;  // above every canvas of the game
constexpr float kBannerHeight = 56;

RectTransform& rect(SceneObject& o, Vec2 anchor_min, Vec2 anchor_max, Vec2 pivot, Vec2 position, Vec2 size) {
  auto& r = o.add_component<RectTransform>();
  r.anchor_min = anchor_min;
  r.anchor_max = anchor_max;
  r.pivot = pivot;
  r.anchored_position = position;
  r.size = size;
  return r;
}

// Anchors and pivot are all the parent's centre, so `position` is the offset between the two
// centres.
Text& label(World& w, SceneObject& parent, const char* name, std::string text, Vec2 position, Vec2 size, int font) {
  SceneObject& o = w.create_object(name, &parent);
  o.set_layer(5);
  rect(o, Vec2(0.5f), Vec2(0.5f), Vec2(0.5f), position, size);
  Text& t = o.add_component<Text>();
  t.text = std::move(text);
  t.font_size = font;
  return t;
}

Image& panel(SceneObject& o, const Color& color) {
  Image& image = o.add_component<Image>();
  image.color = color;
  return image;
}

// The operation is looked up by its text, so `call` must be one of the names registered for
// AdOverlay further down.
void bind(SceneObject& o, AdOverlay& target, const char* call) {
  const ComponentType* type = find_component_type(typeid(AdOverlay));
  o.add_component<Button>().on_click.push_back(Binding{Ref<Component>(&target), type->operation(call), {}});
}

}  // namespace

// Each field's initial value is handed in as the default, so an absent or refused setting leaves
// it as it was. The seed is not read from the settings.
SimulatedAdConfig SimulatedAdConfig::from_settings() {
  SimulatedAdConfig c;
  c.fill_rate = number_setting("ads_fill_rate", c.fill_rate, 0, 1);
  c.reload_seconds = number_setting("ads_reload_seconds", c.reload_seconds, 0, 3600);
  c.close_after_seconds = number_setting("ads_close_after_seconds", c.close_after_seconds, 0, 60);
  // The lower limit is 0.1 and not 0 because tick_advert divides by this length.
  c.video_seconds = number_setting("ads_video_seconds", c.video_seconds, 0.1, 600);
  return c;
}

SimulatedAdNetwork::SimulatedAdNetwork(const SimulatedAdConfig& config) : config_(config), random_(config.seed) {}

// The overlay's objects are not destroyed here and may outlive the network. With the pointer
// cleared their buttons do nothing, and the interface gets the banner's strip back.
SimulatedAdNetwork::~SimulatedAdNetwork() {
  if (AdOverlay* o = overlay_.get()) o->network = nullptr;
  reserve_strips({});
}

void SimulatedAdNetwork::keep_banner_strip() {
  // The interface keeps out of the banner's strip while it shows.
  const float h = banner_visible() ? kBannerHeight : 0;
  // Both edges are set in one call, so a banner that moves from bottom to top changes {0, 56} into
  // {56, 0} and leaves no strip behind at the old edge.
  reserve_strips({banner_top_ ? h : 0, banner_top_ ? 0 : h});
}

double SimulatedAdNetwork::now() const { return World::exists() ? World::current().realtime() : 0; }

void SimulatedAdNetwork::initialize() {
  // A second call must not restart loads that are under way or throw away adverts that are ready.
  if (initialized_) return;
  initialized_ = true;
  if (logging_) log("simulated ads: started (consent " + std::string(consent_ ? "given" : "not given") + ")");
  load(AdFormat::Interstitial, config_.reload_seconds);
  load(AdFormat::Rewarded, config_.reload_seconds);
}

// Overwrites the slot's state, so an advert that was ready is given up. A pending fail_next_show
// is kept.
void SimulatedAdNetwork::load(AdFormat format, double delay) {
  Slot& s = slot(format);
  s.state = Slot::Loading;
  s.due = now() + delay;
}

void SimulatedAdNetwork::poll_events() {
  if (initialized_) {
    tick_loads();
    tick_advert();
  }
  // Runs before initialisation too: a show refused at that stage has queued a ShowFailed that
  // still has to be delivered.
  AdNetwork::poll_events();
}

void SimulatedAdNetwork::tick_loads() {
  double t = now();
  for (AdFormat f : {AdFormat::Banner, AdFormat::Interstitial, AdFormat::Rewarded}) {
    Slot& s = slot(f);
    if (s.state != Slot::Loading || t < s.due) continue;
    // One draw per due load. At a fill rate of 0.9 a draw of 0.95 fails, and with a reload of 3
    // seconds the next try comes 3 seconds later. The slot stays in Loading, so the retries go on
    // until one fills.
    if (random_.value() < config_.fill_rate) {
      s.state = Slot::Ready;
      send(f, AdEvent::Loaded);
      // A banner asked for while it was loading goes up by itself. If hide_banner came in between,
      // the advert just stays ready for the next show_banner.
      if (f == AdFormat::Banner && banner_wanted_) put_banner_up();
    } else {
      s.due = t + config_.reload_seconds;
      send(f, AdEvent::LoadFailed, "no fill");
    }
  }
}

// ---- full-screen adverts ---------------------------------------------------------------

bool SimulatedAdNetwork::show_fails(AdFormat format) {
  Slot& s = slot(format);
  // The first reason that applies is the one reported. The last test leaves out the banner, which
  // may be up together with a full-screen advert.
  const char* why = !initialized_      ? "the network has not been initialised"
                    : s.fail_next_show ? "simulated show failure"
                    : s.state != Slot::Ready ? "no advert is loaded"
                    : (advert_on_ && format != AdFormat::Banner) ? "another advert is on screen"
                                                                 : nullptr;
  if (!why) return false;
  // Tests the flag and not the reason, so a told failure is used up by the next refused show even
  // when the message names the missing initialisation.
  if (s.fail_next_show) {
    s.fail_next_show = false;
    // The failed show costs the loaded advert. A slot that is still loading keeps its due time.
    if (s.state == Slot::Ready) load(format, config_.reload_seconds);
  }
  send(format, AdEvent::ShowFailed, why);
  return true;
}

// The next load starts when the advert appears, not when it closes. With the default 3 second
// reload and 5 second video, the slot can be ready again while the video still plays; a show at
// that moment is refused because an advert is on screen.
void SimulatedAdNetwork::show_full_screen(AdFormat format) {
  if (show_fails(format)) return;
  load(format, config_.reload_seconds);  // a shown advert leaves the cache; the next one loads
  AdOverlay& o = overlay();
  advert_on_ = true;
  video_finished_ = false;
  advert_format_ = format;
  advert_start_ = now();
  // Differs from the first value the countdown takes (3 with the default interstitial), so the
  // first tick replaces the text left by the previous advert.
  shown_countdown_ = -1;
  bool video = format == AdFormat::Rewarded;
  o.title->text = video ? "Stopline Trucks: haul, tow and climb" : "Stopline: park like a pro";
  o.progress_bar->set_active(video);
  o.progress->fill_amount = 0;
  o.close_button->set_active(video);  // a video can be closed early, an interstitial after its countdown
  o.advert->set_active(true);
  send(format, AdEvent::Shown);
}

void SimulatedAdNetwork::tick_advert() {
  AdOverlay* o = overlay_.get();
  if (!advert_on_ || !o) return;
  double elapsed = now() - advert_start_;
  if (advert_format_ == AdFormat::Rewarded) {
    float done = static_cast<float>(std::min(1.0, elapsed / config_.video_seconds));
    o->progress->fill_amount = done;
    // The advert stays up after the video ends until the player closes it, so the flag is what
    // limits Finished to one per showing.
    if (done >= 1 && !video_finished_) {
      video_finished_ = true;
      o->countdown->text = "Reward earned";
      send(AdFormat::Rewarded, AdEvent::Finished);
    }
    // Rounded up: 3.2 seconds into a 5 second video leaves 1.8, shown as 2. The text is written
    // only when this number changes, and no longer once the reward text is up.
    int left = static_cast<int>(std::ceil(config_.video_seconds - elapsed));
    if (!video_finished_ && left != shown_countdown_) {
      shown_countdown_ = left;
      o->countdown->text = "Reward in " + std::to_string(left);
    }
    return;
  }
  // With 3 seconds to wait, 0.5 elapsed gives 3, 2.1 gives 1, and 3 gives 0, which empties the
  // text and brings up the close button. Later the number goes on falling below 0, and repeating
  // the same two steps changes nothing.
  int left = static_cast<int>(std::ceil(config_.close_after_seconds - elapsed));
  if (left == shown_countdown_) return;
  shown_countdown_ = left;
  o->countdown->text = left > 0 ? "Close in " + std::to_string(left) : "";
  if (left <= 0) o->close_button->set_active(true);
}

void SimulatedAdNetwork::close_advert() {
  AdOverlay* o = overlay_.get();
  // The button's own state decides, so a close during an interstitial's countdown is ignored
  // whoever calls it.
  if (!advert_on_ || !o || !o->close_button->active_self()) return;
  advert_on_ = false;
  o->advert->set_active(false);
  // For a rewarded video Closed is sent whether or not it ran to the end. Only an earlier Finished
  // tells a handler that the reward was earned.
  send(advert_format_, AdEvent::Closed);
}

void SimulatedAdNetwork::click_advert(AdFormat format) {
  if (format == AdFormat::Banner) {
    if (!banner_visible()) return;
    // The advert's page opens and the player comes back from it.
    send(AdFormat::Banner, AdEvent::Clicked);
    send(AdFormat::Banner, AdEvent::Closed);
    return;
  }
  // A click leaves the advert on screen, and a click for a format that is not showing is dropped.
  if (advert_on_ && advert_format_ == format) send(format, AdEvent::Clicked);
}

bool SimulatedAdNetwork::showing(AdFormat format) const { return advert_on_ && advert_format_ == format; }

// ---- banner ----------------------------------------------------------------------------

void SimulatedAdNetwork::set_banner_position(BannerPosition position) {
  // Remembered even when there is no overlay yet; put_banner_up calls this method again once there
  // is one.
  banner_top_ = position == BannerPosition::Top;
  if (AdOverlay* o = overlay_.get()) {
    auto* r = o->banner->get_component<RectTransform>();
    // Serves as anchor and pivot alike: at 1 the banner's top edge sits on the top of the screen,
    // at 0 its bottom edge on the bottom.
    float y = banner_top_ ? 1.0f : 0.0f;
    r->anchor_min = Vec2(0, y);
    r->anchor_max = Vec2(1, y);
    r->pivot = Vec2(0.5f, y);
  }
  keep_banner_strip();
}

void SimulatedAdNetwork::show_banner() {
  banner_wanted_ = true;
  Slot& s = slot(AdFormat::Banner);
  // A banner that is merely not loaded is no failure: the wish is kept and tick_loads puts it up.
  // The same holds after a told failure that cost a ready banner, as banner_wanted_ stays true
  // through the reload.
  if (!initialized_ || s.fail_next_show) {
    show_fails(AdFormat::Banner);
    return;
  }
  if (s.state == Slot::Ready) put_banner_up();
  else if (s.state == Slot::Idle) load(AdFormat::Banner, config_.reload_seconds);
}

void SimulatedAdNetwork::put_banner_up() {
  AdOverlay& o = overlay();
  set_banner_position(banner_top_ ? BannerPosition::Top : BannerPosition::Bottom);
  // Showing a visible banner again sends no second Shown. The slot stays ready while the banner is
  // up, so hiding and showing it needs no new load.
  if (o.banner->active_self()) return;
  o.banner->set_active(true);
  // Has to follow the activation: the call made inside set_banner_position found the banner hidden
  // and reserved nothing.
  keep_banner_strip();
  send(AdFormat::Banner, AdEvent::Shown);
}

void SimulatedAdNetwork::hide_banner() {
  banner_wanted_ = false;
  if (AdOverlay* o = overlay_.get()) o->banner->set_active(false);
  keep_banner_strip();
}

bool SimulatedAdNetwork::banner_visible() const {
  AdOverlay* o = overlay_.get();
  return o && o->banner->active_self();
}

// ---- the overlay -----------------------------------------------------------------------

AdOverlay& SimulatedAdNetwork::overlay() {
  if (AdOverlay* o = overlay_.get()) return *o;
  World& w = World::current();
  SceneObject& root = w.create_object("AdOverlay");
  root.set_layer(5);
  w.dont_destroy_on_load(root);
  Canvas& canvas = root.add_component<Canvas>();
  canvas.sort_order = kOverlaySortOrder;
  canvas.ignores_safe_area = true;  // the banner's strip is its own
  AdOverlay& o = root.add_component<AdOverlay>();
  o.network = this;

  // The banner has to start inactive, since put_banner_up returns early for an active one and
  // would not send Shown.
  SceneObject& banner = w.create_object("Banner", &root, false);
  banner.set_layer(5);
  rect(banner, Vec2(0, 0), Vec2(1, 0), Vec2(0.5f, 0), Vec2(0), Vec2(0, kBannerHeight));
  panel(banner, Color(0.12f, 0.22f, 0.55f, 1));
  bind(banner, o, "click_banner");
  Popup& strip = banner.add_component<Popup>();
  strip.kind = LayerKind::Banner;
  strip.closes_on_back = false;
  label(w, banner, "BannerText", "Stopline Trucks: three new ways to drive. Tap to see!", Vec2(0), Vec2(1000, 40), 22);
  o.banner = &banner;

  SceneObject& advert = w.create_object("Advert", &root, false);
  advert.set_layer(5);
  rect(advert, Vec2(0), Vec2(1), Vec2(0.5f), Vec2(0), Vec2(0));
  panel(advert, Color(0.04f, 0.06f, 0.12f, 0.97f));
  bind(advert, o, "click");
  // A modal layer above every other but the consent question; the back key presses its close
  // button (once that is up).
  Popup& layer = advert.add_component<Popup>();
  layer.kind = LayerKind::Advert;
  o.advert = &advert;
  o.title = &label(w, advert, "Title", "", Vec2(0, 120), Vec2(1100, 80), 48);
  label(w, advert, "Tag", "House advert. Tap anywhere to learn more.", Vec2(0, 40), Vec2(900, 40), 24);
  o.countdown = &label(w, advert, "Countdown", "", Vec2(0, -120), Vec2(400, 40), 28);

  SceneObject& bar = w.create_object("ProgressBar", &advert);
  bar.set_layer(5);
  rect(bar, Vec2(0.5f), Vec2(0.5f), Vec2(0.5f), Vec2(0, -200), Vec2(800, 24));
  // Neither the bar nor its fill takes clicks, so a tap there goes to the advert behind them.
  panel(bar, Color(0.25f, 0.25f, 0.3f, 1)).raycast_target = false;
  SceneObject& fill = w.create_object("Progress", &bar);
  fill.set_layer(5);
  rect(fill, Vec2(0), Vec2(1), Vec2(0.5f), Vec2(0), Vec2(0));
  Image& progress = panel(fill, Color(0.2f, 0.8f, 0.3f, 1));
  progress.image_type = ImageType::Filled;
  progress.raycast_target = false;
  o.progress_bar = &bar;
  o.progress = &progress;

  SceneObject& close = w.create_object("Close", &advert);
  close.set_layer(5);
  rect(close, Vec2(1), Vec2(1), Vec2(1), Vec2(-24, -24), Vec2(72, 72));
  panel(close, Color(0.8f, 0.15f, 0.15f, 1));
  bind(close, o, "close");
  label(w, close, "X", "X", Vec2(0), Vec2(72, 72), 36);
  o.close_button = &close;
  layer.back_button = close.get_component<Button>();
  // Set last, because the other methods use the overlay's elements without testing them for null.
  overlay_ = &o;
  return o;
}

void AdOverlay::close() {
  if (network) network->close_advert();
}
void AdOverlay::click() {
  // With no advert on screen this passes Interstitial, which click_advert then ignores.
  if (network) network->click_advert(network->showing(AdFormat::Rewarded) ? AdFormat::Rewarded : AdFormat::Interstitial);
}
void AdOverlay::click_banner() {
  if (network) network->click_advert(AdFormat::Banner);
}

// These names are the ones `bind` looks up; change both together.
STOPLINE_COMPONENT(AdOverlay) {
  t.operation<&AdOverlay::close>("close").operation<&AdOverlay::click>("click").operation<&AdOverlay::click_banner>("click_banner");
}

// May be null, for instance when the world runs another network, so each control tests it first.
SimulatedAdNetwork* SimulatedAdsControls::network() const { return world().subsystem<SimulatedAdNetwork>(); }

void SimulatedAdsControls::fail_next_interstitial() {
  if (auto* n = network()) n->fail_next_show(AdFormat::Interstitial);
}
void SimulatedAdsControls::fail_next_rewarded() {
  if (auto* n = network()) n->fail_next_show(AdFormat::Rewarded);
}
void SimulatedAdsControls::fail_next_banner() {
  if (auto* n = network()) n->fail_next_show(AdFormat::Banner);
}
void SimulatedAdsControls::no_fill() {
  // A load in progress fails when it falls due and is retried at each reload interval, so loading
  // resumes without further calls once the rate is raised.
  if (auto* n = network()) n->set_fill_rate(0);
}
void SimulatedAdsControls::normal_fill() {
  // Uses the rate read from the settings when this component was created, so a later change of the
  // setting has no effect here.
  if (auto* n = network()) n->set_fill_rate(configured_fill_);
}

STOPLINE_COMPONENT(SimulatedAdsControls) {
  t.operation<&SimulatedAdsControls::fail_next_interstitial>("fail_next_interstitial")
      .operation<&SimulatedAdsControls::fail_next_rewarded>("fail_next_rewarded")
      .operation<&SimulatedAdsControls::fail_next_banner>("fail_next_banner")
      .operation<&SimulatedAdsControls::no_fill>("no_fill")
      .operation<&SimulatedAdsControls::normal_fill>("normal_fill");
}

}  // namespace engine
