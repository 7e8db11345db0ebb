// A launch that cannot start says why on screen: started from the desktop's
// menu nobody reads its standard error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "shell/gui_session.hpp"

namespace taleno::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The demo deployment's bundle identifier, which names its socket.
constexpr const char* kDemoSocket = "ro.talenoro.demo.lch.sock";
constexpr const char* kTitle = "No se pudo arrancar el launcher";

// A "running copy" on `path` that takes connections into its queue and
// never answers them.
class MuteCopy {
 public:
  explicit MuteCopy(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~MuteCopy() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The runtime folder refused, and a running copy that never confirms: with
// a display the launch shows the text in a box (read back from the box) and
// ends with 1 once the box is closed; without one it says it on standard
// error only, and ends with 1 as well.
TEST(ShellGui, ALaunchThatCannotStartShowsWhyInABoxAndEndsWithOne) {
  enum class Why { refused_folder, mute_copy };
  for (Why why : {Why::refused_folder, Why::mute_copy}) {
    for (bool display : {true, false}) {
      const std::string name = std::string(why == Why::refused_folder ? "refused-folder" : "mute-copy") +
                               (display ? "" : "-without-display");
      GuiSession s;
      const fs::path run = s.dir() / "run";
      fs::create_directory(run);
      std::optional<MuteCopy> copy;
      std::string text;
      if (why == Why::refused_folder) {
        fs::permissions(run, static_cast<fs::perms>(0770));
        text = "El launcher no usa la carpeta " + run.string() +
               ": otros usuarios pueden escribir en ella (permisos 770) (revisa XDG_RUNTIME_DIR)";
      } else {
        fs::permissions(run, fs::perms::owner_all);
        copy.emplace(run / kDemoSocket);
        ASSERT_TRUE(copy->ok()) << name;
        text = "No se pudo pasar el arranque a la copia en marcha: la copia en marcha no contesto a tiempo";
      }
      std::vector<std::string> env = s.env();
      env.push_back("XDG_RUNTIME_DIR=" + run.string());
      if (!display) {
        // An empty value drops the variable, also from the test's own environment.
        std::erase_if(env, [](const std::string& kv) { return kv.starts_with("DISPLAY="); });
        env.push_back("DISPLAY=");
      }
      const std::string log = name + ".log";
      Proc app({launcher_executable().string()}, env, s.dir() / log);

      if (!display) {
        EXPECT_EQ(app.wait(120s), std::optional<int>(1)) << name << ": " << s.log(log);
        EXPECT_NE(s.log(log).find(text + "\n"), std::string::npos) << name << ": " << s.log(log);
        EXPECT_EQ(s.log(log).find("Aviso en pantalla"), std::string::npos) << name << ": " << s.log(log);
        continue;
      }
      // The box, or the launch's end without one.
      std::optional<std::string> box;
      eventually([&] { return (box = s.find_window(std::string("^") + kTitle + "$", 0ms)) || !app.alive(); }, 120s);
      ASSERT_TRUE(box) << name << ": no box; " << s.log(log);
      EXPECT_TRUE(s.wait_log(log, std::string("Aviso en pantalla: ") + kTitle + ": " + text + "\n", 60s))
          << name << ": " << s.log(log);
      s.screenshot("arranque-rechazado-" + name);
      EXPECT_TRUE(app.alive()) << name;
      EXPECT_FALSE(s.find_main_window(0ms)) << name;
      s.run({"xdotool", "windowactivate", "--sync", *box});
      s.run({"xdotool", "key", "--clearmodifiers", "Return"});
      EXPECT_EQ(app.wait(60s), std::optional<int>(1)) << name << ": " << s.log(log);
    }
  }
}

}  // namespace
}  // namespace taleno::testing
