// The launcher's entry point.
#pragma once

#include "main/shell_platform.hpp"

namespace taleno {

// Start-up in its fixed order: logger, web-engine check, configuration,
// shell build and event loop. Gives the process exit code: 0 after the
// notice of a missing web engine, otherwise the event loop's code.
int launcher_main(ShellPlatform& shell);

}  // namespace taleno
