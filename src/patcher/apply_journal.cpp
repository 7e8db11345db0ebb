// The rollback journal left beside an archive by a patch written in place
// that never finished: played back before anything else touches the archive,
// unless it is not that archive's journal.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vask/journal.hpp>

#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "carpeta/archive_names.hpp"
#include "carpeta/client_folder.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

// Set-aside journals kept beside an archive: the newest ones, so that they
// never pile up.
constexpr std::size_t kKeptSetAside = 3;

// The numbers of the journal's set-aside copies in its folder, ascending.
std::vector<std::uint64_t> set_aside_numbers(const Place& journal) {
  std::vector<std::uint64_t> found;
  auto names = journal.folder_names();
  if (!names) return found;
  for (const std::string& name : *names)
    if (std::uint64_t n = set_aside_journal_number(name, journal.name()); n != 0) found.push_back(n);
  std::sort(found.begin(), found.end());
  return found;
}

// A name after every one set aside before: "{journal}.ajeno", then
// "{journal}.ajeno.2" and on, so that one set aside earlier is never
// replaced and the numbers tell the newest.
Result<Place> free_set_aside_name(const Place& journal) {
  const std::vector<std::uint64_t> taken = set_aside_numbers(journal);
  for (std::uint64_t n = taken.empty() ? 1 : taken.back() + 1; n != 0; ++n) {
    Place candidate = journal.sibling(set_aside_journal_name(journal.name(), n));
    // Also a name the listing did not show as such (in another letter case
    // on a volume that folds it).
    if (!TRY(candidate.status())) return candidate;
  }
  return std::unexpected(Error("No queda un nombre libre para apartar " + path_text(journal.path())));
}

// Only the newest set-aside journals stay; the older ones (regular files
// only) are deleted. A failure only leaves one more behind.
void prune_set_aside(const Place& journal) {
  const std::vector<std::uint64_t> taken = set_aside_numbers(journal);
  if (taken.size() <= kKeptSetAside) return;
  for (std::size_t i = 0; i + kKeptSetAside < taken.size(); ++i) {
    const Place old = journal.sibling(set_aside_journal_name(journal.name(), taken[i]));
    auto st = old.status();
    if (!st || !*st || !S_ISREG((*st)->st_mode)) continue;
    if (old.remove())
      LOG_INFO(kTarget, "Borrado {}: se guardan solo los {} diarios apartados mas recientes", path_text(old.path()),
               kKeptSetAside);
  }
}

// A journal that is not the archive's own (the archive was converted or
// replaced since) must never be played onto it; it is kept, renamed, for
// whoever wants to look at it, and the archive is used as it is.
Result<void> set_aside(const Place& archive, const Place& journal) {
  const Place aside = TRY(free_set_aside_name(journal));
  TRY_CTX(journal.rename_to(aside), "No se pudo apartar " + path_text(journal.path()));
  LOG_WARN(kTarget, "{} no es de {} tal como esta ahora: no se aplica, se aparta como {}", path_text(journal.path()),
           path_text(archive.path()), path_text(aside.path()));
  prune_set_aside(journal);
  return {};
}

}  // namespace

namespace apply_detail {

Result<void> recover_in_place_journal(const Place& archive) {
  const Place journal = archive.sibling(journal_name(archive.name()));
  const std::string shown = path_text(journal.path());
  const vask::JournalPlayback playback = TRY(named(vask::recover_journal(archive.at(), journal.at()),
                                                 "No se pudo recuperar " + path_text(archive.path()) + " desde " + shown));
  switch (playback) {
    case vask::JournalPlayback::none:
      break;
    case vask::JournalPlayback::played_back:
      LOG_INFO(kTarget, "Recuperado {} desde {} (un parcheo en el sitio quedo a medias)", path_text(archive.path()),
               shown);
      break;
    case vask::JournalPlayback::discarded:
      LOG_INFO(kTarget, "Descartado {}: se corto antes de tocar {}", shown, path_text(archive.path()));
      break;
    case vask::JournalPlayback::committed:
      LOG_INFO(kTarget, "Borrado {}: el parcheo de {} ya habia terminado", shown, path_text(archive.path()));
      break;
    case vask::JournalPlayback::foreign:
      TRY(set_aside(archive, journal));
      break;
  }
  return {};
}

}  // namespace apply_detail

bool recover_listed_journals(const std::filesystem::path& client_dir) {
  auto folder = ClientFolder::open(client_dir);
  if (!folder) {
    LOG_WARN(kTarget, "{}", folder.error().chain());
    return false;
  }
  const Place ini = folder->top("DATA.INI");
  auto file = ini.open_read();
  if (!file) {
    if (!ini.present()) return true;
    LOG_WARN(kTarget, "{}", file.error().chain());
    return false;
  }
  auto bytes = read_all_and_close(file->release());
  if (!bytes) {
    LOG_WARN(kTarget, "No se pudo leer {}: {}", path_text(ini.path()), bytes.error().chain());
    return false;
  }
  bool all = true;
  for (const std::string& name : data_ini_names(*bytes)) {
    // A name the conversion refuses too (outside the folder, a launcher's
    // file, a folder, a link) has no journal of the launcher's.
    auto archive = folder->regular_file(name);
    if (!archive) continue;
    if (auto recovered = apply_detail::recover_in_place_journal(*archive); !recovered) {
      LOG_WARN(kTarget, "No se pudo recuperar {} desde su diario: {}", path_text(archive->path()),
               recovered.error().chain());
      all = false;
    }
  }
  return all;
}

}  // namespace taleno
