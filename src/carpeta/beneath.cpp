#include "carpeta/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#define TALENO_HAVE_OPENAT2 1
#endif

namespace taleno {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

using Opened = std::expected<BeneathFolder, BeneathFailure>;

std::unexpected<BeneathFailure> failure(int err, std::size_t depth, bool creating = false) {
  return std::unexpected(BeneathFailure{err, depth, creating});
}

// The first `count` pieces joined with "/" ("." for none).
std::string prefix(const std::vector<std::string>& pieces, std::size_t count) {
  if (count == 0) return ".";
  std::string joined = pieces[0];
  for (std::size_t i = 1; i < count; ++i) {
    joined += '/';
    joined += pieces[i];
  }
  return joined;
}

// `rel` opened as a folder below `root`; ENOSYS where the system lacks openat2.
std::expected<Fd, int> open_beneath_kernel(int root, const std::string& rel) {
#ifdef TALENO_HAVE_OPENAT2
  struct open_how how = {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(errno);
  return Fd(static_cast<int>(fd));
#else
  (void)root;
  (void)rel;
  return std::unexpected(ENOSYS);
#endif
}

// `piece` opened as a folder inside `dir` when it is one and not a link.
std::expected<Fd, int> open_component(int dir, const std::string& piece) {
  int fd = ::openat(dir, piece.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0) return Fd(fd);
  int err = errno;
  // Systems differ in what O_NOFOLLOW with O_DIRECTORY reports for a link.
  struct stat st;
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  return std::unexpected(err);
}

// Makes the folder `piece` inside `dir`; one that is there already is fine.
int make_folder(int dir, const std::string& piece) {
  if (::mkdirat(dir, piece.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Opens each piece in turn inside the folder before it with
// `open_next(folder, index)`, making it first when it is missing.
template <class OpenNext>
Opened walk(std::expected<Fd, int> start, const std::vector<std::string>& pieces, bool create, OpenNext open_next) {
  if (!start) return failure(start.error(), 0);
  BeneathFolder folder{std::move(*start), pieces.size()};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::expected<Fd, int> next = open_next(folder.fd.get(), i);
    if (!next && next.error() == ENOENT && create) {
      if (int err = make_folder(folder.fd.get(), pieces[i]); err != 0) return failure(err, i + 1, true);
      folder.existing = std::min(folder.existing, i);
      next = open_next(folder.fd.get(), i);
    }
    if (!next) return failure(next.error(), i + 1);
    folder.fd = std::move(*next);
  }
  return folder;
}

Opened open_by_component(int root, const std::vector<std::string>& pieces, bool create) {
  int first = ::openat(root, ".", kFolderFlags);
  std::expected<Fd, int> start = first >= 0 ? std::expected<Fd, int>(Fd(first)) : std::unexpected(errno);
  return walk(std::move(start), pieces, create, [&](int dir, std::size_t i) { return open_component(dir, pieces[i]); });
}

// Each prefix resolved from `root` again, so that a link met on the way is
// judged against the client folder and not against the folder before it.
Opened open_by_prefix(int root, const std::vector<std::string>& pieces, bool create) {
  return walk(open_beneath_kernel(root, "."), pieces, create,
              [&](int, std::size_t i) { return open_beneath_kernel(root, prefix(pieces, i + 1)); });
}

// A system that refuses openat2 itself: no such call (an older kernel, a
// system without it) or a sandbox that forbids it.
bool refused_call(int err) { return err == ENOSYS || err == EPERM; }

}  // namespace

bool is_link_refusal(int err) { return err == EXDEV || err == ELOOP; }

Opened open_folder_beneath(int root, const std::vector<std::string>& pieces, bool create, BeneathResolver how) {
  if (how == BeneathResolver::by_component) return open_by_component(root, pieces, create);
  // The whole way in one call in the common case: every folder there already.
  auto whole = open_beneath_kernel(root, prefix(pieces, pieces.size()));
  if (whole) return BeneathFolder{std::move(*whole), pieces.size()};
  if (refused_call(whole.error())) return open_by_component(root, pieces, create);
  // Missing folders to make, or a failure to place on its component.
  return open_by_prefix(root, pieces, create);
}

}  // namespace taleno
