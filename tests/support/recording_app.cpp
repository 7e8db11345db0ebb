/*
 * Implements AppHandle by recording calls instead of acting on them. Every member except state()
 * takes mutex_, so engine threads and the test can call it concurrently. The readers return copies
 * taken under the lock.
 */
#include "support/recording_app.hpp"

namespace taleno::testing {

Result<void> RecordingApp::emit(std::string_view event, std::string json_payload) {
  std::lock_guard lock(mutex_);
  // While emit is failing, the event is neither recorded nor delivered.
  if (failing_) return std::unexpected(Error(fail_message_));
  events_.push_back({std::string(event), std::move(json_payload)});
  return {};
}

void RecordingApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

void RecordingApp::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

void RecordingApp::fail_emit(std::string message) {
  std::lock_guard lock(mutex_);
  failing_ = true;
  fail_message_ = std::move(message);
}

void RecordingApp::succeed_emit() {
  std::lock_guard lock(mutex_);
  failing_ = false;
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingApp::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

std::vector<int> RecordingApp::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

int RecordingApp::restart_count() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void RecordingApp::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  exit_codes_.clear();
  // clear leaves failing_, fail_message_ and state_ as they were.
  restarts_ = 0;
}

}  // namespace taleno::testing
