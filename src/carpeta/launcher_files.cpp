#include "carpeta/launcher_files.hpp"

#include <array>
#include <string_view>

#include "cache/client_dir.hpp"
#include "cache/name_fold.hpp"
#include "config/override.hpp"

namespace taleno {
namespace {

constexpr std::array<std::string_view, 4> kTopNames = {kOverrideFileName, kStateFileName, kOldStateFileName,
                                                        kLockFileName};
// The journal of an in-place apply, the backups of a rebuild (".grf.bak")
// and of a conversion (".0x200.bak"), and every file written under a
// temporary name before it is renamed over another (the state file's, the
// conversion's, the loose files' own).
constexpr std::array<std::string_view, 3> kSuffixes = {".journal", ".bak", ".nuevo"};

// A journal set aside because it did not match its archive:
// "{journal}.ajeno", "{journal}.ajeno.2" ...
bool is_set_aside_journal(std::string_view name) {
  const std::string folded = fold_case(name);
  return folded.find(".journal.ajeno") != std::string::npos;
}

// A download's part file, as part_file_path names it: ".taleno-{name}.part".
bool is_part_file(std::string_view name) {
  constexpr std::string_view start = ".taleno-", end = ".part";
  return starts_with_folded(name, start) && ends_with_folded(name, end) &&
         fold_case(name).size() >= start.size() + end.size();
}

}  // namespace

bool is_launcher_file(const std::vector<std::string>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view name = pieces[i];
    for (std::string_view suffix : kSuffixes)
      if (ends_with_folded(name, suffix)) return true;
    if (is_set_aside_journal(name)) return true;
    if (i != 0) continue;
    for (std::string_view top : kTopNames)
      if (same_name_folded(name, top)) return true;
    if (is_part_file(name)) return true;
  }
  return false;
}

}  // namespace taleno
