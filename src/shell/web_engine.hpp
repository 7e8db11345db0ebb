// The system web engine (WebKitGTK): its version, once its parts that a
// page needs are known to be installed.
#pragma once

#include <string>

#include "core/error.hpp"

namespace taleno::shell {

// "2.50.6" when the engine's helper processes and a Mesa DRI driver are
// present; otherwise what is missing.
Result<std::string> web_engine_version();

}  // namespace taleno::shell
