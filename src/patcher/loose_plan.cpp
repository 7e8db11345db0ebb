#include "patcher/loose_plan.hpp"

#include <map>
#include <string_view>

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
  return kept;
}

}  // namespace taleno::apply_detail
