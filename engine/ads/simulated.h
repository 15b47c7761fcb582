#pragma once
// The desktop's advertising network: house adverts drawn over the game as interface objects on a
// persistent top canvas. Adverts load and expire like a real network's cache (a fill rate and a
// reload delay, from the settings "ads_fill_rate" and "ads_reload_seconds"), and the network can be
// told to fail. Its events follow a real network's order:
//   interstitial: Loaded (or LoadFailed, retried) ... Shown, [Clicked], Closed
//   rewarded:     Loaded (or LoadFailed, retried) ... Shown, [Clicked], Finished when watched to the end, Closed
//   banner:       Loaded (or LoadFailed, retried) ... Shown, [Clicked, Closed on return from the advert]
// A show without a loaded advert, or one told to fail, reports ShowFailed with a message.
#include <cstdint>

#include "engine/ads/ads.h"
#include "engine/core/random.h"
#include "engine/core/ref.h"

namespace engine {

class SceneObject;
class Text;
class Image;
class AdOverlay;

/// How the simulated network behaves.
struct SimulatedAdConfig {
  /// Chance that a load fills (0..1).
  double fill_rate = 0.9;
  /// Real seconds a load takes, and the wait before the next load after a failure or a show.
  double reload_seconds = 3;
  /// Real seconds before an interstitial can be closed.
  double close_after_seconds = 3;
  /// Real seconds of a rewarded video.
  double video_seconds = 5;
  /// Seed of the network's own random generator (the game's stays untouched).
  std::uint64_t seed = 1;

  /// The values of the settings (assets/settings.json, the user's file), or the defaults above.
  static SimulatedAdConfig from_settings();
};

/// The simulated network. Its clock is the world's real time, so adverts load and play while the
/// game clock is stopped.
class SimulatedAdNetwork : public AdNetwork {
 public:
  SimulatedAdNetwork() : SimulatedAdNetwork(SimulatedAdConfig::from_settings()) {}
  explicit SimulatedAdNetwork(const SimulatedAdConfig& config);
  ~SimulatedAdNetwork() override;

  void set_user_consent(bool consent) override { consent_ = consent; }
  void set_under_age_of_consent(bool under_age) override { under_age_ = under_age; }
  void set_logging(bool on) override { logging_ = on; }
  void initialize() override;
  void set_banner_position(BannerPosition position) override;
  void show_banner() override;
  void hide_banner() override;
  bool is_interstitial_ready() override { return slot(AdFormat::Interstitial).state == Slot::Ready; }
  void show_interstitial() override { show_full_screen(AdFormat::Interstitial); }
  bool is_rewarded_ready() override { return slot(AdFormat::Rewarded).state == Slot::Ready; }
  void show_rewarded() override { show_full_screen(AdFormat::Rewarded); }

  /// Loads, plays and delivers: timers first, then the queued events (step 4 of the frame).
  void poll_events() override;

  /// Makes the next show of `format` report ShowFailed.
  void fail_next_show(AdFormat format) { slot(format).fail_next_show = true; }
  /// Changes the fill rate (0: nothing loads any more; loads already made stay).
  void set_fill_rate(double rate) { config_.fill_rate = rate; }
  bool consent() const { return consent_; }
  bool under_age() const { return under_age_; }
  /// The full-screen advert on screen (Interstitial or Rewarded), if any.
  bool showing(AdFormat format) const;
  bool banner_visible() const;

  // The player's actions on the overlay (its buttons call these).
  /// Closes the full-screen advert when its close button is up.
  void close_advert();
  /// A click on the full-screen advert or on the banner.
  void click_advert(AdFormat format);

 private:
  struct Slot {
    enum State { Idle, Loading, Ready } state = Idle;
    double due = 0;
    bool fail_next_show = false;
  };
  Slot& slot(AdFormat f) { return slots_[static_cast<int>(f)]; }
  const Slot& slot(AdFormat f) const { return slots_[static_cast<int>(f)]; }
  double now() const;
  void load(AdFormat format, double delay);
  void tick_loads();
  void tick_advert();
  void show_full_screen(AdFormat format);
  /// True (and the failure sent) when this show cannot happen.
  bool show_fails(AdFormat format);
  void put_banner_up();
  /// Reserves the banner's strip of the screen while it shows (the interface lays out beside it).
  void keep_banner_strip();
  AdOverlay& overlay();

  SimulatedAdConfig config_;
  Random random_;
  Slot slots_[3];
  bool initialized_ = false, consent_ = false, under_age_ = false, logging_ = false;
  bool banner_wanted_ = false, banner_top_ = false;
  // The full-screen advert on screen.
  bool advert_on_ = false, video_finished_ = false;
  AdFormat advert_format_ = AdFormat::Interstitial;
  double advert_start_ = 0;
  int shown_countdown_ = -1;
  Ref<AdOverlay> overlay_;
};

/// The overlay's component: holds its elements and passes its buttons to the network.
class AdOverlay : public Component {
 public:
  SimulatedAdNetwork* network = nullptr;
  Ref<SceneObject> banner, advert, close_button, progress_bar;
  Ref<Text> title, countdown;
  Ref<Image> progress;

  void close();
  void click();
  void click_banner();
};

/// The debug panel's controls of the simulated network (found on the world): told failures and fill.
class SimulatedAdsControls : public Component {
 public:
  void fail_next_interstitial();
  void fail_next_rewarded();
  void fail_next_banner();
  /// Nothing loads any more / loads fill again at the configured rate.
  void no_fill();
  void normal_fill();

 private:
  SimulatedAdNetwork* network() const;
  double configured_fill_ = SimulatedAdConfig::from_settings().fill_rate;
};

}  // namespace engine
