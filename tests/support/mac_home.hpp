// A temporary home folder (TempHome) with the game runtime's folders named,
// and a scratch folder in it for stand-in programs and fixtures.
#pragma once

#include <filesystem>

#include "support/disk_home.hpp"

namespace taleno::testing {

class MacHome {
 public:
  MacHome();

  const std::filesystem::path& home() const { return home_.home(); }
  std::filesystem::path support() const { return home_.support(); }
  std::filesystem::path client() const { return home_.client(); }
  std::filesystem::path wine() const { return support() / "wine"; }
  std::filesystem::path prefix() const { return support() / "prefijo"; }
  std::filesystem::path tools() const { return support() / "herramientas"; }
  std::filesystem::path downloads() const { return support() / "descargas"; }
  std::filesystem::path wine_log() const { return support() / "wine.log"; }
  const std::filesystem::path& scratch() const { return scratch_; }

 private:
  TempHome home_;
  std::filesystem::path scratch_;
};

}  // namespace taleno::testing
