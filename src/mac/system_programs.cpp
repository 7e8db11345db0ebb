#include "mac/system_programs.hpp"

namespace taleno {

SystemPrograms SystemPrograms::macos() {
  return SystemPrograms{
      .osascript = "/usr/bin/osascript",
      .arch = "/usr/bin/arch",
      .sysctl = "/usr/sbin/sysctl",
      .sw_vers = "/usr/bin/sw_vers",
      .tar = "/usr/bin/tar",
      .ditto = "/usr/bin/ditto",
      .unzip = "/usr/bin/unzip",
      .open = "/usr/bin/open",
      .open_text_args = {"-t"},
  };
}

const SystemPrograms& SystemPrograms::host() {
#if defined(__APPLE__)
  static const SystemPrograms table = macos();
#else
  // tar, unzip, arch and sysctl exist here too (sysctl has no hw.optional.arm64,
  // so this host never reads as Apple silicon). osascript, sw_vers and ditto
  // keep their macOS paths, which are missing here: Rosetta cannot be
  // installed, no sidecar is probed, and unpacking falls back to unzip.
  static const SystemPrograms table = [] {
    SystemPrograms t = macos();
    t.open = "/usr/bin/xdg-open";
    t.open_text_args = {};
    return t;
  }();
#endif
  return table;
}

}  // namespace taleno
