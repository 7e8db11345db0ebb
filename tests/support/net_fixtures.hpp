// Small helpers for network tests: a temporary folder, whole-file reads and
// writes, and a client set up as the launcher's run builds it.
#pragma once

#include <filesystem>
#include <string>

#include "http/client.hpp"

namespace taleno::testing {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// User agent "TalenoLauncher/0.6.1", 30 s connect limit, no overall limit.
http::Client loopback_client();

}  // namespace taleno::testing
