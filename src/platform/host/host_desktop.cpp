/*
 * Simulates a desktop in memory: running applications, focus, accessibility answers, a pasteboard
 * and posted keys. State is guarded by one mutex, and methods ending in _locked expect the caller
 * to hold it. Delayed effects have no thread of their own: they wait in pending_ until a later
 * call runs settle_locked, which applies those that are due. Methods that read or change what such
 * effects touch therefore settle first, so that events take hold in time order. Key posts go
 * through the taps to deliver_locked, which acts on the frontmost application.
 */
#include "platform/host/host_desktop.hpp"

#include "platform/host/host_recent_log.hpp"

#include <algorithm>

namespace talvoro::platform {

// The constructing thread counts as the main thread until set_main_thread says otherwise. The
// time's clock must be set, since now_locked uses it unchecked. The program itself is the first
// running application, but it is not made frontmost here.
HostDesktop::HostDesktop(HostTime time, HostApplication self)
    : time_(std::move(time)), self_pid_(self.pid), main_thread_(std::this_thread::get_id()) {
  applications_.push_back(std::move(self));
}

HostDesktop::~HostDesktop() { release_ax_reads(); }

HostApplication HostDesktop::default_self() {
  HostApplication self;
  self.pid = 4242;
  self.bundle_id = "app.talvoro.desktop";
  self.name = "Talvoro";
  return self;
}

// --- time ---

std::chrono::steady_clock::time_point HostDesktop::now() const {
  std::lock_guard lock(mutex_);
  return now_locked();
}

std::chrono::steady_clock::time_point HostDesktop::now_locked() const { return time_.clock->steady_now(); }

// Sleeps without the mutex, so other threads can use the desktop meanwhile. Effects that fall due
// during the sleep are applied by the next call that settles.
void HostDesktop::sleep_for(std::chrono::milliseconds duration) {
  if (time_.sleep) {
    time_.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Applies the due effects in order of due time, with the clock read once at the start. With a
// paste due at 100 ms, a pasteboard write at 50 ms comes first and the paste inserts the new text;
// a write at 150 ms settles the paste before it, so the paste still gets the old text.
void HostDesktop::settle_locked() {
  const auto now = now_locked();
  // Stable by due time, so effects due at the same moment apply in the order they were scheduled.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const PendingEffect& a, const PendingEffect& b) { return a.due < b.due; });
  while (!pending_.empty() && pending_.front().due <= now) {
    // Taken out of the queue before it is applied, so an effect that is skipped or finds no field
    // is not tried again.
    PendingEffect effect = std::move(pending_.front());
    pending_.erase(pending_.begin());
    HostApplication* application = find_locked(effect.pid);
    // An effect belongs to its application and is dropped if that one has quit, copies included.
    if (application == nullptr) {
      continue;
    }
    switch (effect.kind) {
      case PendingEffect::Kind::Activation:
        bring_to_front_locked(effect.pid);
        break;
      case PendingEffect::Kind::Paste:
        // The text is looked up now, with the due time and not the current time. It goes into the
        // field of the application that received the key, even if another has since come to the
        // front.
        if (auto text = pasteboard_.string(effect.pid, effect.due); text && application->field) {
          application->field->insert(*text);
        }
        break;
      case PendingEffect::Kind::Copy:
        pasteboard_.set_items(std::move(effect.copied));
        break;
    }
  }
}

// --- applications ---

HostPid HostDesktop::self_pid() const { return self_pid_; }

// The pointer leads into applications_, so it holds only under the lock and until launch or quit
// changes the list.
HostApplication* HostDesktop::find_locked(HostPid pid) {
  const auto found = std::ranges::find(applications_, pid, &HostApplication::pid);
  return found == applications_.end() ? nullptr : &*found;
}

// Empty when nothing is in front, and also when the frontmost pid belongs to no running
// application, which set_frontmost permits.
std::optional<HostRunningApplication> HostDesktop::frontmost_application() {
  std::lock_guard lock(mutex_);
  settle_locked();
  if (!frontmost_) {
    return std::nullopt;
  }
  const HostApplication* application = find_locked(*frontmost_);
  if (application == nullptr) {
    return std::nullopt;
  }
  return HostRunningApplication{application->pid, application->bundle_id, application->name};
}

// Pids come in launch order and include the program itself when its bundle id matches. No settling
// is needed, because pending effects do not start or end applications.
std::vector<HostPid> HostDesktop::running_applications(std::string_view bundle_id) const {
  std::lock_guard lock(mutex_);
  std::vector<HostPid> out;
  for (const auto& application : applications_) {
    if (application.bundle_id == bundle_id) {
      out.push_back(application.pid);
    }
  }
  return out;
}

// Decides by the target's rules whether a request is accepted, logs it and carries it out. The
// result tells of acceptance only: a target that stays behind returns true without moving, and a
// delayed one returns true before it is in front.
bool HostDesktop::accept_activation_locked(HostApplication& target, HostActivationKind kind, std::uint64_t options) {
  const HostActivation& rules = target.activation;
  bool accepted = kind == HostActivationKind::Direct ? !rules.refuse_direct : !rules.refuse_from_app;
  // With this rule a direct request works only while the program itself is in front. If 4242 is
  // the program, 77 is in front and 90 is the target, the request is refused; activating 4242
  // itself is exempt.
  if (accepted && kind == HostActivationKind::Direct && rules.direct_needs_frontmost_caller &&
      frontmost_ != self_pid_ && target.pid != self_pid_) {
    accepted = false;
  }
  // Logged before the outcome is acted on, so refused requests appear as well. Requests for a pid
  // that is not running never get here and leave no entry.
  host_log_append(activation_calls_, HostActivationCall{now_locked(), target.pid, kind, options, accepted});
  if (!accepted || rules.stays_behind) {
    return accepted;
  }
  if (rules.delay.count() <= 0) {
    bring_to_front_locked(target.pid);
  } else {
    pending_.push_back(PendingEffect{now_locked() + rules.delay, PendingEffect::Kind::Activation, target.pid});
  }
  return true;
}

bool HostDesktop::activate(HostPid pid, std::uint64_t options) {
  std::lock_guard lock(mutex_);
  settle_locked();
  HostApplication* target = find_locked(pid);
  return target != nullptr && accept_activation_locked(*target, HostActivationKind::Direct, options);
}

// The application named by `from` must be running but need not be frontmost. It matters only for
// this check: the log keeps the target and the kind, not the caller.
bool HostDesktop::activate_from(HostPid pid, HostPid from, std::uint64_t options) {
  std::lock_guard lock(mutex_);
  settle_locked();
  HostApplication* target = find_locked(pid);
  return target != nullptr && find_locked(from) != nullptr &&
         accept_activation_locked(*target, HostActivationKind::FromApplication, options);
}

void HostDesktop::bring_to_front_locked(HostPid pid) {
  // Activating the application already in front must keep previous_frontmost_, or it would name
  // that same application and deactivate_self would have nowhere else to return to.
  if (frontmost_ != pid) {
    previous_frontmost_ = frontmost_;
    frontmost_ = pid;
  }
}

// Gives the front back to the application that had it before. If 77 was in front before the
// program, 77 returns and the program becomes the previous one; if 77 has quit, nothing is in
// front. When the program is not in front, nothing changes.
void HostDesktop::deactivate_self() {
  std::lock_guard lock(mutex_);
  settle_locked();
  if (frontmost_ != self_pid_) {
    return;
  }
  const bool previous_running = previous_frontmost_ && find_locked(*previous_frontmost_) != nullptr;
  frontmost_ = previous_running ? previous_frontmost_ : std::nullopt;
  previous_frontmost_ = self_pid_;
}

bool HostDesktop::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

void HostDesktop::set_main_thread(std::thread::id id) {
  std::lock_guard lock(mutex_);
  main_thread_ = id;
}

// Launching does not bring the application to the front; that takes an activation or
// set_frontmost.
void HostDesktop::launch(HostApplication application) {
  std::lock_guard lock(mutex_);
  applications_.push_back(std::move(application));
}

// Effects still queued for the pid stay in pending_ and are skipped when due. previous_frontmost_
// may go on naming it, which is why deactivate_self checks that it is running.
void HostDesktop::quit(HostPid pid) {
  std::lock_guard lock(mutex_);
  std::erase_if(applications_, [pid](const HostApplication& application) { return application.pid == pid; });
  if (frontmost_ == pid) {
    frontmost_.reset();
  }
}

void HostDesktop::set_frontmost(std::optional<HostPid> pid) {
  std::lock_guard lock(mutex_);
  // Activations already due are applied first, so they cannot override this choice later; one due
  // after now still can.
  settle_locked();
  previous_frontmost_ = frontmost_;
  frontmost_ = pid;
}

// `change` runs under the desktop's lock and should touch only the application it is given, since
// the desktop's own methods take the same mutex. Returns false, without calling it, when the pid
// is not running.
bool HostDesktop::edit(HostPid pid, const std::function<void(HostApplication&)>& change) {
  std::lock_guard lock(mutex_);
  settle_locked();
  HostApplication* application = find_locked(pid);
  if (application == nullptr) {
    return false;
  }
  change(*application);
  return true;
}

// Returns a copy, so later changes on the desktop do not show in it.
std::optional<HostApplication> HostDesktop::application(HostPid pid) {
  std::lock_guard lock(mutex_);
  settle_locked();
  const HostApplication* application = find_locked(pid);
  return application ? std::optional<HostApplication>(*application) : std::nullopt;
}

// Takes no lock itself, because application() does the locking and settling.
std::optional<HostTextField> HostDesktop::field_of(HostPid pid) {
  auto application = this->application(pid);
  return application ? application->field : std::nullopt;
}

std::vector<HostActivationCall> HostDesktop::activation_calls() const {
  std::lock_guard lock(mutex_);
  return activation_calls_;
}

// --- accessibility ---

bool HostDesktop::ax_is_trusted() const {
  std::lock_guard lock(mutex_);
  return ax_trusted_;
}

void HostDesktop::set_ax_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  ax_trusted_ = trusted;
}

std::optional<std::int64_t> HostDesktop::microphone_authorization_status() const {
  std::lock_guard lock(mutex_);
  return microphone_status_;
}

// Counts each request, but a prompt only while the status is 0. The status itself does not change
// here; set_microphone_authorization_status plays the user's answer.
void HostDesktop::request_microphone_access() {
  std::lock_guard lock(mutex_);
  ++microphone_requests_;
  if (microphone_status_ == 0) {
    ++microphone_prompts_;
  }
}

// Counts a prompt when trust is missing and returns the present state at once, without waiting for
// an answer.
bool HostDesktop::ax_is_trusted_with_prompt() {
  std::lock_guard lock(mutex_);
  if (!ax_trusted_) {
    ++accessibility_prompts_;
  }
  return ax_trusted_;
}

void HostDesktop::set_microphone_authorization_status(std::optional<std::int64_t> status) {
  std::lock_guard lock(mutex_);
  microphone_status_ = status;
}

std::size_t HostDesktop::microphone_prompts() const {
  std::lock_guard lock(mutex_);
  return microphone_prompts_;
}

std::size_t HostDesktop::microphone_requests() const {
  std::lock_guard lock(mutex_);
  return microphone_requests_;
}

std::size_t HostDesktop::accessibility_prompts() const {
  std::lock_guard lock(mutex_);
  return accessibility_prompts_;
}

// Records the timeout for inspection and applies it to nothing: reads that hang go on hanging
// until release_ax_reads.
void HostDesktop::ax_set_messaging_timeout(const HostAxElement&, double seconds) {
  std::lock_guard lock(mutex_);
  host_log_append(ax_timeouts_, seconds);
}

void HostDesktop::set_ax_read_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  ax_latency_ = latency;
}

void HostDesktop::hang_ax_reads() {
  std::lock_guard lock(mutex_);
  ax_hang_ = true;
}

void HostDesktop::release_ax_reads() {
  {
    std::lock_guard lock(mutex_);
    ax_hang_ = false;
  }
  // All waiting readers are woken, as several threads can hang at once, and notified after
  // unlocking so that they can take the mutex straight away.
  ax_released_.notify_all();
}

std::size_t HostDesktop::ax_reads_hanging() const {
  std::lock_guard lock(mutex_);
  return ax_reads_hanging_;
}

std::size_t HostDesktop::ax_reads_started() const {
  std::lock_guard lock(mutex_);
  return ax_reads_started_;
}

std::vector<double> HostDesktop::ax_messaging_timeouts() const {
  std::lock_guard lock(mutex_);
  return ax_timeouts_;
}

// Holds up an accessibility read as the configured latency and hang demand. It takes the mutex
// itself, so the caller must not hold it. The started count rises before any waiting, so another
// thread can tell that a read is under way.
void HostDesktop::wait_while_hanging() {
  std::unique_lock lock(mutex_);
  ++ax_reads_started_;
  // Copied under the lock, which is then released for the sleep; the rest of the desktop stays
  // usable while a read is slow.
  const auto latency = ax_latency_;
  if (latency.count() > 0) {
    // A slow application: the reading thread really waits, on the real clock.
    lock.unlock();
    std::this_thread::sleep_for(latency);
    lock.lock();
  }
  // Checked after the latency, so a hang switched on during the sleep still catches this read.
  // Waiting releases the mutex, which lets ax_reads_hanging and release_ax_reads run.
  if (ax_hang_) {
    ++ax_reads_hanging_;
    ax_released_.wait(lock, [this] { return !ax_hang_; });
    --ax_reads_hanging_;
  }
}

std::optional<HostAxValue> HostDesktop::ax_copy_attribute(const HostAxElement& element, std::string_view name) {
  // Comes before locking and settling, so the answer shows trust, focus and text as they are after
  // the delay, not as they were when the read began.
  wait_while_hanging();
  std::lock_guard lock(mutex_);
  settle_locked();
  if (!ax_trusted_) {
    return std::nullopt;
  }
  return answer_locked(element, name);
}

// Elements carry just a kind and a pid and are resolved afresh on each read. A client can go from
// the system-wide element to the focused field, from there to its window and then to the title. An
// old window element thus describes the application's present window, and anything absent gives
// nothing.
std::optional<HostAxValue> HostDesktop::answer_locked(const HostAxElement& element, std::string_view name) {
  using Kind = HostAxElement::Kind;
  if (element.kind == Kind::SystemWide) {
    const HostApplication* front = frontmost_ ? find_locked(*frontmost_) : nullptr;
    if (front == nullptr) {
      return std::nullopt;
    }
    if (name == ax_attribute::kFocusedApplication) {
      return HostAxValue(HostAxElement{Kind::Application, front->pid});
    }
    if (name == ax_attribute::kFocusedUIElement && front->field) {
      return HostAxValue(HostAxElement{Kind::Field, front->pid});
    }
    return std::nullopt;
  }
  const HostApplication* application = find_locked(element.pid);
  if (application == nullptr) {
    return std::nullopt;
  }
  switch (element.kind) {
    case Kind::Application:
      if (name == ax_attribute::kFocusedWindow && application->window) {
        return HostAxValue(HostAxElement{Kind::Window, application->pid});
      }
      return std::nullopt;
    case Kind::Window: {
      if (!application->window) {
        return std::nullopt;
      }
      const HostWindow& window = *application->window;
      if (name == ax_attribute::kTitle && window.title) {
        return HostAxValue(*window.title);
      }
      if (name == ax_attribute::kPosition && window.position) {
        return HostAxValue(*window.position);
      }
      if (name == ax_attribute::kSize && window.size) {
        return HostAxValue(*window.size);
      }
      return std::nullopt;
    }
    case Kind::Field: {
      if (!application->field) {
        return std::nullopt;
      }
      const HostTextField& field = *application->field;
      // The window belongs to the application, not to the field, so it is answered here. An
      // override under this name takes precedence and is left to field.attribute.
      if (name == ax_attribute::kWindow && !field.overrides.contains(name)) {
        return application->window ? std::optional<HostAxValue>(HostAxElement{Kind::Window, application->pid})
                                   : std::nullopt;
      }
      return field.attribute(name);
    }
    // Already answered above; the case is listed so that the switch names each kind.
    case Kind::SystemWide:
      break;
  }
  return std::nullopt;
}

// --- pasteboard ---

void HostDesktop::pasteboard_clear() {
  std::lock_guard lock(mutex_);
  settle_locked();
  pasteboard_.clear();
}

bool HostDesktop::pasteboard_set_string(std::string_view text) {
  std::lock_guard lock(mutex_);
  settle_locked();
  return pasteboard_.set_string(text, now_locked());
}

bool HostDesktop::pasteboard_write_items(std::vector<HostPasteboardItem> items) {
  std::lock_guard lock(mutex_);
  settle_locked();
  return pasteboard_.write_items(std::move(items), now_locked());
}

std::optional<std::string> HostDesktop::pasteboard_string() {
  std::lock_guard lock(mutex_);
  settle_locked();
  // Passes 0 where a paste passes the pid of the pasting application.
  return pasteboard_.string(0, now_locked());
}

std::vector<HostPasteboardItem> HostDesktop::pasteboard_read_items() {
  std::lock_guard lock(mutex_);
  settle_locked();
  return pasteboard_.read_items(0, now_locked());
}

std::int64_t HostDesktop::pasteboard_change_count() {
  std::lock_guard lock(mutex_);
  settle_locked();
  return pasteboard_.change_count();
}

// Gives `use` the pasteboard itself under the lock. The reference must not be kept after the call,
// or it would be used without the mutex.
void HostDesktop::with_pasteboard(const std::function<void(HostPasteboard&)>& use) {
  std::lock_guard lock(mutex_);
  settle_locked();
  use(pasteboard_);
}

std::vector<HostPasteboardItem> HostDesktop::pasteboard_items() {
  std::lock_guard lock(mutex_);
  settle_locked();
  return pasteboard_.items();
}

// Queues a copy that replaces the pasteboard's items once `after` has passed, provided the
// application is still running then. Even with a delay of zero it waits for the next call that
// settles.
void HostDesktop::copy_later(HostPid pid, std::chrono::milliseconds after, std::vector<HostPasteboardItem> items) {
  std::lock_guard lock(mutex_);
  pending_.push_back(PendingEffect{now_locked() + after, PendingEffect::Kind::Copy, pid, std::move(items)});
}

// --- keyboard ---

std::optional<HostEventSource> HostDesktop::create_event_source() {
  std::lock_guard lock(mutex_);
  // Counts down the failures set by fail_event_sources: with 2, the next two calls give nothing
  // and the third succeeds. Failed calls use up no source id.
  if (failing_sources_ > 0) {
    --failing_sources_;
    return std::nullopt;
  }
  return HostEventSource{next_source_id_++};
}

std::optional<HostKeyEvent> HostDesktop::create_keyboard_event(const HostEventSource& source, std::uint16_t key_code,
                                                               bool down) {
  std::lock_guard lock(mutex_);
  // Numbers each attempt from 0, failed ones included, so fail_keyboard_event_at(2) hits the third
  // attempt since the desktop was made. An index already passed never matches.
  const std::size_t index = created_events_++;
  if (failing_events_ > 0) {
    --failing_events_;
    return std::nullopt;
  }
  if (std::ranges::find(failing_event_indices_, index) != failing_event_indices_.end()) {
    return std::nullopt;
  }
  return HostKeyEvent{source.id, key_code, down, 0, 0};
}

void HostDesktop::post_at_hid_tap(const HostKeyEvent& event) {
  std::lock_guard lock(mutex_);
  settle_locked();
  // The log entry and the held count come before the trust check, so keys of an untrusted program
  // are still visible to posted_keys and keys_held.
  host_log_append(posted_, HostPostedKey{now_locked(), event.key_code, event.down, event.flags, event.user_data, ax_trusted_});
  if (event.down) {
    // Presses are counted per key: two downs and one up leave the key held. An up without a
    // matching down changes nothing.
    ++held_[event.key_code];
  } else if (auto found = held_.find(event.key_code); found != held_.end() && --found->second <= 0) {
    held_.erase(found);
  }
  if (!ax_trusted_) {
    return;  // the system drops synthetic keys of an untrusted program
  }
  // Posted keys pass the taps like the user's, and reach the applications after them.
  const std::size_t record = add_key_record_locked(HostKeyRecord{
      HostTapEvent{event.down ? HostEventType::KeyDown : HostEventType::KeyUp, event.key_code, event.flags,
                   event.user_data},
      true, std::nullopt});
  route_locked(record, 0);
}

// Acts out what the frontmost application does with a key; with none in front, the key is lost.
// Command-V pastes, backspace without command deletes in the field, and return is noted as a send
// with its flags. Other keys have no effect.
void HostDesktop::deliver_locked(const HostKeyEvent& event) {
  HostApplication* front = frontmost_ ? find_locked(*frontmost_) : nullptr;
  if (front == nullptr) {
    return;
  }
  const bool command = (event.flags & kCommandFlag) != 0;
  if (event.key_code == kKeyV && command) {
    // The paste is bound to the application in front now, but its text is read only when the delay
    // has run out.
    pending_.push_back(PendingEffect{now_locked() + front->paste_delay, PendingEffect::Kind::Paste, front->pid});
    // With a delay of zero the paste is already due and goes in here, before the next key. Without
    // this, a return posted right after would come ahead of the text.
    settle_locked();
  } else if (event.key_code == kKeyBackspace && !command && front->field) {
    front->field->delete_backward();
  } else if (event.key_code == kKeyReturn) {
    front->sends.push_back(HostSend{now_locked(), event.flags});
  }
}

// Sets the number of coming failures, replacing what was left of an earlier setting; 0 ends them.
void HostDesktop::fail_event_sources(std::size_t count) {
  std::lock_guard lock(mutex_);
  failing_sources_ = count;
}

void HostDesktop::fail_keyboard_events(std::size_t count) {
  std::lock_guard lock(mutex_);
  failing_events_ = count;
}

void HostDesktop::fail_keyboard_event_at(std::size_t index) {
  std::lock_guard lock(mutex_);
  failing_event_indices_.push_back(index);
}

std::vector<HostPostedKey> HostDesktop::posted_keys() {
  std::lock_guard lock(mutex_);
  settle_locked();
  return posted_;
}

// Lists each key with more downs than ups once, however often it was pressed. An empty result
// means that no posted key is still down.
std::vector<std::uint16_t> HostDesktop::keys_held() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint16_t> out;
  for (const auto& [code, count] : held_) {
    out.push_back(code);
  }
  return out;
}

// Gives nothing for a class whose size has not been set, so an unknown class can be told from one
// of size 0.
std::optional<std::size_t> HostDesktop::class_instance_size(std::string_view class_name) const {
  std::lock_guard lock(mutex_);
  const auto found = class_sizes_.find(class_name);
  if (found == class_sizes_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void HostDesktop::set_class_instance_size(std::string class_name, std::size_t size) {
  std::lock_guard lock(mutex_);
  class_sizes_[std::move(class_name)] = size;
}

}  // namespace talvoro::platform
