#include "support/mac_home.hpp"

namespace taleno::testing {

// home_ is declared first, so HOME is set before scratch_ is named and created.
MacHome::MacHome() : scratch_(home_.home() / "scratch") { std::filesystem::create_directories(scratch_); }

}  // namespace taleno::testing
