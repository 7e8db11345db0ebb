// "abrir_registro": the Wine log in the system's text editor.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "cache/support_dirs.hpp"
#include "core/process.hpp"
#include "mac/system_programs.hpp"
#include "main/app_commands.hpp"

namespace taleno::commands {

Result<void> open_wine_log_with(const SystemPrograms& programs) {
  const std::filesystem::path log = TRY(wine_log_path());
  // Parent directories are created first, so that the open below can create the log on first use.
  if (log.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(log.parent_path(), ec);
    if (ec) return std::unexpected(os_error(ec));
  }
  // O_APPEND with O_CREAT creates a missing log without truncating an existing one; the descriptor
  // is closed immediately.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Error(last_os_error_text()));
  ::close(fd);
  Command open(programs.open);
  open.args(programs.open_text_args).arg(log.string());
  Child child = TRY(open.spawn());
  // The editor is detached and not waited on, so the command answers as soon as the editor has
  // started.
  child.detach();
  return {};
}

Result<void> open_wine_log() { return open_wine_log_with(SystemPrograms::host()); }

}  // namespace taleno::commands
