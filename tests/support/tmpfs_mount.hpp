// A small tmpfs mounted on a fresh folder for the lifetime of the object: a
// real file system that fills up (ENOSPC) after `size` bytes. Mounting needs
// root (CAP_SYS_ADMIN); where it is refused, `mounted()` is false and the
// reason is in `why()`, for the test to skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace taleno::testing {

class TmpfsMount {
 public:
  // Creates `folder` (with its parents) and mounts a tmpfs of `size` bytes on it.
  TmpfsMount(const std::filesystem::path& folder, std::uint64_t size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace taleno::testing
