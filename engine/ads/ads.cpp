/*
 * Holds what the advertising networks share: event and format names for logs, the queue that
 * carries reports to the game's handlers, and the lookup of the current network. A network appends
 * with `send`, and `poll_events` later hands the batch over in the order it was sent. Without a
 * world or a network in it, callers get a stand-by that never has an advert, so they need no null
 * test.
 */
#include "engine/ads/ads.h"

namespace engine {

const char* ad_event_name(AdEvent event) {
  switch (event) {
    case AdEvent::Loaded: return "Loaded";
    case AdEvent::LoadFailed: return "LoadFailed";
    case AdEvent::Shown: return "Shown";
    case AdEvent::ShowFailed: return "ShowFailed";
    case AdEvent::Clicked: return "Clicked";
    case AdEvent::Closed: return "Closed";
    case AdEvent::Finished: return "Finished";
  }
  return "Unknown";
}

const char* ad_format_name(AdFormat format) {
  switch (format) {
    case AdFormat::Banner: return "Banner";
    case AdFormat::Interstitial: return "Interstitial";
    case AdFormat::Rewarded: return "Rewarded";
  }
  return "Unknown";
}

void AdNetwork::send(AdFormat format, AdEvent event, std::string message) {
  queue_.push_back({format, event, std::move(message)});
}

void AdNetwork::poll_events() {
  if (queue_.empty()) return;
  // Handlers may call the network, which may queue more: those wait for the next frame.
  delivering_.swap(queue_);
  // An event whose format has no handler is dropped here, not kept for a later one.
  for (const Queued& q : delivering_)
    if (const AdHandler& h = handlers_[static_cast<int>(q.format)]) h(q.event, q.message);
  delivering_.clear();
}

namespace {

/// The network of a game that has none: nothing ever loads.
class NoAdNetwork final : public AdNetwork {
 public:
  void set_user_consent(bool) override {}
  void set_under_age_of_consent(bool) override {}
  void set_logging(bool) override {}
  void initialize() override {}
  void set_banner_position(BannerPosition) override {}
  void show_banner() override {}
  void hide_banner() override {}
  bool is_interstitial_ready() override { return false; }
  void show_interstitial() override {}
  bool is_rewarded_ready() override { return false; }
  void show_rewarded() override {}
};

// Shared by all callers, so a handler set on it stays set, though nothing here ever sends it an
// event.
NoAdNetwork no_network;

}  // namespace

AdNetwork& ad_network() {
  AdNetwork* network = World::exists() ? World::current().subsystem<AdNetwork>() : nullptr;
  return network ? *network : no_network;
}

int ScriptedAdNetwork::count(std::string_view call) const {
  int n = 0;
  for (const std::string& c : calls_) n += c == call ? 1 : 0;
  return n;
}

}  // namespace engine
