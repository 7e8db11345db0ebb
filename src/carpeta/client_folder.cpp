/*
 * Turns names in the client folder into Places, and carries out every file operation on a Place
 * with an *at system call against the descriptor of that Place's folder, so the operation acts in
 * the folder that was resolved below the client folder. ClientFolder::open opens the root once.
 * file() then splits a name into pieces, refuses names that lead outside, empty names and launcher
 * names, and opens the pieces before the last one with open_folder_beneath. The Place it returns
 * owns that new descriptor through a shared pointer. Every failure becomes an Error that names the
 * path, with the system's text or the archive library's text under it as the cause.
 */
#include "carpeta/client_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"
#include "carpeta/launcher_files.hpp"
#include "core/grf_error.hpp"

namespace taleno {
namespace {

Error failed(std::string what, int err) { return Error(std::move(what)).caused_by(os_error(err)); }

// Only the first `depth` pieces are joined. For {"a","b","c"}, depth 2 gives root/a/b and depth 0
// gives the root itself, so a failure message names exactly the folder where resolution stopped.
std::filesystem::path folder_path(const std::filesystem::path& root, const std::vector<std::string>& pieces,
                                  std::size_t depth) {
  std::filesystem::path path = root;
  for (std::size_t i = 0; i < depth; ++i) path /= pieces[i];
  return path;
}

// The pieces of a name cut at "/": empty and "." pieces add nothing.
std::vector<std::string> pieces_of(std::string_view name) {
  std::vector<std::string> pieces;
  while (!name.empty()) {
    const std::size_t cut = name.find('/');
    std::string_view piece = name.substr(0, cut);
    // For "a//./b/", the cuts give "a", an empty piece, ".", "b" and an empty rest, which yields
    // {"a","b"}; a ".." piece is kept as it is.
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return pieces;
}

// Passes the library's file through on success; otherwise the error is put under `what`, then the
// path, then `after`, which is how open_read_write's message ends in " para escribir".
Result<vask::File> opened(const Place& p, vask::Result<vask::File> file, const char* what, const char* after = "") {
  if (file) return std::move(*file);
  return std::unexpected(Error(std::string(what) + path_text(p.path()) + after).caused_by(cause_of(file.error())));
}

}  // namespace

// An os_code of 0 means no system call failed. In that case the library's own text is used;
// otherwise the OS code comes from the I/O error, or from the I/O error inside an encode error.
Error cause_of(const vask::GrfError& e) {
  if (const auto* io = e.get_if<vask::IoError>(); io && io->error.os_code() != 0) return os_error(io->error.os_code());
  if (const auto* enc = e.get_if<vask::EncodeError>(); enc && enc->error.io() && enc->error.io()->os_code() != 0)
    return os_error(enc->error.io()->os_code());
  return to_error(e);
}

Error outside_client_error(std::string_view name) {
  return Error("El nombre " + lossy_utf8(name) + " queda fuera de la carpeta del cliente");
}

Error beneath_error(const std::filesystem::path& root, const std::vector<std::string>& pieces,
                    const BeneathFailure& f) {
  const std::filesystem::path path = folder_path(root, pieces, f.depth);
  // A refused link gets its own message rather than the errno's text, so the reader learns the
  // link was not followed on purpose and is not simply broken.
  if (is_link_refusal(f.err))
    return Error("No se sigue el enlace " + path_text(path) + ": puede llevar fuera de la carpeta del cliente");
  return failed((f.creating ? "No se pudo crear la carpeta " : "No se pudo abrir la carpeta ") + path_text(path), f.err);
}

Place Place::sibling(std::string name) const {
  std::filesystem::path path = path_.parent_path() / name;
  return Place(dir_, std::move(name), std::move(path));
}

Result<std::optional<struct stat>> Place::status() const {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW reports a link itself, never its target.
  if (::fstatat(dir(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  // A name longer than the folder allows names nothing there.
  if (errno == ENOENT || errno == ENAMETOOLONG) return std::nullopt;
  return std::unexpected(failed("No se pudo inspeccionar " + path_text(path_), errno));
}

bool Place::present() const {
  auto st = status();
  // An inspection error counts as present (!st), so a name whose state is unknown is treated as
  // taken rather than free.
  return !st || st->has_value();
}

Result<vask::File> Place::open_read() const { return opened(*this, vask::File::open_read_at(at()), "No se pudo abrir "); }
Result<vask::File> Place::open_read_write() const {
  return opened(*this, vask::File::open_read_write_at(at()), "No se pudo abrir ", " para escribir");
}
Result<vask::File> Place::create() const { return opened(*this, vask::File::create_at(at()), "No se pudo crear "); }

Result<vask::GrfArchive> Place::open_archive() const {
  vask::File file = TRY(open_read());
  auto archive = vask::open_archive(std::move(file));
  if (!archive) return std::unexpected(Error("No se pudo abrir " + path_text(path_)).caused_by(cause_of(archive.error())));
  return std::move(*archive);
}

Result<void> Place::rename_to(const Place& to) const {
  // Each side uses its own folder's descriptor, so the source and the target may lie in different
  // folders, each resolved below the client folder.
  if (::renameat(dir(), name_.c_str(), to.dir(), to.name_.c_str()) != 0)
    return std::unexpected(failed("No se pudo renombrar " + path_text(path_) + " a " + path_text(to.path_), errno));
  return {};
}

Result<void> Place::remove() const {
  if (::unlinkat(dir(), name_.c_str(), 0) != 0)
    return std::unexpected(failed("No se pudo borrar " + path_text(path_), errno));
  return {};
}

Result<void> Place::sync_folder() const {
  int r;
  // The descriptor is the folder itself, so the sync covers the folder's entries (creations,
  // renames, removals); an interrupted call is retried.
  do r = ::fsync(dir());
  while (r != 0 && errno == EINTR);
  // Some file systems cannot sync a folder (EINVAL): nothing more to wait for there.
  if (r != 0 && errno != EINVAL)
    return std::unexpected(failed("No se pudo sincronizar la carpeta " + path_text(path_.parent_path()), errno));
  return {};
}

Result<std::vector<std::string>> Place::folder_names() const {
  // Reopens "." through the folder descriptor instead of handing dir() to fdopendir, because
  // closedir closes the descriptor it owns, and dir() is shared by every copy of the Place.
  const int fd = ::openat(dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    const int err = errno;
    // fdopendir failed, so the descriptor is still this code's to close; on success, closedir
    // closes it.
    if (fd >= 0) ::close(fd);
    return std::unexpected(failed("No se pudo leer la carpeta " + path_text(path_.parent_path()), err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // only a real error leaves it nonzero.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(failed("No se pudo leer la carpeta " + path_text(path_.parent_path()), err));
  return names;
}

Result<ClientFolder> ClientFolder::open(const std::filesystem::path& root, BeneathResolver how) {
  // O_CLOEXEC keeps the root descriptor out of the programs the launcher starts.
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failed("No se pudo abrir la carpeta " + path_text(root), errno));
  return ClientFolder(std::make_shared<const Fd>(std::move(fd)), root, how);
}

Result<Place> ClientFolder::file(std::string_view name) const {
  if (leads_outside(name)) return std::unexpected(outside_client_error(name));
  std::vector<std::string> pieces = pieces_of(name);
  const std::filesystem::path path = folder_path(path_, pieces, pieces.size());
  // A name made only of "/" and "." pieces, such as "./.", leaves nothing that could name a file.
  if (pieces.empty()) return std::unexpected(Error("El nombre " + lossy_utf8(name) + " no es el de un archivo"));
  if (is_launcher_file(pieces))
    return std::unexpected(Error(path_text(path) + " es un archivo del launcher: un parche no lo escribe ni lo borra"));
  // The last piece is the name inside its folder, and only the pieces before it are opened as
  // folders, without create. For example, "data/sprite/x.bmp" opens data/sprite below the root and
  // keeps "x.bmp".
  std::string leaf = std::move(pieces.back());
  pieces.pop_back();
  auto folder = open_folder_beneath(fd(), pieces, false, how_);
  if (!folder) return std::unexpected(beneath_error(path_, pieces, folder.error()));
  return Place(std::make_shared<const Fd>(std::move(folder->fd)), std::move(leaf), path);
}

Result<Place> ClientFolder::regular_file(std::string_view name) const {
  Place place = TRY(file(name));
  const std::optional<struct stat> st = TRY(place.status());
  // An absent file passes, so the caller may create it; only an existing entry that is not a
  // regular file is refused. Because status does not follow links, a link to a regular file is
  // refused as a link.
  if (st && !S_ISREG(st->st_mode)) {
    const char* kind = S_ISDIR(st->st_mode) ? "una carpeta" : S_ISLNK(st->st_mode) ? "un enlace" : "un archivo especial";
    return std::unexpected(Error(path_text(place.path()) + " es " + kind + " y no un archivo: no se toca"));
  }
  return place;
}

Place ClientFolder::top(std::string name) const {
  // No name checks and no resolution happen here: the Place uses the root descriptor with `name`
  // exactly as given.
  std::filesystem::path path = path_ / name;
  return Place(root_, std::move(name), std::move(path));
}

}  // namespace taleno
