/*
 * Gets a Mac ready to run the game in a fixed order: Rosetta on Apple silicon, then Wine, the
 * tools, the Wine prefix and the client. Each step reports its progress to the app as a Preparing
 * status. The first failing step stops the rest, and its error is returned.
 */
#include "mac/prepare.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "deploy/settings.hpp"
#include "mac/apple_silicon.hpp"
#include "mac/files.hpp"
#include "mac/prepare_steps.hpp"

namespace fs = std::filesystem;

namespace taleno {

namespace prepare {

// Zero received, expected and rate mark the start of a step, before any figures exist.
void announce(const Context& ctx, PreparingStep step) { emit_status(ctx.app, status::Preparing{step, 0, 0, 0}); }

DownloadCallback progress_of(const Context& ctx, PreparingStep step) {
  // The app is captured by reference, so the callback must not outlive the Context's app.
  return [&app = ctx.app, step](const DownloadProgress& p) {
    emit_status(app, status::Preparing{step, p.received, p.expected, p.bytes_per_sec});
  };
}

Result<void> rosetta_step(const Context& ctx) {
  const SystemPrograms& programs = ctx.options.programs;
  // Intel Macs and Macs that already have Rosetta skip this step without sending any status.
  if (!ctx.apple_silicon || rosetta_installed(programs)) return {};
  announce(ctx, PreparingStep::Rosetta);
  LOG_INFO(kLogTarget, "Falta Rosetta; se pide instalarla");
  auto installer = spawn_blocking([programs] { return install_rosetta(programs); });
  auto answered = installer.join();
  // Success needs the installer to run and report true, and Rosetta to work afterwards; otherwise
  // the user is given the Terminal command.
  if (answered && *answered && rosetta_installed(programs)) return {};
  return std::unexpected(Error(
      "falta Rosetta, que macOS necesita para correr el juego. Para instalarla, abre Terminal, escribe "
      "softwareupdate --install-rosetta --agree-to-license y vuelve a abrir el launcher"));
}

}  // namespace prepare

std::optional<fs::path> find_dir_containing(const fs::path& root, const fs::path& relative) {
  // Either root itself holds the relative path, or the first direct subfolder found that holds it;
  // deeper levels are not searched, and the order follows the file system's listing.
  if (path_exists(root / relative)) return root;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while listing ends the search with no result.
    if (ec) break;
    const fs::path candidate = it->path();
    if (is_dir(candidate) && path_exists(candidate / relative)) return candidate;
  }
  return std::nullopt;
}

// A prefix counts as set up when both its registry file and a DLL in its 32-bit system folder
// exist.
bool prefix_ready(const fs::path& prefix) {
  return path_exists(prefix / "system.reg") && path_exists(prefix / "drive_c/windows/syswow64/kernel32.dll");
}

Result<void> prepare_mac(const LauncherConfig& config, AppHandle& app, const RunOptions& options) {
  auto http = http::Client::create(http::ClientOptions{
      .user_agent = deploy::user_agent() + " (macOS)",
      .connect_timeout = std::chrono::seconds(30),
  });
  if (!http) return std::unexpected(Error("No se pudo preparar el cliente HTTP").caused_by(http::to_error(http.error())));

  // Apple silicon is checked once here and shared by every step.
  prepare::Context ctx{config, app, options, *http, is_apple_silicon(options.programs)};
  TRY(prepare::rosetta_step(ctx));
  TRY(prepare::wine_step(ctx));
  TRY(prepare::tools_step(ctx));
  TRY(prepare::prefix_step(ctx));
  TRY(prepare::client_step(ctx));
  return {};
}

}  // namespace taleno
