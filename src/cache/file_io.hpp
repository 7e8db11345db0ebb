// Small blocking file helpers on raw descriptors, shared by the engine's
// modules: they keep the operating system's error number for messages.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

// Reads everything from `fd` to its end, then closes it (also on failure).
Result<std::string> read_all_and_close(int fd);

// Writes all of `bytes`, retrying short and interrupted writes; 0 or errno.
int write_all(int fd, std::string_view bytes);

}  // namespace taleno
