#include "updater/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/free_space.hpp"
#include "core/log.hpp"
#include "updater/bundle_swap.hpp"
#include "updater/program_format.hpp"
#include "updater/relaunch.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "taleno_launcher::updater";

struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Every text between the slashes of `path`, empty ones and "." included.
std::vector<std::string_view> slash_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// An entry's path split into its parts ("." and empty parts dropped).
Result<std::vector<std::string>> entry_parts(std::string_view name) {
  if (name.empty()) return std::unexpected(Error("the update package holds an entry without a name"));
  if (name.front() == '/')
    return std::unexpected(Error(fmt::format("the update package holds an absolute path: {}", name)));
  std::vector<std::string> parts;
  for (std::string_view part : slash_parts(name)) {
    if (part == "..")
      return std::unexpected(Error(fmt::format("the update package holds a path leaving its folder: {}", name)));
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

// True when a symbolic link at `link_parts` (inside the bundle) pointing at
// `target` resolves, by its text, to a place inside the bundle.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = link_parts.size() - 1;
  for (std::string_view part : slash_parts(target)) {
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts, std::size_t from) {
  fs::path p = root;
  for (std::size_t i = from; i < parts.size(); ++i) p /= parts[i];
  return p;
}

Error archive_failure(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Error(fmt::format("the update package could not be unpacked: {}", what))
      .caused_by(text ? std::string(text) : std::string("unknown libarchive error"));
}

// Copies the data of the current entry from `in` to `out`. Anything but
// full success is a failure: the disk writer answers a write the disk
// refused (ENOSPC, EDQUOT, EIO) with a mere warning, and would then stretch
// the file to its full size with a hole where the data should be.
Result<void> copy_data(archive* in, archive* out, std::string_view name) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return std::unexpected(archive_failure(in, name));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return std::unexpected(archive_failure(out, name));
  }
}

