// A recording stand-in for the application shell, for headless tests of
// engine roads: it owns an AppState, keeps every emitted event with its
// payload (thread-safe), can be told to refuse deliveries, and records
// exit and restart requests instead of ending the process.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_state.hpp"
#include "core/app_handle.hpp"

namespace taleno::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingApp : public AppHandle {
 public:
  RecordingApp() = default;
  explicit RecordingApp(LauncherConfig config) { state_.config = std::move(config); }

  Result<void> emit(std::string_view event, std::string json_payload) override;
  AppState& state() override { return state_; }
  void exit(int code) override;
  void restart() override;

  // From now on emit fails with `message` (the event is not recorded).
  void fail_emit(std::string message);
  void succeed_emit();

  std::vector<RecordedEvent> events() const;
  // Payloads of the events named `name`, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  std::vector<int> exit_codes() const;
  int restart_count() const;
  void clear();

 private:
  AppState state_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<int> exit_codes_;
  int restarts_ = 0;
  std::string fail_message_;
  bool failing_ = false;
};

}  // namespace taleno::testing
