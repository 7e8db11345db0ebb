/*
 * Finds and creates the client folder under the support folder. Also builds the launcher's
 * part-file names and tests whether a relative name escapes the folder.
 */
#include "cache/client_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cache/support_dirs.hpp"
#include "cache/path_text.hpp"

namespace taleno {
namespace {

// mkdir -p with mode 0777 before the umask; an existing folder is no error.
int create_dirs(const std::string& path) {
  std::string prefix;
  size_t pos = 0;
  // Each prefix up to a slash is created in turn: "/a/b" tries "/a" and then "/a/b". The empty
  // prefix before a leading slash is skipped.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    prefix = path.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  // An existing file also makes mkdir fail with EEXIST, so the final stat confirms the path is a
  // folder.
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

}  // namespace

Result<std::filesystem::path> client_dir() {
  std::filesystem::path dir = TRY(support_dir()) / "cliente";
  if (int err = create_dirs(dir.string()); err != 0)
    return std::unexpected(Error("No se pudo crear " + path_text(dir)).caused_by(os_error(err)));
  return dir;
}

std::filesystem::path part_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::string file = ".taleno-";
  file += name;
  file += ".part";
  return folder / file;
}

bool leads_outside(std::string_view name) {
  if (name.starts_with('/')) return true;
  for (;;) {
    size_t slash = name.find('/');
    // substr with npos takes the rest, so the last component is checked too: ".." and "a/.."
    // return true, while "a..b" does not.
    if (name.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace taleno
