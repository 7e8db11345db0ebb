// The loose-file way: the patch's entries are files below the client folder,
// their names cut at backslashes into path components.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cache/client_dir.hpp"
#include "cache/file_io.hpp"
#include "core/grf_error.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"

namespace taleno::apply_detail {
namespace {

// The client folder with each backslash-separated piece of `name` appended.
// An empty piece adds nothing, except at the end, where it leaves the path
// ending in a separator (it then names a folder, and writing it fails).
Result<std::filesystem::path> entry_path(const std::filesystem::path& client_dir, std::string_view entry_name) {
  std::filesystem::path path = client_dir;
  std::string_view name = entry_name;
  for (;;) {
    size_t bs = name.find('\\');
    std::string_view piece = name.substr(0, bs);
    if (leads_outside(piece)) return std::unexpected(outside_client_error(entry_name));
    bool last = bs == std::string_view::npos;
    if (!piece.empty() || last) path /= std::string(piece);
    if (last) return path;
    name.remove_prefix(bs + 1);
  }
}

Result<void> write_loose_file(const vask::ThorArchive& thor, const ApplyEntry& e, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec));
  std::vector<std::uint8_t> content = TRY(vask::read_thor_entry(thor, e.name));
  int fd = TRY(create_file(path));
  int err = write_all(fd, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  ::close(fd);
  if (err != 0) return std::unexpected(os_error(err));
  return {};
}

}  // namespace

Result<void> apply_loose_files(const vask::ThorArchive& thor, const std::filesystem::path& client_dir) {
  for (const ApplyEntry& e : apply_list(thor)) {
    std::filesystem::path path = TRY(entry_path(client_dir, e.name));
    if (e.removed) {
      (void)::unlink(path.c_str());  // absent already, or a folder: nothing to do
      continue;
    }
    TRY(write_loose_file(thor, e, path));
  }
  return {};
}

}  // namespace taleno::apply_detail
