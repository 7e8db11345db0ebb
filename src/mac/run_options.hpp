// What an update run, and the macOS preparation inside it, can be told from
// outside: the system programs to start and the download timings. The
// defaults are the platform's programs and the production timings; tests
// hand in stand-in programs and short pauses.
#pragma once

#include "descarga/download.hpp"
#include "mac/system_programs.hpp"

namespace taleno {

struct RunOptions {
  SystemPrograms programs = SystemPrograms::host();
  DownloadTimings timings{};
};

}  // namespace taleno
