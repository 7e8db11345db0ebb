// HOME pointed at a fresh temporary folder for the lifetime of the object
// (the previous value is put back afterwards), so the support folder and the
// client folder of the code under test live below it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace taleno::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // HOME/Library/Application Support/TalenoRO (not created here).
  std::filesystem::path support() const;
  // The client folder below it (not created here).
  std::filesystem::path client() const;
  // Creates the client folder and returns it.
  std::filesystem::path make_client() const;

 private:
  std::filesystem::path home_;
  std::optional<std::string> previous_;
};

// Writes `bytes` to `path`, creating its parent folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace taleno::testing
