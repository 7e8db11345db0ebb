// The file-system steps of replacing an installed bundle folder with a new
// one unpacked beside it, arranged so that the bundle's path holds a whole
// launcher, old or new, at every moment, and the result survives a crash.
//
//   remove_stale_installs(parent, name);   // what an install killed earlier left
//   StagingFolder staging = TRY(StagingFolder::create(parent, name));
//   ... unpack into staging.path() ...
//   TRY(sync_tree(staging.path()));         // files and folders on the disk
//   TRY(swap_in(staging, bundle));          // one atomic exchange
//
// The names an install leaves beside the bundle while it works are
// ".{name}.nuevo-XXXXXXXX" (the new bundle being unpacked, then the old one
// once exchanged) and ".{name}.anterior-XXXXXXXX" (the old bundle moved
// aside where the system cannot exchange two folders). Each is locked
// (flock) by the install that made it while it lives, so that a cleanup
// never removes the folder of an install still at work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno::updater {

// The calls the swap makes, so that a test can have the system refuse the
// exchange or fail one of the renames.
struct SwapCalls {
  // Exchanges two paths atomically: renameat2(RENAME_EXCHANGE) on Linux,
  // renamex_np(RENAME_SWAP) on macOS. -1 with errno on failure.
  static int exchange_paths(const char* a, const char* b);
  int (*exchange)(const char* a, const char* b) = exchange_paths;
  int (*rename)(const char* from, const char* to) = ::rename;
};

// An empty folder beside a bundle, named after it, locked while it lives and
// removed with what it holds unless release() was called.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& parent, const std::string& name);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  // The random part of the name, shared by the folder the old bundle is moved aside to.
  const std::string& suffix() const { return suffix_; }
  // Keeps the folder: it is the bundle now, or what must not be lost.
  void release() { path_.clear(); }

 private:
  StagingFolder(std::filesystem::path path, std::string suffix, int lock_fd)
      : path_(std::move(path)), suffix_(std::move(suffix)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  std::string suffix_;
  int lock_fd_ = -1;
};

// Eight random lower-case hexadecimal digits.
std::string random_suffix();

// True for ".{name}.nuevo-XXXXXXXX" and ".{name}.anterior-XXXXXXXX".
bool is_install_leftover(std::string_view entry, std::string_view name);

// Where the system cannot exchange two folders, an install killed (or failed
// twice) between its two renames leaves no bundle, only the old one moved
// aside: when nothing is at `bundle`, the newest ".{name}.anterior-XXXXXXXX"
// beside it that is a real folder and no install holds is renamed back.
// `bundle` may also name that folder itself (a launcher running from it).
// A failure is only a warning.
void restore_moved_aside(const std::filesystem::path& bundle);

// Removes what earlier installs of `name` left in `parent`: folders (or, for
// a lone executable, files) named as above, never through a link, skipping
// those an install still holds, after restore_moved_aside. Folders are
// emptied whatever their mode (their owner's rights are given back to them
// on the way down), still never through a link. A failure is only a warning.
void remove_stale_installs(const std::filesystem::path& parent, const std::string& name);

// Writes every file and folder below `root`, and `root` itself, to the disk.
Result<void> sync_tree(const std::filesystem::path& root);

// Makes the renames in `folder` durable; a failure is only a warning: the
// install itself has happened.
void sync_folder(const std::filesystem::path& folder);

// Puts the staged folder in the place of `bundle` and removes the old one.
// Exchanges the two where the system can (EINVAL or ENOSYS means it
// cannot): the bundle's path is never empty. Otherwise moves the old bundle
// aside and the staged one in, moving the old one back when the second
// rename fails; when that fails too, the error names both folders and
// neither is removed. The parent folder is synced after the swap.
Result<void> swap_in(StagingFolder& staging, const std::filesystem::path& bundle, const SwapCalls& calls = {});

}  // namespace taleno::updater
