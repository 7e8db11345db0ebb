// What a task, a run or a command body may ask of the running application.
// The GTK shell implements it; tests use a recording fake
// (tests/support/recording_app.hpp), so every engine road runs headless.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

struct AppState;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers one event to every web view, then to native listeners; never blocks on the page.
  virtual Result<void> emit(std::string_view event, std::string json_payload) = 0;
  virtual AppState& state() = 0;
  virtual void exit(int code) = 0;  // ends the event loop, process exit code
  virtual void restart() = 0;       // does not return
};

}  // namespace taleno
