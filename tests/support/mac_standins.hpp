// Stand-in programs for the macOS game runtime, written by tests into a
// temporary folder: the system programs of a SystemPrograms table (sysctl,
// arch, sw_vers, osascript, a failing ditto; the host's real tar and unzip),
// a stand-in Wine runtime folder, and an x87sidecar.
//
// Every stand-in appends one line to "calls.log" of its folder: its name and
// its arguments separated by spaces, so tests see which programs ran.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "mac/system_programs.hpp"

namespace taleno::testing {

struct MacHost {
  bool apple_silicon = true;       // sysctl prints "1" or "0"
  bool rosetta = false;            // Rosetta present from the start
  bool rosetta_install_works = true;  // osascript succeeds and installs it
  std::string macos_version = "26.0";  // what sw_vers prints
};

class MacStandIns {
 public:
  // Writes the stand-ins into `dir` (created).
  MacStandIns(std::filesystem::path dir, MacHost host);

  const SystemPrograms& programs() const { return programs_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Lines of calls.log, in order ("sysctl -n hw.optional.arm64").
  std::vector<std::string> calls() const;
  // Names of the programs that ran, in order ("sysctl", "arch", ...).
  std::vector<std::string> programs_run() const;
  void clear_calls() const;

  bool rosetta_installed() const;

 private:
  std::filesystem::path dir_;
  SystemPrograms programs_;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

// A stand-in Wine runtime in `root` (bin/wine, bin/wineserver, lib/external).
// bin/wine records each call in a folder of its own below `record_dir`
// ("args": one argument a line; "env": the environment; "cwd"), prints a line
// on standard output and one on standard error, and on "wineboot --init"
// creates the prefix's system.reg and drive_c/windows/syswow64/kernel32.dll.
// bin/wineserver returns at once.
void write_wine_runtime(const std::filesystem::path& root, const std::filesystem::path& record_dir);

// One call recorded by the stand-in Wine.
struct WineCall {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value", as env printed them
  std::string cwd;

  // The value of `name`, or nothing.
  std::optional<std::string> var(std::string_view name) const;
};
// The finished calls, in order.
std::vector<WineCall> wine_calls(const std::filesystem::path& record_dir);
// Waits (up to about ten seconds) until `count` calls have finished.
std::vector<WineCall> wait_for_wine_calls(const std::filesystem::path& record_dir, std::size_t count);

// An x87sidecar stand-in whose "--probe" exits with `probe_status`.
std::string sidecar_script(int probe_status);

}  // namespace taleno::testing
