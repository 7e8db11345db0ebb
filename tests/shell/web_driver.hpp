// WebKitWebDriver against the launcher itself (automation is in the demo
// build only): starts the driver on this session's display, opens a session
// that starts `binary --automation`, and runs scripts in its page.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/gui_session.hpp"

namespace taleno::testing {

class Driver {
 public:
  Driver(GuiSession& s, const std::vector<std::string>& env);
  ~Driver();
  bool start(const std::filesystem::path& binary);
  // The value the script passes to its callback (the last argument).
  nlohmann::json execute_async(const std::string& script);
  // The answer of the last failed start.
  const std::string& last() const { return last_; }

 private:
  int port_ = 0;
  Proc proc_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
  std::string last_;
};

}  // namespace taleno::testing
