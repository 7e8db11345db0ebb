// Fuzz target: the page's messages, as the script message handler receives
// them, through the whole handler: the parse of {id, cmd, args}, the grants,
// every shell operation and the command dispatcher, with a window and a
// shell that only look at what reaches them. Every answer and event must be
// a script whose value is one JSON document.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/launcher_config.hpp"
#include "main/commands.hpp"
#include "main/context.hpp"
#include "main/page_bridge.hpp"
#include "tray/shell_app.hpp"

namespace {

using nlohmann::json;

void require_json(std::string_view text) {
  if (!json::accept(text)) std::abort();
}

// The value of a "window.__taleno && window.__taleno.resolve(ID, OK, VALUE);" script.
void check_answer(std::string_view script) {
  constexpr std::string_view head = "window.__taleno && window.__taleno.resolve(";
  if (!script.starts_with(head) || !script.ends_with(");")) std::abort();
  std::string_view rest = script.substr(head.size(), script.size() - head.size() - 2);
  for (int comma = 0; comma < 2; ++comma) {
    const auto at = rest.find(", ");
    if (at == std::string_view::npos) std::abort();
    rest.remove_prefix(at + 2);
  }
  require_json(rest);
}

class FuzzWindow : public taleno::tray::Window {
 public:
  std::string label() const override { return "main"; }
  taleno::Result<void> show() override { return {}; }
  taleno::Result<void> hide() override { return {}; }
  taleno::Result<void> unminimize() override { return {}; }
  taleno::Result<void> set_focus() override { return {}; }
  taleno::Result<void> minimize() override { return {}; }
};

// The shell the dispatcher sees. The busy flag stays set, so no message
// starts a patch run (each would write to the client folder and go on for
// seconds); the commands still check their arguments and answer.
class FuzzShell : public taleno::tray::ShellApp {
 public:
  FuzzShell() {
    state_.config = taleno::embedded_config();
    // Nothing listens on the discard port: every fetch fails at once.
    const std::string dead = "http://127.0.0.1:9";
    state_.config.site_url = dead;
    state_.config.plist_url = dead + "/plist.txt";
    state_.config.patch_url = dead + "/parches/";
    state_.config.play.path = "no-existe.exe";
    state_.config.setup.path = "no-existe.exe";
    state_.actualizacion_en_marcha.store(true);
  }
  taleno::Result<void> emit(std::string_view, std::string payload) override {
    require_json(payload);
    return {};
  }
  taleno::AppState& state() override { return state_; }
  void exit(int) override {}
  void restart() override {}
  taleno::tray::Window* find_window(const std::string& label) override { return label == "main" ? &window_ : nullptr; }
  const taleno::tray::Image* default_window_icon() const override { return nullptr; }
  taleno::Result<void> build_tray_icon(taleno::tray::TraySpec) override { return {}; }
  bool tray_icon_shown() const override { return false; }
  json plugin_settings(const std::string&) const override { return json(); }

 private:
  taleno::AppState state_;
  FuzzWindow window_;
};

class FuzzPage : public taleno::shell::PageHost {
 public:
  FuzzPage() : context_(taleno::build_app_context()) {}
  const taleno::AppContext& context() const override { return context_; }
  std::string label() const override { return "main"; }
  bool shows_embedded_page() const override { return true; }
  std::string engine_version() const override { return "2.50.6"; }
  taleno::Result<void> minimize() override { return {}; }
  void toggle_maximize() override {}
  void request_close() override {}
  void start_dragging() override {}
  json state_query(const std::string& query) const override {
    return query == "is_maximized" ? json(false) : json();
  }
  void open_file_dialog(const taleno::shell::FileDialogOptions& options,
                        std::function<void(taleno::Result<json>)> done) override {
    done(options.multiple ? json::array({options.title}) : json(options.title));
  }
  // The opener is granted only for a few patterns; nothing is started.
  taleno::Result<void> open_url(const std::string&) override { return {}; }
  void deliver_event(const std::string&, const std::string& payload) override { require_json(payload); }
  bool invoke(taleno::Invocation invocation) override {
    return taleno::invoke_app_command(shell_, std::move(invocation));
  }
  // Answers come from this thread and from the tasks' threads.
  void post_script(std::string script) override { check_answer(script); }

 private:
  taleno::AppContext context_;
  FuzzShell shell_;
};

}  // namespace

// "repair" and "abrir_registro" write below HOME: a folder of the run's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string home = (std::filesystem::temp_directory_path() / "taleno-fuzz-bridge-XXXXXX").string();
  if (!::mkdtemp(home.data())) std::abort();
  ::setenv("HOME", home.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzPage page;
  taleno::shell::handle_page_message(page, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
