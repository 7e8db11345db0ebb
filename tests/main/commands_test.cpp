// The command dispatcher through a fake shell, with the real engine behind it.
#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <thread>

#include "cache/state_file.hpp"
#include "config/launcher_config.hpp"
#include "main/app_commands.hpp"
#include "main/commands.hpp"
#include "main/fake_shell.hpp"
#include "support/mac_home.hpp"
#include "support/http_server.hpp"
#include "support/mac_standins.hpp"

namespace taleno {
namespace {

using testing::Call;
using testing::FakeShell;
namespace fs = std::filesystem;

// The patch and download server of a run: every path answers 404, which a
// run takes as final, so it fails at once. While `hold()` is in force the
// first download of the run (the Wine archive) waits instead, keeping the
// run busy until `release()`.
class RunServer {
 public:
  RunServer() {
    auto gated = [this](const httplib::Request&, httplib::Response& res) {
      // Polls every 20 ms. The loop ends when release() clears the flag or pause() returns false,
      // and the answer is 404 either way.
      while (held_.load() && http_.pause(std::chrono::milliseconds(20))) {
      }
      res.status = 404;
    };
    // The same handler serves HEAD and GET, so either request method for the Wine archive is held.
    http_.on("HEAD", "/wine.tar.xz", gated);
    http_.on_get("/wine.tar.xz", gated);
  }
  void hold() { held_.store(true); }
  void release() { held_.store(false); }
  std::string url() const { return http_.base_url(); }