// The size an entry declares for its data (0 for none).
std::uint64_t declared_size(archive_entry* entry) {
  const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// An entry below the package's top-level folder.
struct PackageEntry {
  archive_entry* entry = nullptr;
  // The path as the package names it, copied: giving the entry its place on
  // disk reallocates the entry's own text.
  std::string name;
  std::string top;                 // the top-level folder's name
  std::vector<std::string> inner;  // its parts below it
};

using EntryVisitor = std::function<Result<void>(archive* in, const PackageEntry& entry)>;

// Reads the whole package and hands every entry below its one top-level
// folder to `visit`, in the package's order. The package's shape is refused
// as it is read: names that are absolute or climb with "..", more than one
// top-level entry, a file at the top, a damaged archive.
Result<void> for_each_entry(std::span<const std::uint8_t> package, const EntryVisitor& visit) {
  std::unique_ptr<archive, ArchiveReader> in(archive_read_new());
  if (!in) return std::unexpected(Error("the update package could not be unpacked: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(archive_failure(in.get(), "opening it"));

  std::optional<std::string> top;
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    const char* raw_name = archive_entry_pathname(entry);
    PackageEntry current{entry, raw_name ? raw_name : "", {}, {}};
    std::vector<std::string> parts = TRY(entry_parts(current.name));
    if (parts.empty()) continue;  // "./"
    if (top && *top != parts[0])
      return std::unexpected(Error("the update package holds more than one top-level entry"));
    top = current.top = parts[0];
    if (parts.size() == 1) {
      if (archive_entry_filetype(entry) != AE_IFDIR)
        return std::unexpected(
            Error(fmt::format("the update package holds a file outside a folder: {}", current.name)));
      continue;  // the top-level folder itself
    }
    current.inner.assign(parts.begin() + 1, parts.end());
    TRY(visit(in.get(), current));
  }
  if (r != ARCHIVE_EOF) return std::unexpected(archive_failure(in.get(), "reading it"));
  return {};
}

// What the package declares it unpacks to, read from its headers alone;
// refused at the first entry past one of the limits, before anything is
// written.
Result<DeclaredContent> declared_content(std::span<const std::uint8_t> package, const UnpackLimits& limits) {
  DeclaredContent content;
  TRY(for_each_entry(package, [&](archive*, const PackageEntry& e) -> Result<void> {
    if (++content.entries > limits.max_entries)
      return std::unexpected(Error(
          fmt::format("El paquete de la actualizacion trae mas de las {} entradas admitidas", limits.max_entries)));
    const std::uint64_t size = declared_size(e.entry);
    if (size > limits.max_size - content.bytes)  // the sum so far is within the limit
      return std::unexpected(Error(fmt::format(
          "El paquete de la actualizacion se descomprime en mas de los {} bytes admitidos", limits.max_size)));
    content.bytes += size;
    return {};
  }));
  return content;
}

// Where the symbolic link at `link` (parts below `root`) leads, resolved the
// way the kernel will: through the links of the tree itself, one part at a
// time. False when it climbs above `root`, is absolute, or loops.
bool resolves_inside(const fs::path& root, const std::vector<std::string>& link) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> at(link.begin(), link.end() - 1);
  std::deque<std::string> pending{link.back()};
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    const fs::path here = join(root, at, 0) / part;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      at.push_back(std::move(part));  // a folder, a file or nothing: the parts after it say the rest
      continue;
    }
    std::error_code ec;
    const std::string target = fs::read_symlink(here, ec).string();
    if (ec || target.empty() || target.front() == '/' || ++links > kMaxLinks) return false;
    std::vector<std::string_view> parts = slash_parts(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Unpacks the package below `staging`, stripping its top-level folder.
Result<void> unpack(std::span<const std::uint8_t> package, const fs::path& staging) {
  std::unique_ptr<archive, ArchiveWriter> out(archive_write_disk_new());
  if (!out) return std::unexpected(Error("the update package could not be unpacked: out of memory"));
  // Writing through a symbolic link or along a ".." path is refused by the
  // writer as well; the entry checks below refuse them with clearer texts.
  // The writer is handed absolute paths inside the staging folder (relative
  // ones would need the process's working folder, which every thread
  // shares), so it cannot also refuse absolute paths: the names are refused
  // when absolute before they reach it.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::string top;
  std::size_t written = 0;
  TRY(for_each_entry(package, [&](archive* in, const PackageEntry& e) -> Result<void> {
    archive_entry* entry = e.entry;
    auto type = archive_entry_filetype(entry);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      std::vector<std::string> target = TRY(entry_parts(hardlink));
      if (target.size() < 2 || target[0] != e.top)
        return std::unexpected(Error(fmt::format("the update package holds a link leaving its folder: {}", e.name)));
      archive_entry_set_hardlink(entry, join(staging, target, 1).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(e.inner, target))
        return std::unexpected(Error(fmt::format("the update package holds a link leaving its folder: {}", e.name)));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(Error(fmt::format("the update package holds an entry of an unsupported kind: {}", e.name)));
    }

    const fs::path path = join(staging, e.inner, 0);
    const bool plain_file = type == AE_IFREG && !archive_entry_hardlink(entry);
    const std::uint64_t size = declared_size(entry);
    archive_entry_set_pathname(entry, path.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(archive_failure(out.get(), e.name));
    TRY(copy_data(in, out.get(), e.name));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(archive_failure(out.get(), e.name));
    // What the disk holds must be what the entry declares, whatever the
    // writer said.
    struct stat st {};
    if (plain_file && (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                       static_cast<std::uint64_t>(st.st_size) != size))
      return std::unexpected(Error(fmt::format("the update package could not be unpacked: {} does not hold the {} "
                                               "bytes its entry declares",
                                               e.name, size)));
    top = e.top;
    ++written;
    return {};
  }));
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(archive_failure(out.get(), "finishing it"));
  if (written == 0) return std::unexpected(Error("the update package holds no application bundle"));
  // Each link's text was checked on its own; only the whole tree shows where
  // a chain of them leads (a -> . then b -> a/..). Every link of the tree as
  // unpacked is checked, hard links to links included, in name order.
  std::vector<fs::path> links;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink(ec)) links.push_back(it->path().lexically_relative(staging));
  if (ec)
    return std::unexpected(Error(fmt::format("could not read {}", staging.string())).caused_by(os_error(ec)));
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::vector<std::string> parts;
    for (const fs::path& part : link) parts.push_back(part.string());
    if (!resolves_inside(staging, parts))
      return std::unexpected(Error(
          fmt::format("the update package holds a link leaving its folder: {}/{}", top, link.generic_string())));
  }
  return {};
}

