// The event taps of the desktop model (members of `HostDesktop`): creation, sources and enabling, and
// the route every key event of the session takes through the enabled taps to the applications.

#include <algorithm>

#include "platform/host/host_desktop.hpp"
#include "platform/host/host_recent_log.hpp"

namespace talvoro::platform {

// The result points into `taps_`, a vector, so it is good only until a tap is added or erased;
// look the id up again after releasing the lock.
HostDesktop::Tap* HostDesktop::find_tap_locked(std::uint64_t id) {
  const auto found = std::ranges::find(taps_, id, &Tap::id);
  return found == taps_.end() ? nullptr : &*found;
}

std::optional<HostTapPort> HostDesktop::tap_create(HostTapLocation, HostTapForm form, std::uint64_t event_mask,
                                                   HostTapCallback callback) {
  std::lock_guard lock(mutex_);
  // An active tap may drop events, which the system allows only a trusted program.
  const bool refused = form == HostTapForm::Active ? tap_knobs_.refuse_active || !ax_trusted_
                                                    : tap_knobs_.refuse_listen_only;
  if (refused || !callback) {
    return std::nullopt;
  }
  // A new tap has no source or run loop and is disabled, so it sees no events until it gets a
  // source, that source is added to a run loop and the tap is enabled. The callback is shared so
  // that queued work keeps it alive after the tap is removed.
  taps_.push_back(Tap{.id = next_tap_id_,
                      .form = form,
                      .event_mask = event_mask,
                      .callback = std::make_shared<HostTapCallback>(std::move(callback))});
  return HostTapPort{next_tap_id_++};
}

std::optional<HostTapSource> HostDesktop::tap_create_source(const HostTapPort& port) {
  std::lock_guard lock(mutex_);
  Tap* tap = find_tap_locked(port.id);
  if (tap == nullptr || tap_knobs_.refuse_source) {
    return std::nullopt;
  }
  // Without this mark `run_loop_add_source` ignores the tap, and events pass it by.
  tap->has_source = true;
  return HostTapSource{port.id};
}

void HostDesktop::run_loop_add_source(HostRunLoop& run_loop, const HostTapSource& source) {
  std::lock_guard lock(mutex_);
  if (Tap* tap = find_tap_locked(source.tap_id); tap != nullptr && tap->has_source) {
    tap->run_loop = &run_loop;
  }
}

void HostDesktop::tap_enable(const HostTapPort& port, bool enable) {
  std::lock_guard lock(mutex_);
  Tap* tap = find_tap_locked(port.id);
  // Only enabling can be refused; switching off still works. A refusal is silent, so callers learn
  // the outcome from `tap_is_enabled`.
  if (tap == nullptr || (enable && tap_knobs_.refuse_enable)) {
    return;
  }
  tap->enabled = enable;
}

bool HostDesktop::tap_is_enabled(const HostTapPort& port) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(taps_, port.id, &Tap::id);
  return found != taps_.end() && found->enabled;
}

void HostDesktop::tap_remove(const HostTapPort& port) {
  std::lock_guard lock(mutex_);
  // Ids are not reused, so an event still waiting at this tap finds nothing under the id and goes
  // on, whatever the callback answers.
  std::erase_if(taps_, [&port](const Tap& tap) { return tap.id == port.id; });
}

std::size_t HostDesktop::add_key_record_locked(HostKeyRecord record) {
  if (key_records_.size() >= 2 * kHostLogKept) {
    forget_finished_key_events_locked(kHostLogKept);
  }
  key_records_.push_back(std::move(record));
  // The number counts dropped records too, so it stays valid when the front of the deque goes.
  // With 5 dropped and 3 kept after the append, the new record is number 5 + 3 - 1 = 7, found at
  // index 7 - 5 = 2.
  return key_records_forgotten_ + key_records_.size() - 1;
}

HostKeyRecord& HostDesktop::key_record_locked(std::size_t number) {
  return key_records_[number - key_records_forgotten_];
}

