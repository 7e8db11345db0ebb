/*
 * Runs a program to completion with its wait done on the blocking pool, and uses that to wait for
 * the prefix's Wine server.
 */
#include "mac/command.hpp"

#include <fmt/format.h>

#include "cache/support_dirs.hpp"
#include "core/runtime.hpp"

namespace taleno {

Result<void> run_command(const Command& command, std::string_view description) {
  auto child = command.spawn();
  if (!child) return std::unexpected(Error(fmt::format("No se pudo {}", description)).caused_by(child.error()));

  // The child is moved into the job, so the wait itself runs on the blocking pool; join gives back
  // the job's own Result.
  auto waiter = spawn_blocking([c = std::move(*child)]() mutable { return c.wait(); });
  auto joined = waiter.join();
  if (!joined) return std::unexpected(Error("El hilo murio").caused_by(joined.error()));
  Result<ExitStatus>& status = *joined;
  if (!status) return std::unexpected(status.error());
  if (!status->success())
    return std::unexpected(Error(fmt::format("No se pudo {} ({})", description, status->text())));
  return {};
}

void wait_for_wineserver() {
  auto wine = wine_dir();
  auto prefix = prefix_dir();
  // Without a Wine folder or a prefix folder there is nothing to wait for.
  if (!wine || !prefix) return;
  Command cmd(*wine / "bin/wineserver");
  cmd.arg("-w").env("WINEPREFIX", prefix->string()).std_out(Stdio::null()).std_err(Stdio::null());
  (void)run_command(cmd, "esperar a Wine");
}

}  // namespace taleno
