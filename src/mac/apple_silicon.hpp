// Telling an Apple-silicon Mac from an Intel one, and Rosetta, which the
// Windows game needs on Apple silicon.
#pragma once

#include <string_view>

#include "mac/system_programs.hpp"

namespace taleno {

// True exactly when "sysctl -n hw.optional.arm64" prints "1" (surrounding
// white space ignored). A sysctl that cannot start means an Intel Mac.
// Blocks the calling thread while sysctl runs.
bool is_apple_silicon(const SystemPrograms& programs = SystemPrograms::host());

// True when "arch -x86_64 /usr/bin/true" starts and exits with status 0.
bool rosetta_installed(const SystemPrograms& programs = SystemPrograms::host());

// The AppleScript line that asks macOS to install Rosetta with the user's
// administrator password.
inline constexpr std::string_view kRosettaScript =
    "do shell script \"/usr/sbin/softwareupdate --install-rosetta --agree-to-license\" with administrator privileges";

// Runs osascript with kRosettaScript and the launcher's standard streams;
// true when it starts and exits with status 0. A blocking-pool body.
bool install_rosetta(const SystemPrograms& programs = SystemPrograms::host());

}  // namespace taleno
