// The rollback journal left beside an archive by a patch written in place
// that never finished: played back before anything else touches the archive.
#include <vask/journal.hpp>

#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "patcher/apply_ways.hpp"

namespace taleno::apply_detail {

Result<void> recover_in_place_journal(const std::filesystem::path& archive) {
  const vask::JournalPlayback playback = TRY(vask::recover_journal(archive));
  const std::filesystem::path journal = vask::journal_path(archive);
  if (playback == vask::JournalPlayback::played_back)
    LOG_INFO("taleno_launcher::patcher", "Recuperado {} desde {} (un parcheo en el sitio quedo a medias)",
             path_text(archive), path_text(journal));
  else if (playback == vask::JournalPlayback::discarded)
    LOG_INFO("taleno_launcher::patcher", "Descartado {}: se corto antes de tocar {}", path_text(journal),
             path_text(archive));
  return {};
}

}  // namespace taleno::apply_detail
