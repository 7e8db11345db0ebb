#include "patcher/loose_plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "cache/client_dir.hpp"
#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "patcher/apply_ways.hpp"
#include "carpeta/launcher_files.hpp"

namespace taleno::apply_detail {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

Result<LooseTarget> place(const ApplyEntry& e, const std::filesystem::path& client_dir) {
  LooseTarget t{&e, {}, {}, client_dir};
  std::string_view name = e.name;
  std::vector<std::string> parts;  // every component, cut at backslashes and at slashes
  for (;;) {
    size_t bs = name.find('\\');
    std::string_view piece = name.substr(0, bs);
    if (leads_outside(piece)) return std::unexpected(outside_client_error(e.name));
    bool last = bs == std::string_view::npos;
    if (!piece.empty() || last) t.path /= std::string(piece);  // an empty last piece: a folder's name
    for (std::string_view rest = piece;;) {
      size_t slash = rest.find('/');
      parts.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (last) break;
    name.remove_prefix(bs + 1);
  }
  // The last component names the file; empty (or ".") it names a folder.
  if (parts.back() != ".") t.file = parts.back();
  parts.pop_back();
  for (std::string& part : parts)
    if (!part.empty() && part != ".") t.folders.push_back(std::move(part));
  std::vector<std::string> pieces = t.folders;
  if (!t.file.empty()) pieces.push_back(t.file);
  if (is_launcher_file(pieces))
    return std::unexpected(Error("El nombre " + lossy_utf8(e.name) +
                                 " es de un archivo del propio launcher en la carpeta del cliente y no se parchea"));
  return t;
}

// The place below the client folder, components joined with "/".
std::string place_text(const LooseTarget& t) {
  std::string text;
  for (const std::string& folder : t.folders) text += folder + '/';
  return text + t.file;
}

Error write_error(const LooseTarget& t, Error cause) {
  return Error("No se pudo escribir " + path_text(t.path)).caused_by(std::move(cause));
}

// Each component's length against the longest name the client folder's file
// system takes (none known: not checked here; the write reports it).
Result<void> check_name_lengths(const std::vector<LooseTarget>& targets, const std::filesystem::path& client_dir) {
  const long name_max = ::pathconf(client_dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) return {};
  for (const LooseTarget& t : targets) {
    if (t.entry->removed) continue;  // a name too long names no file to remove
    std::size_t longest = t.file.size();
    for (const std::string& folder : t.folders) longest = std::max(longest, folder.size());
    if (longest > static_cast<std::size_t>(name_max))
      return std::unexpected(Error(fmt::format(
          "El nombre {} no cabe en la carpeta del cliente: una de sus partes tiene {} bytes y el sistema de "
          "archivos admite {}",
          lossy_utf8(t.entry->name), longest, name_max)));
  }
  return {};
}

// The folders of a place, each as its path below the client folder ("a",
// "a/b", ...), letter case folded.
std::vector<std::string> folded_folders(const LooseTarget& t) {
  std::vector<std::string> out;
  std::string path;
  for (const std::string& folder : t.folders) {
    path += folder;
    out.push_back(fold_case(path));
    path += '/';
  }
  return out;
}

// No entry written as a file where another entry needs a folder ("a" and
// "a\\b"), and on the disk no file where a folder is needed and no folder
// where a file is to go, unless the patch removes that file first (removals
// go before every write).
Result<void> check_files_and_folders(const std::vector<LooseTarget>& targets,
                                     const std::filesystem::path& client_dir) {
  std::map<std::string, const LooseTarget*> files;  // folded place -> the entry writing it
  std::set<std::string> removed;
  for (const LooseTarget& t : targets) {
    if (t.file.empty()) continue;
    if (t.entry->removed)
      removed.insert(fold_case(place_text(t)));
    else
      files.emplace(fold_case(place_text(t)), &t);
  }
  std::set<std::string> seen_folders;  // checked on the disk already
  for (const LooseTarget& t : targets) {
    // A name ending in a separator names a folder: it fails when its turn
    // comes to be written, as it always has.
    if (t.entry->removed || t.file.empty()) continue;
    const std::vector<std::string> folders = folded_folders(t);
    for (const std::string& folder : folders)
      if (auto as_file = files.find(folder); as_file != files.end())
        return std::unexpected(write_error(t, Error("el parche escribe tambien " + lossy_utf8(as_file->second->entry->name) +
                                                    ", que es una de sus carpetas, como archivo")));
    // On the disk, up to the first folder that is missing (made by the
    // write) or a link (which the write resolves below the client folder).
    std::filesystem::path path = client_dir;
    bool all_folders = true;
    for (std::size_t d = 0; d < t.folders.size(); ++d) {
      path /= t.folders[d];
      if (!seen_folders.insert(folders[d]).second) continue;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
        all_folders = false;
        break;
      }
      if (S_ISDIR(st.st_mode) || removed.contains(folders[d])) continue;
      return std::unexpected(write_error(
          t, Error("No se pudo abrir la carpeta " + path_text(path)).caused_by(os_error(ENOTDIR))));
    }
    struct stat st;
    if (all_folders && ::lstat((path / t.file).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return std::unexpected(write_error(t, os_error(EISDIR)));
  }
  return {};
}

}  // namespace

Result<std::vector<LooseTarget>> plan_loose_files(const std::vector<ApplyEntry>& list,
                                                  const std::filesystem::path& client_dir) {
  std::vector<LooseTarget> targets;
  targets.reserve(list.size());
  for (const ApplyEntry& e : list) targets.push_back(TRY(place(e, client_dir)));

  // A case-insensitive volume sees each place folded.
  std::map<std::string, std::size_t> last_at;  // folded place -> index of its last entry
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (!targets[i].file.empty()) last_at[fold_case(place_text(targets[i]))] = i;
  std::vector<LooseTarget> kept;
  kept.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::size_t last = targets[i].file.empty() ? i : last_at[fold_case(place_text(targets[i]))];
    if (last == i) {
      kept.push_back(std::move(targets[i]));
      continue;
    }
    // One place spelt alike (a\b and a\\b) is simply written once.
    if (place_text(targets[i]) != place_text(targets[last]))
      LOG_WARN(kTarget,
               "Se salta {}: es el mismo archivo que {} donde no se distinguen mayusculas de minusculas; se aplica {}, "
               "que va despues en el parche",
               lossy_utf8(targets[i].entry->name), lossy_utf8(targets[last].entry->name),
               lossy_utf8(targets[last].entry->name));
  }
  // Every name the disk would refuse is refused before the first write, so
  // that no run writes half of the patch and fails at the same place again.
  TRY(check_name_lengths(kept, client_dir));
  TRY(check_files_and_folders(kept, client_dir));
  return kept;
}

}  // namespace taleno::apply_detail
