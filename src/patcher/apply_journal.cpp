// The rollback journal left beside an archive by a patch written in place
// that never finished: played back before anything else touches the archive,
// unless it is not that archive's journal.
#include <string>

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

// A free name beside the journal to keep it under: "{journal}.ajeno", then
// "{journal}.ajeno.2" and on, so that one set aside earlier is never replaced.
Result<Place> free_set_aside_name(const Place& journal) {
  for (int n = 1; n <= 1000; ++n) {
    Place candidate = journal.sibling(set_aside_journal_name(journal.name(), n));
    if (!TRY(candidate.status())) return candidate;
  }
  return std::unexpected(Error("No queda un nombre libre para apartar " + path_text(journal.path())));
}

// A journal that is not the archive's own (the archive was converted or
// replaced since) must never be played onto it; it is kept, renamed, for
// whoever wants to look at it, and the archive is used as it is.
Result<void> set_aside(const Place& archive, const Place& journal) {
  const Place aside = TRY(free_set_aside_name(journal));
  TRY_CTX(journal.rename_to(aside), "No se pudo apartar " + path_text(journal.path()));
  LOG_WARN(kTarget, "{} no es de {} tal como esta ahora: no se aplica, se aparta como {}", path_text(journal.path()),
           path_text(archive.path()), path_text(aside.path()));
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
