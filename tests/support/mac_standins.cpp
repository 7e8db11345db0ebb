#include "support/mac_standins.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace taleno::testing {

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each newline, so a trailing newline leaves no empty last line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Single-quoted for sh.
std::string quoted(const fs::path& p) {
  std::string s = "'";
  // A quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

std::string logging_prelude(const fs::path& dir, const std::string& name) {
  return "printf '%s\\n' \"" + name + " $*\" >> " + quoted(dir / "calls.log") + "\n";
}

}  // namespace

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    // Checked while the stream is open; chmod runs after the block, once the file is flushed and
    // closed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  ::chmod(path.c_str(), 0755);
}

MacStandIns::MacStandIns(fs::path dir, MacHost host) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  const fs::path rosetta_flag = dir_ / "rosetta-installed";
  if (host.rosetta) std::ofstream(rosetta_flag) << "1";

  write_script(dir_ / "sysctl", logging_prelude(dir_, "sysctl") + "echo " + (host.apple_silicon ? "1" : "0") + "\n");
  // arch fails unless the Rosetta flag exists; otherwise it drops its first argument and runs the
  // rest.
  write_script(dir_ / "arch", logging_prelude(dir_, "arch") + "[ -e " + quoted(rosetta_flag) + " ] || exit 1\nshift\nexec \"$@\"\n");
  write_script(dir_ / "sw_vers", logging_prelude(dir_, "sw_vers") + "echo '" + host.macos_version + "'\n");
  // The Rosetta install succeeds only when the host says so, and then it creates the flag that
  // arch checks.
  write_script(dir_ / "osascript",
               logging_prelude(dir_, "osascript") +
                   (host.rosetta_install_works ? "echo 1 > " + quoted(rosetta_flag) + "\nexit 0\n" : "exit 1\n"));
  // ditto always fails, while tar and unzip forward to the host's real programs.
  write_script(dir_ / "ditto", logging_prelude(dir_, "ditto") + "echo 'ditto: no disponible' >&2\nexit 1\n");
  write_script(dir_ / "tar", logging_prelude(dir_, "tar") + "exec /usr/bin/tar \"$@\"\n");
  write_script(dir_ / "unzip", logging_prelude(dir_, "unzip") + "exec /usr/bin/unzip \"$@\"\n");
  write_script(dir_ / "open", logging_prelude(dir_, "open") + "exit 0\n");

  programs_ = SystemPrograms{
      .osascript = dir_ / "osascript",
      .arch = dir_ / "arch",
      .sysctl = dir_ / "sysctl",
      .sw_vers = dir_ / "sw_vers",
      .tar = dir_ / "tar",
      .ditto = dir_ / "ditto",
      .unzip = dir_ / "unzip",
      .open = dir_ / "open",
      .open_text_args = {"-t"},
  };
}

std::vector<std::string> MacStandIns::calls() const { return lines_of(read_file(dir_ / "calls.log")); }

std::vector<std::string> MacStandIns::programs_run() const {
  std::vector<std::string> names;
  // The program name is the first word of each log line.
  for (const auto& line : calls()) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

void MacStandIns::clear_calls() const { fs::remove(dir_ / "calls.log"); }

bool MacStandIns::rosetta_installed() const { return fs::exists(dir_ / "rosetta-installed"); }

void write_wine_runtime(const fs::path& root, const fs::path& record_dir) {
  fs::create_directories(root / "lib/external");
  // Each wine call gets a folder under record_dir named by its nanosecond time and pid, holding
  // its args one per line, env and cwd. wineboot --init also creates a few prefix files, and the
  // empty done file is written last.
  fs::create_directories(record_dir);
  // Absolute tool paths: the Wine environment's PATH may be anything.
  write_script(root / "bin/wine",
               "d=" + quoted(record_dir) + "/call-$(/usr/bin/date +%s%N)-$$\n"
               "/usr/bin/mkdir -p \"$d\"\n"
               ": > \"$d/args\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
               "/usr/bin/env > \"$d/env\"\n"
               "pwd > \"$d/cwd\"\n"
               "if [ \"$1\" = wineboot ] && [ \"$2\" = --init ]; then\n"
               "  /usr/bin/mkdir -p \"$WINEPREFIX/drive_c/windows/syswow64\"\n"
               "  : > \"$WINEPREFIX/system.reg\"\n"
               "  : > \"$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll\"\n"
               "fi\n"
               "echo \"wine salida $1\"\n"
               "echo \"wine error $1\" >&2\n"
               ": > \"$d/done\"\n");
  write_script(root / "bin/wineserver", "exit 0\n");
}

// Returns the value after the first "NAME=" line, so "WINEPREFIX=/p" gives "/p"; a name that is
// not set gives nothing.
std::optional<std::string> WineCall::var(std::string_view name) const {
  std::string prefix = std::string(name) + "=";
  for (const auto& e : env)
    if (e.starts_with(prefix)) return e.substr(prefix.size());
  return std::nullopt;
}

std::vector<WineCall> wait_for_wine_calls(const fs::path& record_dir, std::size_t count) {
  // A started game is not waited for by the launcher, so the test waits for
  // its record instead (bounded, in case it never comes).
  for (int i = 0; i < 1000; ++i) {
    // Polls up to 1000 times 10 ms apart, about 10 seconds in all, then returns whatever calls are
    // done.
    auto calls = wine_calls(record_dir);
    if (calls.size() >= count) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return wine_calls(record_dir);
}

std::vector<WineCall> wine_calls(const fs::path& record_dir) {
  std::vector<fs::path> dirs;
  if (fs::exists(record_dir))
    for (const auto& e : fs::directory_iterator(record_dir)) dirs.push_back(e.path());
  // Sorted by folder name, which begins with the call's start time.
  std::sort(dirs.begin(), dirs.end());
  std::vector<WineCall> calls;
  for (const auto& d : dirs) {
    if (!fs::exists(d / "done")) continue;  // still running
    WineCall c;
    c.args = lines_of(read_file(d / "args"));
    c.env = lines_of(read_file(d / "env"));
    c.cwd = read_file(d / "cwd");
    // pwd ends its output with a newline, which is dropped here.
    if (!c.cwd.empty() && c.cwd.back() == '\n') c.cwd.pop_back();
    calls.push_back(std::move(c));
  }
  return calls;
}

std::string sidecar_script(int probe_status) {
  // A whole script with its shebang: it exits with probe_status when the first argument is
  // --probe, and with 0 otherwise.
  return "#!/bin/sh\n[ \"$1\" = --probe ] && exit " + std::to_string(probe_status) + "\nexit 0\n";
}

}  // namespace taleno::testing
