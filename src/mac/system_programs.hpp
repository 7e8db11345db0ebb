// The system programs the macOS game runtime starts, gathered in one table so
// that every caller takes its paths from here. On macOS they are the system's
// own; on other hosts the nearest equivalents, or paths that do not exist, so
// that a missing program takes the same fallback road as a failing one.
// Tests hand the engine a table that points at stand-in programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace taleno {

struct SystemPrograms {
  std::filesystem::path osascript;
  std::filesystem::path arch;
  std::filesystem::path sysctl;
  std::filesystem::path sw_vers;
  std::filesystem::path tar;
  std::filesystem::path ditto;
  std::filesystem::path unzip;
  std::filesystem::path open;
  // Arguments given to `open` before a file to show it in the text editor
  // ("-t" for macOS's open; none for xdg-open).
  std::vector<std::string> open_text_args;

  // The macOS paths.
  static SystemPrograms macos();
  // The table of the platform the launcher was built for.
  static const SystemPrograms& host();
};

}  // namespace taleno
