// The process description of any Wine program: the runtime's "bin/wine" with
// the given arguments, the runtime's environment, an empty standard input,
// and standard output and error appended to "wine.log" after a header line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "mac/system_programs.hpp"

namespace taleno {

// A log larger than this is emptied when the next Wine command is built.
inline constexpr std::uint64_t kWineLogLimit = 20ull * 1024 * 1024;

// Builds the Wine command; starts nothing but the short probes (sysctl, and
// on Apple silicon with `x87` set sw_vers and the sidecar's "--probe"), but
// writes the header into the log. The working folder is left unset.
Result<Command> wine_command(const LauncherConfig& config, const std::vector<std::string>& args,
                             const SystemPrograms& programs = SystemPrograms::host());

// The header line written for `args` at `epoch_seconds`:
// "\n===== {secs} · {args joined by spaces} =====\n".
std::string wine_log_header(std::uint64_t epoch_seconds, const std::vector<std::string>& args);

}  // namespace taleno
