// Folders below the client folder reached without leaving it through a link.
//
// A link already in the client folder ("data" pointing at a folder
// elsewhere) must never carry a patch's writes or deletions out of it, so
// every folder on an entry's way is opened relative to the client folder's
// descriptor: with openat2 and RESOLVE_BENEATH where the kernel has it
// (links that stay below the folder are followed), otherwise one component
// at a time with O_NOFOLLOW (no link is followed at all).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace taleno {

enum class BeneathResolver {
  kernel,        // openat2 with RESOLVE_BENEATH, one component at a time when the system refuses it
  by_component,  // always one component at a time with O_NOFOLLOW
};

// errno values that mean the way passes through a link this module does not
// follow (one that leaves the folder, or any link when resolving by component).
bool is_link_refusal(int err);

// The folder `pieces` (each one path component, none empty, "." or "..")
// below the folder open at `root`, opened for reading. With `create`, missing
// folders are made on the way (mode 0777 before the umask), each inside the
// one resolved before it.
struct BeneathFolder {
  Fd fd;
  // How many leading pieces name folders that were there already: the
  // folders from that depth on were made by this call (all pieces when none).
  std::size_t existing = 0;
};
// The error: the errno of the failing step and how many leading pieces name
// the folder that failed.
struct BeneathFailure {
  int err = 0;
  std::size_t depth = 0;
  bool creating = false;  // making that folder failed, rather than opening it
};
std::expected<BeneathFolder, BeneathFailure> open_folder_beneath(int root, const std::vector<std::string>& pieces,
                                                                 bool create, BeneathResolver how);

}  // namespace taleno