// A file being written beside the executable; removed unless kept.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && ::unlink(path_.c_str()) != 0)
      LOG_WARN(kLog, "No se pudo borrar {}: {}", path_.string(), last_os_error_text());
  }

  Result<void> create(const fs::path& parent, const std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path path = parent / fmt::format(".{}.nuevo-{}", name, random_suffix());
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        path_ = std::move(path);
        // Held while it lives: the cleanup of stale temporary files skips it.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return std::unexpected(failure("could not lock"));
        return {};
      }
      if (errno != EEXIST)
        return std::unexpected(Error(fmt::format("could not create {}", path.string())).caused_by(last_os_error_text()));
    }
    return std::unexpected(Error(fmt::format("could not create a temporary file in {}", parent.string())));
  }

  Result<void> write(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(failure("could not write"));
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // Executable by everyone, on the disk, then in the place of `target`.
  Result<void> replace(const fs::path& target) {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(failure("could not make executable"));
    if (::fsync(fd_) != 0) return std::unexpected(failure("could not write"));
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(failure("could not write"));
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return std::unexpected(
          Error(fmt::format("could not move the new launcher to {}", target.string())).caused_by(last_os_error_text()));
    path_.clear();
    return {};
  }

 private:
  Error failure(std::string_view what) const {
    return Error(fmt::format("{} {}", what, path_.string())).caused_by(last_os_error_text());
  }
  int fd_ = -1;
  fs::path path_;
};

// Replaces the executable file `exe` alone with the file of the same name
// in the package's top-level folder; nothing else of the folder is touched.
Result<void> install_executable(std::span<const std::uint8_t> package, const fs::path& exe,
                                const UnpackLimits& limits) {
  const std::string name = exe.filename().string();
  remove_stale_installs(exe.parent_path(), name);
  TRY(declared_content(package, limits));
  TempFile temp;
  bool found = false;
  std::string head;  // the file's first bytes: a program's start
  TRY(for_each_entry(package, [&](archive* in, const PackageEntry& e) -> Result<void> {
    if (e.inner.size() != 1 || e.inner[0] != name) return {};
    if (found) return std::unexpected(Error(fmt::format("the update package holds {} twice", e.name)));
    if (archive_entry_filetype(e.entry) != AE_IFREG || archive_entry_hardlink(e.entry))
      return std::unexpected(Error(fmt::format("the update package's {} is not a plain file", name)));
    found = true;
    const std::uint64_t size = declared_size(e.entry);
    TRY(require_room_to_unpack(exe.parent_path(), {size, 1}));
    TRY(temp.create(exe.parent_path(), name));
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t written = 0;;) {
      la_ssize_t n = archive_read_data(in, buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(archive_failure(in, e.name));
      if (n == 0 && written == size) return {};
      if (n == 0)
        return std::unexpected(Error(fmt::format(
            "the update package could not be unpacked: {} holds {} bytes, not the {} its entry declares", e.name,
            written, size)));
      if (head.size() < 4) head.append(buffer.data(), std::min<std::size_t>(4 - head.size(), static_cast<std::size_t>(n)));
      TRY(temp.write(buffer.data(), static_cast<std::size_t>(n)));
      written += static_cast<std::uint64_t>(n);
    }
  }));
  if (!found)
    return std::unexpected(Error(fmt::format("the update package holds no file {} in its folder", name)));
  if (!starts_as_program(head))
    return std::unexpected(Error(fmt::format(
        "El paquete de actualizacion no trae un launcher que se pueda ejecutar: {} no es un programa", name)));
  TRY(temp.replace(exe));
  sync_folder(exe.parent_path());
  return {};
}

