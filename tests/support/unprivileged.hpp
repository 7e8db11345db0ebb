// Work done as a user who is not root (root reads and writes anything), for
// the tests of what a player without rights meets.
#pragma once

#include <functional>
#include <string>

namespace taleno::testing {

// Runs `body` in a forked child that, when the tests run as root, becomes
// the user and group 65534 (nobody) first; gives the text the body returned.
// A child that cannot drop its rights or dies gives a text saying so.
std::string run_unprivileged(const std::function<std::string()>& body);

}  // namespace taleno::testing
