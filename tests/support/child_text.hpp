// Runs a piece of a test in a forked child (for limits or identities that
// must not touch the test process) and brings back the text it returns.
#pragma once

#include <functional>
#include <string>

namespace taleno::testing {

// What `body` returned in the child, or "the child ended abnormally (status
// N)" when it did not return (a crash, a signal, an exit of its own).
std::string text_from_child(const std::function<std::string()>& body);

}  // namespace taleno::testing
