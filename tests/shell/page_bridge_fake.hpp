// A window stand-in for the page's messages: it records what the window was
// asked to do and every script the page would run, and passes the
// launcher's commands to the real dispatcher over a fake shell.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "main/commands.hpp"
#include "main/context.hpp"
#include "main/fake_shell.hpp"
#include "main/page_bridge.hpp"

namespace taleno::testing {

// Implements the window side of the bridge for tests. Window actions go through note() into
// requests(), scripts the page would run are appended to scripts(), and invocations go to the real
// command dispatcher.
class FakePage : public shell::PageHost {
 public:
  // Each FakePage builds its own context, so one test case shares no context with another.
  FakePage() : context_(build_app_context()) {}

  const AppContext& context() const override { return context_; }
  std::string label() const override { return "main"; }
  // Tests set embedded to false to play a foreign page, and handle_page_message then answers
  // nothing.
  bool shows_embedded_page() const override { return embedded; }
  std::string engine_version() const override { return "2.50.6"; }
  Result<void> minimize() override { return note("minimize"); }
  void toggle_maximize() override { (void)note("toggle_maximize"); }
  void request_close() override { (void)note("request_close"); }
  void start_dragging() override { (void)note("start_dragging"); }
  nlohmann::json state_query(const std::string& query) const override {
    // Only "is_maximized" has an answer (false); any other query yields a null JSON value.
    return query == "is_maximized" ? nlohmann::json(false) : nlohmann::json();
  }
  void open_file_dialog(const shell::FileDialogOptions& options,
                        std::function<void(Result<nlohmann::json>)> done) override {
    (void)note("open_file_dialog " + options.title);
    // Completes at once with null, so the page's reply to dialog open is resolve(id, true, null).
    done(nlohmann::json(nullptr));
  }
  Result<void> open_url(const std::string& url) override { return note("open_url " + url); }
  void deliver_event(const std::string& event, const std::string& payload) override {
    (void)note("event " + event + " " + payload);
  }
  // Uses the public fake shell, so tests can inspect its state and exits afterwards.
  bool invoke(Invocation invocation) override { return invoke_app_command(shell, std::move(invocation)); }
  void post_script(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    // notify_all wakes any scripts() call waiting for this script.
    changed_.notify_all();
  }

  // Waits until `n` scripts were posted; all of them.
  std::vector<std::string> scripts(std::size_t n = 0) {
    std::unique_lock lock(mutex_);
    // Returns after 20 seconds even with fewer than n scripts. With n = 0 the predicate holds at
    // once, so the call never blocks.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return scripts_.size() >= n; });
    return scripts_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  FakeShell shell;
  bool embedded = true;

 private:
  // Always succeeds, so minimize() reports success to the page.
  Result<void> note(std::string what) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(what));
    return {};
  }
  AppContext context_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> scripts_;
  std::vector<std::string> requests_;
};

}  // namespace taleno::testing
