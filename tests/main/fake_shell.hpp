// A shell stand-in for headless tests of the dispatcher, the handlers and
// the start-up: it owns an AppState, records events, exits, window
// requests and the tray it was asked to build, and captures answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/invocation.hpp"
#include "main/shell_platform.hpp"
#include "tray/shell_app.hpp"

namespace taleno::testing {

// Records each request by name under a mutex, so a test on any thread can compare the exact
// sequence of calls a handler made, and every request reports failure.
class FakeWindow : public tray::Window {
 public:
  // Always "main", the one label FakeShell::find_window hands out.
  std::string label() const override { return "main"; }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> minimize() override { return record("minimize"); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The name is appended before the failure is returned, so the list shows everything a handler
  // tried; a handler that gave up at the first error would leave a single entry.
  Result<void> record(const char* what) {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(what);
    return std::unexpected(Error("fallos ignorados"));  // handlers must ignore failures
  }
  // Mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Events and exit codes sit behind one mutex, while the window, has_window, tray_host, icon, tray
// and updater_settings are public fields a test sets before calling a handler or reads afterwards.
class FakeShell : public tray::ShellApp {
 public:
  FakeShell() = default;
  // The config is moved into the owned AppState; the default constructor leaves AppState as
  // default-built.
  explicit FakeShell(LauncherConfig config) { state_.config = std::move(config); }

  // Notifies while still holding the lock after the append, so a wait_event caller that wakes
  // re-checks its predicate with the new event present.
  Result<void> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
    return {};
  }
  AppState& state() override { return state_; }
  // Records the code instead of ending the process, so tests can assert it, e.g. {0} after the
  // "salir" menu item.
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  void restart() override {}
  // Hands out the window only while has_window is true and the label is "main"; clearing
  // has_window lets tests run handlers that find no main window.
  tray::Window* find_window(const std::string& label) override {
    return has_window && label == "main" ? &window : nullptr;
  }
  const tray::Image* default_window_icon() const override { return &icon; }
  // Keeps the last spec given; a second call replaces the first.
  Result<void> build_tray_icon(tray::TraySpec spec) override {
    tray = std::move(spec);
    return {};
  }
  bool tray_icon_shown() const override { return tray_host; }
  // Only the "updater" plugin has settings; any other name gets a null json.
  nlohmann::json plugin_settings(const std::string& plugin) const override {
    return plugin == "updater" ? updater_settings : nlohmann::json();
  }

  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event payload of `name` contains `part`.
  bool wait_event(const std::string& name, const std::string& part,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so an event emitted earlier is found at once; the
    // result is false if the timeout passes with no match.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& [n, p] : events_)
        if (n == name && p.find(part) != std::string::npos) return true;
      return false;
    });
  }

  FakeWindow window;
  bool has_window = true;
  bool tray_host = true;  // a tray host shows the icon
  // A 32 by 32 RGBA image takes 32*32*4 = 4096 bytes, all set to 7, so a test can compare a tray
  // spec's pixels byte for byte with this icon.
  tray::Image icon{32, 32, std::vector<std::uint8_t>(4096, 7)};
  std::optional<tray::TraySpec> tray;
  nlohmann::json updater_settings;

 private:
  AppState state_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<int> exits_;
};

// One invocation whose answer can be awaited.
struct Call {
  struct Answer {
    bool ok;
    nlohmann::json value;
  };
  // Shared so every copy of the Call and every responder built from it set the same promise; the
  // shared_future lets get be called more than once.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> future = promise->get_future().share();

  // Every Invocation made from one Call fulfils the same promise, so only one of them may answer:
  // std::promise::set_value on an already satisfied promise throws std::future_error.
  Invocation invocation(std::string cmd, nlohmann::json args = nlohmann::json::object()) const {
    auto p = promise;
    return Invocation{std::move(cmd), std::move(args), "main",
                      Responder([p](bool ok, nlohmann::json v) { p->set_value({ok, std::move(v)}); })};
  }
  // A zero wait polls without blocking.
  bool answered() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Answer get(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    // On timeout the answer is ok false with "sin respuesta" as its value, rather than blocking
    // forever.
    if (future.wait_for(timeout) != std::future_status::ready) return {false, "sin respuesta"};
    return future.get();
  }
};

}  // namespace taleno::testing
