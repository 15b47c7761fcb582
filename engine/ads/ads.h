#pragma once
// The advertising network as the game sees it: consent flags, initialisation, a banner, an
// interstitial and a rewarded video with ready tests, and one handler per format that receives
// (event, message). Events are queued by the network and reach the handlers in step 4 of a frame
// (queued outside events), on the main thread.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/world.h"

namespace engine {

/// The three advert formats.
enum class AdFormat { Banner = 0, Interstitial = 1, Rewarded = 2 };

/// What a network reports about an advert.
enum class AdEvent { Loaded, LoadFailed, Shown, ShowFailed, Clicked, Closed, Finished };

/// The event's name as the handlers log it ("Loaded", "ShowFailed", ...).
const char* ad_event_name(AdEvent event);
/// The format's name ("Banner", "Interstitial", "Rewarded").
const char* ad_format_name(AdFormat format);

/// Where the banner sits on the screen.
enum class BannerPosition { Top, Bottom };

/// A handler of one format's events.
using AdHandler = std::function<void(AdEvent event, const std::string& message)>;

/// An advertising network. Implementations queue their events with `send`; the queue is delivered
/// to the handlers in the frame's outside-event step, so a handler never runs inside a network call.
class AdNetwork : public FrameService {
 public:
  /// Whether the user agreed to personalised advertising.
  virtual void set_user_consent(bool consent) = 0;
  /// Whether the user is under the age of consent.
  virtual void set_under_age_of_consent(bool under_age) = 0;
  /// Turns the network's own logging on or off.
  virtual void set_logging(bool on) = 0;
  /// Starts the network: adverts begin to load.
  virtual void initialize() = 0;
  /// Sets the handler of one format's events (replacing the previous one).
  void set_handler(AdFormat format, AdHandler handler) { handlers_[static_cast<int>(format)] = std::move(handler); }
  /// True when a handler of `format` is set.
  bool has_handler(AdFormat format) const { return static_cast<bool>(handlers_[static_cast<int>(format)]); }
  /// Places the banner.
  virtual void set_banner_position(BannerPosition position) = 0;
  /// Shows or hides the banner.
  virtual void show_banner() = 0;
  virtual void hide_banner() = 0;
  /// True when an interstitial is loaded and can be shown now.
  virtual bool is_interstitial_ready() = 0;
  virtual void show_interstitial() = 0;
  /// True when a rewarded video is loaded and can be shown now.
  virtual bool is_rewarded_ready() = 0;
  virtual void show_rewarded() = 0;

  /// Delivers the queued events to the handlers (step 4 of the frame).
  void poll_events() override;

 protected:
  /// Queues an event for the next outside-event step.
  void send(AdFormat format, AdEvent event, std::string message = {});

 private:
  struct Queued {
    AdFormat format;
    AdEvent event;
    std::string message;
  };
  AdHandler handlers_[3];
  std::vector<Queued> queue_, delivering_;
};

/// The network of the current world (a subsystem that `setup` gives it), else one that never has an
/// advert, so that a game without a network runs as one whose adverts never load.
AdNetwork& ad_network();

/// A network for tests: every call is recorded in order, readiness is set by hand and events are
/// sent on demand (delivered in the next frame's outside-event step).
class ScriptedAdNetwork : public AdNetwork {
 public:
  void set_user_consent(bool consent) override { record("set_user_consent", consent); }
  void set_under_age_of_consent(bool under_age) override { record("set_under_age_of_consent", under_age); }
  void set_logging(bool on) override { record("set_logging", on); }
  void initialize() override { record("initialize"); }
  void set_banner_position(BannerPosition position) override {
    record(std::string("set_banner_position ") + (position == BannerPosition::Top ? "top" : "bottom"));
  }
  void show_banner() override { record("show_banner"); }
  void hide_banner() override { record("hide_banner"); }
  bool is_interstitial_ready() override { return record("is_interstitial_ready"), interstitial_ready; }
  void show_interstitial() override { record("show_interstitial"); }
  bool is_rewarded_ready() override { return record("is_rewarded_ready"), rewarded_ready; }
  void show_rewarded() override { record("show_rewarded"); }

  /// Queues an event as the network would send it.
  void emit(AdFormat format, AdEvent event, std::string message = {}) { send(format, event, std::move(message)); }
  /// The calls made so far, in order ("set_user_consent true", "initialize", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  /// How many calls named `call` (the whole text) were made.
  int count(std::string_view call) const;

  bool interstitial_ready = true;
  bool rewarded_ready = true;

 private:
  void record(std::string call) { calls_.push_back(std::move(call)); }
  void record(const char* call, bool value) { calls_.push_back(std::string(call) + (value ? " true" : " false")); }
  std::vector<std::string> calls_;
};

}  // namespace engine