// The staged folder must be a bundle by the rule that found the installed
// one, and hold, where the running executable is, a launcher that can run:
// otherwise the restart would find nothing to execute.
Result<void> check_launcher(const fs::path& staging, const fs::path& inside, bool app_bundle) {
  struct stat st {};
  if (!app_bundle && (::lstat((staging / kBundleMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return std::unexpected(
        Error(fmt::format("El paquete de actualizacion no es una carpeta del launcher: no trae el archivo {}", kBundleMarker)));
  const fs::path exe = staging / inside;
  if (::lstat(exe.c_str(), &st) != 0)
    return std::unexpected(Error(fmt::format("El paquete de actualizacion no trae el launcher: falta {}", inside.string())));
  const auto not_a_program = [&] {
    return Error(fmt::format("El paquete de actualizacion no trae un launcher que se pueda ejecutar: {} no es un programa",
                             inside.string()));
  };
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || ::faccessat(AT_FDCWD, exe.c_str(), X_OK, AT_EACCESS) != 0)
    return std::unexpected(not_a_program());
  if (auto program = check_program_start(exe); !program) return std::unexpected(not_a_program().caused_by(program.error()));
  return {};
}

// Unpacks the package beside `bundle`, checks it holds the launcher at
// `inside`, writes it to the disk and swaps it in.
Result<void> install_bundle(std::span<const std::uint8_t> package, const fs::path& bundle, const fs::path& inside,
                            bool app_bundle, const SwapCalls& calls, const UnpackLimits& limits) {
  const fs::path parent = bundle.parent_path();
  const std::string name = bundle.filename().string();
  remove_stale_installs(parent, name);
  TRY(require_room_to_unpack(parent, TRY(declared_content(package, limits))));
  StagingFolder staging = TRY(StagingFolder::create(parent, name));
  TRY(unpack(package, staging.path()));
  TRY(check_launcher(staging.path(), inside, app_bundle));
  TRY(sync_tree(staging.path()));
  return swap_in(staging, bundle, calls);
}

}  // namespace

Result<void> check_can_install(const fs::path& bundle) {
  const fs::path parent = fs::absolute(bundle).parent_path();
  // The effective user is asked, as the renames will be made: root passes
  // unless the file system itself is read-only. Any other failure (a folder
  // that is not there) is the install's to report.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS))
    return std::unexpected(Error(fmt::format("El launcher esta instalado para todos los usuarios: se actualiza con el "
                                             "gestor de paquetes del sistema o con permisos de administrador (no se "
                                             "puede escribir en {})",
                                             parent.string()))
                               .caused_by(last_os_error_text()));
  return {};
}

Result<void> install_package(std::span<const std::uint8_t> package, const fs::path& target, const fs::path& executable,
                             const SwapCalls& calls, const UnpackLimits& limits) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  restore_moved_aside(target);
  std::error_code ec;
  const fs::path path = fs::canonical(target, ec);
  fs::file_type type = ec ? fs::file_type::not_found : fs::status(path, ec).type();
  if (type == fs::file_type::regular) return install_executable(package, path, limits);
  if (type == fs::file_type::directory) {
    const fs::path exe = executable.empty() ? fs::path() : fs::weakly_canonical(executable, ec);
    const fs::path inside = exe.lexically_relative(path);
    if (exe.empty() || ec || inside.empty() || *inside.begin() == "..")
      return std::unexpected(
          Error(fmt::format("the running executable {} is not inside {}", executable.string(), target.string())));
    return install_bundle(package, path, inside, is_app_bundle(path, exe), calls, limits);
  }
  Error e(fmt::format("the application bundle {} cannot be replaced", target.string()));
  return std::unexpected(ec ? std::move(e).caused_by(os_error(ec)) : std::move(e));
}

}  // namespace taleno::updater
