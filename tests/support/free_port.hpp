// A loopback TCP port for a test's own server or tool.
#pragma once

namespace taleno::testing {

// A port that was free a moment ago (the kernel's pick for port 0), or 0.
int pick_free_port();

}  // namespace taleno::testing
