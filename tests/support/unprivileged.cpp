/*
 * Runs a body in a forked child as an unprivileged user.
 */
#include "support/unprivileged.hpp"

#include <unistd.h>

#include "support/child_text.hpp"

namespace taleno::testing {

std::string run_unprivileged(const std::function<std::string()>& body) {
  return text_from_child([&] {
    // The group is set before the user, because after setuid the child could no longer change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("the child could not become user 65534");
    return body();
  });
}

}  // namespace taleno::testing
