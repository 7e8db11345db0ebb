/*
 * Runs sysctl, arch and osascript to tell Apple silicon apart, check for Rosetta and ask macOS to
 * install it; each call blocks until its program ends.
 */
#include "mac/apple_silicon.hpp"

#include <string>

#include "cache/path_text.hpp"
#include "core/process.hpp"
#include "mac/text.hpp"

namespace taleno {

bool is_apple_silicon(const SystemPrograms& programs) {
  // Any failure to run sysctl counts as not Apple silicon.
  auto out = Command(programs.sysctl).args({"-n", "hw.optional.arm64"}).output();
  if (!out) return false;
  return trim_ascii(lossy_utf8(out->out)) == "1";
}

bool rosetta_installed(const SystemPrograms& programs) {
  Command cmd(programs.arch);
  cmd.args({"-x86_64", "/usr/bin/true"}).std_out(Stdio::null()).std_err(Stdio::null());
  auto status = cmd.status();
  return status && status->success();
}

bool install_rosetta(const SystemPrograms& programs) {
  auto status = Command(programs.osascript).args({"-e", std::string(kRosettaScript)}).status();
  return status && status->success();
}

}  // namespace taleno
