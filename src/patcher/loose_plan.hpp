// Where each entry of a loose-file patch goes below the client folder, with
// every name of the patch checked before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "patcher/apply.hpp"

namespace taleno::apply_detail {

// One entry and its place: the entry name cut at backslashes, empty pieces
// dropped except the last (a name ending in a backslash names a folder).
struct LooseTarget {
  const ApplyEntry* entry = nullptr;
  std::vector<std::string> folders;  // the pieces before the last, none empty
  std::string file;                  // the last piece; empty for a folder's name
  std::filesystem::path path;        // the client folder joined with all of them, for messages
};

// The targets of `list`, in its order. Refused, before anything is written:
// a name with a piece that would lead outside the client folder, and a name
// of one of the launcher's own files (launcher_files.hpp). Entries whose
// places are one file once letter case is folded (as on a case-insensitive
// volume) are one file everywhere: the last of them in `list` is kept and
// every earlier one is dropped with a warning that names both.
Result<std::vector<LooseTarget>> plan_loose_files(const std::vector<ApplyEntry>& list,
                                                  const std::filesystem::path& client_dir);

}  // namespace taleno::apply_detail