// Each call moves the event one tap further; the queued work calls it again with its own tap's id.
// With taps 1, 2 and 3, and 2 disabled, a user's key starts from 0, visits 1, then 3, then reaches
// the applications.
void HostDesktop::route_locked(std::size_t record, std::uint64_t after_tap) {
  const HostTapEvent event = key_record_locked(record).event;
  const auto next = std::ranges::find_if(taps_, [&](const Tap& tap) {
    return tap.id > after_tap && tap.enabled && tap.run_loop != nullptr &&
           (tap.event_mask & host_event_mask_bit(event.type)) != 0;
  });
  if (next == taps_.end()) {
    finish_route_locked(record, true);
    return;
  }
  // The event waits for the tap's thread, as the system's event path waits for the callback.
  next->run_loop->perform([this, record, event, tap_id = next->id, callback = next->callback] {
    // The callback runs before the lock is taken, so it may itself call the desktop, for instance
    // to enable its tap again.
    const bool pass = (*callback)(event);
    std::lock_guard lock(mutex_);
    const Tap* tap = find_tap_locked(tap_id);
    if (!pass && tap != nullptr && tap->form == HostTapForm::Active) {
      finish_route_locked(record, false);
      return;
    }
    route_locked(record, tap_id);
  });
}

void HostDesktop::finish_route_locked(std::size_t record, bool reached) {
  HostKeyRecord& entry = key_record_locked(record);
  entry.reached_applications = reached;
  // Key-ups and modifier changes are only recorded. Due effects are settled first, so that an
  // activation whose time has come decides which application gets the key.
  if (reached && entry.event.type == HostEventType::KeyDown) {
    settle_locked();
    deliver_locked(HostKeyEvent{0, entry.event.key_code, true, entry.event.flags, entry.event.user_data});
  }
}

void HostDesktop::record_user_key(HostTapEvent event) {
  std::lock_guard lock(mutex_);
  route_locked(add_key_record_locked(HostKeyRecord{event, false, std::nullopt}), 0);
}

void HostDesktop::user_key_down(std::uint16_t key_code, std::uint64_t flags) {
  record_user_key(HostTapEvent{HostEventType::KeyDown, key_code, flags, 0});
}

void HostDesktop::user_key_up(std::uint16_t key_code, std::uint64_t flags) {
  record_user_key(HostTapEvent{HostEventType::KeyUp, key_code, flags, 0});
}

void HostDesktop::user_flags_changed(std::uint16_t key_code, std::uint64_t flags) {
  record_user_key(HostTapEvent{HostEventType::FlagsChanged, key_code, flags, 0});
}

void HostDesktop::disable_taps(HostEventType reason) {
  std::lock_guard lock(mutex_);
  for (Tap& tap : taps_) {
    if (!tap.enabled || tap.run_loop == nullptr) {
      continue;
    }
    tap.enabled = false;
    // The notice skips the event mask: a reason such as 0xFFFFFFFE is far too large a shift for a
    // 64-bit mask. The callback's answer has nothing to decide here.
    tap.run_loop->perform([event = HostTapEvent{reason, 0, 0, 0}, callback = tap.callback] { (void)(*callback)(event); });
  }
}

void HostDesktop::set_tap_knobs(HostTapKnobs knobs) {
  std::lock_guard lock(mutex_);
  tap_knobs_ = knobs;
}

std::vector<HostKeyRecord> HostDesktop::key_events() const {
  std::lock_guard lock(mutex_);
  return {key_records_.begin(), key_records_.end()};
}

void HostDesktop::forget_finished_key_events() {
  std::lock_guard lock(mutex_);
  forget_finished_key_events_locked(0);
}

void HostDesktop::forget_finished_key_events_locked(std::size_t keep) {
  // This asks whether an answer exists, not what it is: a swallowed event holds false and counts
  // as finished. A record still held by a tap stops the loop, so more than `keep` may remain.
  while (key_records_.size() > keep && key_records_.front().reached_applications) {
    key_records_.pop_front();
    ++key_records_forgotten_;
  }
}

std::size_t HostDesktop::taps_enabled() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(taps_, [](const Tap& tap) { return tap.enabled; }));
}

}  // namespace talvoro::platform
