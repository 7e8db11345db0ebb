// The start-up check that the system web engine is there.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"

namespace taleno::webview2 {

// The notice shown when the web engine is missing.
struct WebEngineNotice {
  std::string title;
  std::string text;
  std::string button = "OK";
};

// The notice's title and text for this platform.
WebEngineNotice web_engine_notice();

// Asks `version` for the engine's version. Success: info record
// "WebView2 {}" and true. Failure: error record "WebView2 no disponible: {}",
// `show_notice` (blocking until the user closes it) and false.
bool check_web_engine(const std::function<Result<std::string>()>& version,
                      const std::function<void(const WebEngineNotice&)>& show_notice);

}  // namespace taleno::webview2
