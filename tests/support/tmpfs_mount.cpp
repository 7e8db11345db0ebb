#include "support/tmpfs_mount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace taleno::testing {

TmpfsMount::TmpfsMount(const std::filesystem::path& folder, std::uint64_t size) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(size) + ",mode=0777";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = "no se pudo montar un tmpfs en " + folder_.string() + ": " + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  // Detached, so that a file a failed test left open cannot keep it mounted.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace taleno::testing
