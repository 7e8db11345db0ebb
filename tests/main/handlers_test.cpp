// Window, tray and second-launch handlers through a fake shell.
#include <gtest/gtest.h>

#include "main/fake_shell.hpp"
#include "tray/handlers.hpp"

namespace taleno::tray {
namespace {

using taleno::testing::FakeShell;
using Requests = std::vector<std::string>;

// build_tray must hand the shell a spec with id "principal", exactly two menu entries in order
// (open, then exit), no menu on left click, and the shell's default window icon.
TEST(TrayHandlers, BuildTrayDescribesThePrincipalIcon) {
  FakeShell shell;
  ASSERT_TRUE(build_tray(shell));
  ASSERT_TRUE(shell.tray);
  const TraySpec& t = *shell.tray;
  EXPECT_EQ(t.id, "principal");
  EXPECT_EQ(t.tooltip, "Taleno RO");
  ASSERT_EQ(t.menu.size(), 2u);
  EXPECT_EQ(t.menu[0].id, "abrir");
  EXPECT_EQ(t.menu[0].text, "Abrir el launcher");
  EXPECT_EQ(t.menu[1].id, "salir");
  EXPECT_EQ(t.menu[1].text, "Salir");
  EXPECT_FALSE(t.menu_on_left_click);
  // Comparing with FakeShell::icon shows the spec's image comes from default_window_icon.
  EXPECT_EQ(t.icon.rgba, shell.icon.rgba);
  EXPECT_EQ(t.icon.width, 32);
}

// Only a left-button click whose button is up acts; a pressed button, the right or middle button,
// a double click, enter and leave must all leave the window alone.
TEST(TrayHandlers, OnlyALeftButtonReleaseShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{K::click, MouseButton::left, ButtonState::up}, true},
      {{K::click, MouseButton::left, ButtonState::down}, false},
      {{K::click, MouseButton::right, ButtonState::up}, false},
      {{K::click, MouseButton::middle, ButtonState::up}, false},
      {{K::double_click, MouseButton::left, ButtonState::up}, false},
      {{K::enter, MouseButton::left, ButtonState::up}, false},
      {{K::leave, MouseButton::left, ButtonState::up}, false},
  };
  for (const auto& [event, shows] : cases) {
    // A fresh shell per case, so requests from one case cannot leak into the next.
    FakeShell shell;
    on_tray_icon_event(shell, event);
    // FakeWindow fails every call, so seeing all three of show, unminimize and set_focus in that
    // order proves the handler carries on past each failure.
    EXPECT_EQ(shell.window.requests(), (shows ? Requests{"show", "unminimize", "set_focus"} : Requests{}))
        << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button) << "/"
        << static_cast<int>(event.state);
  }
}

// "abrir" shows the window the way a left click does, an unknown id does nothing, and "salir"
// exits with code 0.
TEST(TrayHandlers, MenuItems) {
  FakeShell shell;
  on_tray_menu_event(shell, "abrir");
  EXPECT_EQ(shell.window.requests(), (Requests{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(shell.exits().empty());
  on_tray_menu_event(shell, "otro");
  // Still three entries: "otro" added no request.
  EXPECT_EQ(shell.window.requests().size(), 3u);
  on_tray_menu_event(shell, "salir");
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
}

// A close is intercepted only while actualizacion_en_marcha is set; then prevent_close is raised
// and the window hidden instead.
TEST(WindowHandlers, CloseRequestHidesOnlyWhileARunIsBusy) {
  FakeShell shell;
  WindowEvent idle{WindowEvent::Kind::close_requested};
  on_main_window_event(shell, shell.window, idle);
  EXPECT_FALSE(idle.prevent_close);
  EXPECT_TRUE(shell.window.requests().empty());

  shell.state().actualizacion_en_marcha.store(true);
  WindowEvent busy{WindowEvent::Kind::close_requested};
  on_main_window_event(shell, shell.window, busy);
  EXPECT_TRUE(busy.prevent_close);
  EXPECT_EQ(shell.window.requests(), Requests{"hide"});

  // A non-close event never raises prevent_close, even while a run is busy.
  WindowEvent other{WindowEvent::Kind::other};
  on_main_window_event(shell, shell.window, other);
  EXPECT_FALSE(other.prevent_close);

  // Without a window "main" the close is still prevented.
  shell.has_window = false;
  WindowEvent orphan{WindowEvent::Kind::close_requested};
  on_main_window_event(shell, shell.window, orphan);
  EXPECT_TRUE(orphan.prevent_close);
}

// Whether a busy close hides or minimises follows tray_icon_shown: hide with a tray host, minimize
// without one.
TEST(WindowHandlers, ABusyCloseMinimisesWhenNoTrayHostShowsTheIcon) {
  // Hidden with no tray icon to click, the window could never come back.
  struct Case {
    bool tray_host;
    Requests expected;
  };
  for (const Case& c : {Case{true, {"hide"}}, Case{false, {"minimize"}}}) {
    FakeShell shell;
    shell.tray_host = c.tray_host;
    shell.state().actualizacion_en_marcha.store(true);
    WindowEvent busy{WindowEvent::Kind::close_requested};
    on_main_window_event(shell, shell.window, busy);
    EXPECT_TRUE(busy.prevent_close) << c.tray_host;
    EXPECT_EQ(shell.window.requests(), c.expected) << c.tray_host;
  }
}

// A second launch only calls unminimize and set_focus, never show; with no main window it must
// return without calling anything.
TEST(WindowHandlers, SecondLaunchRestoresAndFocusesWithoutShowing) {
  FakeShell shell;
  // The extra arguments and working directory do not change which requests are made.
  on_second_instance(shell, {"Taleno-Launcher", "--x"}, "/tmp");
  EXPECT_EQ(shell.window.requests(), (Requests{"unminimize", "set_focus"}));
  shell.has_window = false;
  on_second_instance(shell, {}, "");  // nothing to do, nothing breaks
}

// Of the run events only reopen acts; ready and exit_requested neither touch the window nor exit.
TEST(WindowHandlers, ReopenShowsEvenAVisibleWindowOtherEventsDoNothing) {
  FakeShell shell;
  on_run_event(shell, RunEvent::ready);
  on_run_event(shell, RunEvent::exit_requested);
  EXPECT_TRUE(shell.window.requests().empty());
  EXPECT_TRUE(shell.exits().empty());
  on_run_event(shell, RunEvent::reopen);
  EXPECT_EQ(shell.window.requests(), (Requests{"show", "unminimize", "set_focus"}));
}

}  // namespace
}  // namespace taleno::tray