 private:
  testing::HttpServer http_;
  // Atomic because the server's handler reads it while the test thread changes it.
  std::atomic<bool> held_{false};
};

// Every download URL points at the given server, so a run contacts nothing else.
LauncherConfig config_at(const std::string& base) {
  LauncherConfig c = embedded_config();
  const std::string dead = base;
  c.site_url = dead;
  c.plist_url = dead + "/plist.txt";
  c.patch_url = dead + "/patches/";
  c.wine_url = dead + "/wine.tar.xz";
  c.d3d9_url = dead + "/d3d9.dll";
  c.x87sidecar_url = dead + "/x87sidecar";
  c.cliente_url = dead + "/cliente.zip";
  return c;
}


// The dispatcher must claim the name by returning true; the answer is then awaited through the
// Call.
Call::Answer invoke(FakeShell& shell, const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
  Call call;
  EXPECT_TRUE(invoke_app_command(shell, call.invocation(cmd, std::move(args)))) << cmd;
  return call.get();
}

// Polls up to 400 times at 50 ms, about 20 s, for the flag to drop, so no run outlives the shell
// it reports to.
void wait_until_idle(FakeShell& shell) {
  for (int i = 0; i < 400 && shell.state().actualizacion_en_marcha.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(shell.state().actualizacion_en_marcha.load()) << "the run never ended";
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  FakeShell shell;
  // Matching is exact. A different case, a hyphen instead of an underscore, an empty name or a
  // plugin operation is not handled, and no answer is sent.
  for (const char* name : {"Play", "QUIT", "", "start-update", "plugin:window|close"}) {
    Call call;
    EXPECT_FALSE(invoke_app_command(shell, call.invocation(name))) << name;
    EXPECT_FALSE(call.answered()) << name;
  }
  // No unhandled name may end the launcher.
  EXPECT_TRUE(shell.exits().empty());
}

TEST(Dispatcher, SiteUrlLosesEveryTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://198.51.100.27//", "http://198.51.100.27"},
      {"http://198.51.100.27", "http://198.51.100.27"},
      {"https://a.test/x/", "https://a.test/x"},
      {" http://a.test / ", " http://a.test / "},
      {"///", ""},
  };
  // Only trailing slashes are stripped. Spaces stay, and a value made only of slashes becomes
  // empty.
  for (const auto& [configured, answered] : cases) {
    LauncherConfig c;
    c.site_url = configured;
    FakeShell shell(c);
    Call::Answer a = invoke(shell, "site_url");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, answered) << configured;
  }
}

TEST(Dispatcher, QuitAsksForExitZeroAndAnswersNull) {
  FakeShell shell;
  // The extra argument is ignored. The answer is null and exit code 0 is requested from the shell.
  Call::Answer a = invoke(shell, "quit", {{"ignored", 1}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
}

TEST(Dispatcher, StartUpdateIsRefusedWhileARunIsActiveAndAllowedAfterIt) {
  testing::MacHome home;
  RunServer server;
  // Holding keeps the run waiting on the Wine download, so the second call arrives while the flag
  // is set.
  server.hold();
  FakeShell shell(config_at(server.url()));
  // Answered at once with null while the run continues in the background.
  Call::Answer first = invoke(shell, "start_update");
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(first.value.is_null());
  Call::Answer second = invoke(shell, "start_update");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Ya hay una actualizacion en marcha.");
  // After release, the 404 ends the run as failed and the flag is cleared, so a new start_update
  // is accepted.
  server.release();
  ASSERT_TRUE(shell.wait_event("patcher://status", "\"failed\""));
  wait_until_idle(shell);
  Call::Answer again = invoke(shell, "start_update");
  EXPECT_TRUE(again.ok) << again.value;
  // Waits again so the third run ends before the server and home are destroyed.
  wait_until_idle(shell);
}

TEST(Dispatcher, TwoStartUpdatesAtOnceStartExactlyOneRun) {
  testing::MacHome home;
  RunServer server;
  server.hold();  // the run stays busy while the claims race
  FakeShell shell(config_at(server.url()));
  constexpr int kThreads = 8;
  // The barrier releases all eight threads together, so exactly one start can only come from an
  // atomic claim of the flag.
  std::barrier start(kThreads);
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      Call call;
      start.arrive_and_wait();
      invoke_app_command(shell, call.invocation("start_update"));
      // Each thread counts its own outcome; one start and seven refusals are expected.
      Call::Answer a = call.get();
      (a.ok ? started : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  server.release();
  wait_until_idle(shell);
  // A second run would send a second failed status, so counting those statuses shows that only one
  // run happened.
  std::size_t runs = 0;
  for (const auto& [name, payload] : shell.events())
    if (name == "patcher://status" && payload.find("\"failed\"") != std::string::npos) ++runs;
  EXPECT_EQ(runs, 1u);
}

TEST(Dispatcher, RepairDuringARunRewritesTheStateFileThenIsRefused) {
  testing::MacHome home;
  RunServer server;
  FakeShell shell(config_at(server.url()));
  // The state file holds 7 before the repair.
  ASSERT_TRUE(save_cache(7));
  shell.state().actualizacion_en_marcha.store(true);  // a run holds the flag
  // Repair resets the state file to 0 before it checks the flag, so the file is rewritten even
  // though the repair is refused.
  Call::Answer a = invoke(shell, "repair");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Ya hay una actualizacion en marcha.");
  EXPECT_EQ(read_cache(), 0u);
  // The refused repair leaves the flag set by the other run untouched.
  EXPECT_TRUE(shell.state().actualizacion_en_marcha.load());
}

TEST(Dispatcher, RepairWhoseStateFileCannotBeWrittenStartsNothing) {
  testing::MacHome home;
  RunServer server;
  FakeShell shell(config_at(server.url()));
  // A directory at the state file's path makes the write fail with OS error 21.
  fs::create_directories(home.client() / "Taleno-Launcher.dat");  // a folder where the file goes
  Call::Answer a = invoke(shell, "repair");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("(os error 21)"), std::string::npos) << a.value;
  // Nothing started: the flag stays clear and no event is sent.
  EXPECT_FALSE(shell.state().actualizacion_en_marcha.load());
  EXPECT_TRUE(shell.events().empty());
}

TEST(Dispatcher, ManualPatchArgumentErrorsLeaveTheFlagAlone) {
  // Arguments are checked before the flag is claimed. A wrong key name gives the same missing-key
  // error as no key at all.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::object(), "invalid args `path` for command `manual_patch`: missing required key path"},
      {{{"path", 5}}, "invalid args `path` for command `manual_patch`: invalid type: number `5`, expected a string"},
      {{{"ruta", "/x.thor"}}, "invalid args `path` for command `manual_patch`: missing required key path"},
  };
  testing::MacHome home;
  RunServer server;
  FakeShell shell(config_at(server.url()));
  for (const auto& [args, text] : cases) {
    Call::Answer a = invoke(shell, "manual_patch", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, text);
    EXPECT_FALSE(shell.state().actualizacion_en_marcha.load());
  }
  // So a following start_update starts a run.
  EXPECT_TRUE(invoke(shell, "start_update").ok);
  wait_until_idle(shell);
}

TEST(Dispatcher, RunsAndManualPatchesExcludeEachOther) {
  testing::MacHome home;
  RunServer server;
  FakeShell shell(config_at(server.url()));
  // manual_patch and start_update check the same flag but answer with different messages.
  shell.state().actualizacion_en_marcha.store(true);
  Call::Answer manual = invoke(shell, "manual_patch", {{"path", "/tmp/x.thor"}});
  EXPECT_EQ(manual.value, "Espera a que termine la actualizacion en marcha.");
  Call::Answer start = invoke(shell, "start_update");
  EXPECT_EQ(start.value, "Ya hay una actualizacion en marcha.");
  // Cleared by hand, since no run owns the flag here.
  shell.state().actualizacion_en_marcha.store(false);

  // A manual patch of a file that is not there: answered at once, then the task fails and frees the flag.
  Call::Answer ok = invoke(shell, "manual_patch", {{"path", (home.scratch() / "no-existe.thor").string()}});
  // The call is accepted at once. Reading the missing file fails later, which sends a failed
  // status and clears the flag.
  EXPECT_TRUE(ok.ok) << ok.value;
  ASSERT_TRUE(shell.wait_event("patcher://status", "\"failed\""));
  wait_until_idle(shell);
}

TEST(Dispatcher, InstallUpdateIsRefusedDuringARun) {
  FakeShell shell;
  shell.state().actualizacion_en_marcha.store(true);
  // install_update also respects the flag, answers with its own message and sends no event.
  Call::Answer a = invoke(shell, "install_update");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Espera a que termine la actualizacion del cliente.");
  EXPECT_TRUE(shell.events().empty());
}

TEST(Dispatcher, PlayOfAMissingProgramAnswersTheErrorAndKeepsRunning) {
  testing::MacHome home;
  LauncherConfig c = config_at("http://127.0.0.1:9");
  c.play.path = "NoExiste.exe";
  // exit_on_success is on, yet a failed play must not request an exit.
  c.play.exit_on_success = true;
  FakeShell shell(c);
  Call::Answer a = invoke(shell, "play");
  EXPECT_FALSE(a.ok);
  // The error names the missing program.
  EXPECT_NE(a.value.get<std::string>().find("NoExiste.exe"), std::string::npos) << a.value;
  EXPECT_TRUE(shell.exits().empty());
}

TEST(Dispatcher, PlayAndSetupEndTheLauncherOnlyWhenAskedTo) {
  testing::MacHome home;
  testing::write_wine_runtime(home.wine(), home.scratch() / "wine-calls");
  LauncherConfig c = config_at("http://127.0.0.1:9");
  c.graficos = "integrado";
  // play asks to end the launcher on success; setup does not.
  c.play = {"Juego.exe", {"-1rag1"}, true};
  c.setup = {"Ajustes.exe", {}, false};
  fs::create_directories(home.client());
  // Each program only has to exist in the client folder.
  std::ofstream(home.client() / "Juego.exe") << "MZ";
  std::ofstream(home.client() / "Ajustes.exe") << "MZ";
  FakeShell shell(c);

  Call::Answer setup = invoke(shell, "setup");
  EXPECT_TRUE(setup.ok) << setup.value;
  // Setup succeeded without requesting an exit.
  EXPECT_TRUE(shell.exits().empty());

  Call::Answer play = invoke(shell, "play");
  EXPECT_TRUE(play.ok) << play.value;
  // Play succeeded and requested exit code 0.
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
}

TEST(Dispatcher, AbrirRegistroCreatesTheLogWhenMissingAndKeepsAnExistingOne) {
  testing::MacHome home;
  const fs::path opened = home.scratch() / "opened.txt";
  // A script that appends its arguments to opened.txt takes the place of the system open program.
  testing::write_script(home.scratch() / "open", "echo \"$@\" >> '" + opened.string() + "'\n");
  SystemPrograms programs = SystemPrograms::host();
  programs.open = home.scratch() / "open";
  // These arguments are placed before the log path.
  programs.open_text_args = {"-t"};

  // A missing log is created empty before it is opened.
  ASSERT_TRUE(commands::open_wine_log_with(programs));
  EXPECT_TRUE(fs::exists(home.wine_log()));
  EXPECT_EQ(fs::file_size(home.wine_log()), 0u);

  std::ofstream(home.wine_log(), std::ios::app) << "wine: algo\n";
  // An existing log is opened as it is, not truncated.
  ASSERT_TRUE(commands::open_wine_log_with(programs));
  std::ifstream in(home.wine_log());
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "wine: algo\n");

  // Both openings reach the stand-in (it is not waited for by the command).
  auto lines = [&] {
    std::ifstream rec(opened);
    std::vector<std::string> out;
    for (std::string l; std::getline(rec, l);) out.push_back(l);
    return out;
  };
  // Polls up to 200 times at 20 ms, about 4 s, for both lines to appear.
  for (int i = 0; i < 200 && lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(lines().size(), 2u);
  const std::string first = lines()[0];
  // The text arguments come before the path.
  EXPECT_EQ(first, "-t " + home.wine_log().string());
}

TEST(Dispatcher, AbrirRegistroWithoutHomeAnswersTheError) {
  testing::MacHome home;
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  // HOME is removed only for the call and restored before the checks, so a failing check does not
  // leave it unset.
  unsetenv("HOME");
  FakeShell shell;
  Call::Answer a = invoke(shell, "abrir_registro");
  setenv("HOME", keep.c_str(), 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "No esta definida la variable HOME");
}

}  // namespace
}  // namespace taleno
