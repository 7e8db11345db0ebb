/*
 * Checks that a folder, and a file in it, belong to this user alone before they are used.
 * ensure_private_folder creates the folder when lstat finds nothing there, then judges whatever
 * lstat sees afterwards. open_private_file opens with O_NOFOLLOW and judges the opened descriptor
 * with fstat, so its checks apply to the file actually held. Every refusal goes through refused,
 * which names the folder and ends with kAdvice.
 */
#include "shell/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace taleno::shell {

namespace {

// The advice every refusal ends with: the folder comes from XDG_RUNTIME_DIR
// (or the cache folder without it).
constexpr const char* kAdvice = "revisa XDG_RUNTIME_DIR";

Error refused(const std::filesystem::path& dir, const std::string& why) {
  return Error(fmt::format("El launcher no usa la carpeta {}: {} ({})", dir.string(), why, kAdvice));
}

Result<void> create_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // Errors from making the parents are dropped; if they matter, mkdir then fails and reports it.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // EEXIST counts as success: a folder made meanwhile by someone else is then judged by the
  // caller's second lstat like any other.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(Error(fmt::format("No se pudo crear la carpeta {}", dir.string()))
                               .caused_by(last_os_error_text()));
  }
  return {};
}

}  // namespace

Result<void> ensure_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat, not stat, so a link standing where the folder should be is seen as a link and not as
  // its target.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return std::unexpected(Error(fmt::format("No se pudo examinar la carpeta {}", dir.string()))
                                 .caused_by(last_os_error_text()));
    }
    TRY(create_private_folder(dir));
    // Looked at again: whatever is there now is what gets used.
    if (::lstat(dir.c_str(), &st) != 0) {
      return std::unexpected(Error(fmt::format("No se pudo examinar la carpeta {}", dir.string()))
                                 .caused_by(last_os_error_text()));
    }
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(refused(dir, "es un enlace, no una carpeta"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(refused(dir, "no es una carpeta"));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(refused(dir, fmt::format("es de otro usuario (uid {})", st.st_uid)));
  }
  // Example: mode 040775 has S_IWGRP set and is refused with "permisos 775"; 0755 and 0700 pass.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(
        refused(dir, fmt::format("otros usuarios pueden escribir en ella (permisos {:o})", st.st_mode & 07777)));
  }
  return {};
}

Result<Fd> open_private_file(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  const std::string name = path.filename().string();
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    // With O_NOFOLLOW, a link as the last part makes open fail with ELOOP, which is reported as a
    // refusal rather than as an open error.
    if (errno == ELOOP) return std::unexpected(refused(dir, fmt::format("{} es un enlace", name)));
    return std::unexpected(Error(fmt::format("No se pudo abrir {}", path.string())).caused_by(last_os_error_text()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(Error(fmt::format("No se pudo examinar {}", path.string())).caused_by(last_os_error_text()));
  }
  // Checked on the open descriptor, so a FIFO or device reached by this name is refused even
  // though it was opened.
  if (!S_ISREG(st.st_mode)) return std::unexpected(refused(dir, fmt::format("{} no es un archivo normal", name)));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(refused(dir, fmt::format("{} es de otro usuario (uid {})", name, st.st_uid)));
  }
  return fd;
}

}  // namespace taleno::shell
