// Step 2 of the preparation: the Wine runtime, installed from its verified
// tar.xz whenever the installed version differs or bin/wine is missing.
#include <fmt/format.h>

#include "cache/path_text.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "mac/archive_content.hpp"
#include "mac/command.hpp"
#include "mac/files.hpp"
#include "mac/prepare.hpp"
#include "mac/prepare_steps.hpp"
#include "mac/verified.hpp"

namespace fs = std::filesystem;

namespace taleno::prepare {

namespace {

// Unpacks the runtime's archive into `extracted`, once its declared size is
// known to fit, and puts the folder holding bin/wine in the place of `wine`.
Result<void> unpack_into(const Context& ctx, const fs::path& archive, const fs::path& extracted, const fs::path& wine) {
  remove_quietly(extracted);
  TRY(require_room_for(archive, extracted.parent_path()));
  TRY(create_dirs(extracted));
  Command tar(ctx.options.programs.tar);
  tar.args({"-xJf", archive.string(), "-C", extracted.string()});
  TRY(run_command(tar, "descomprimir Wine"));

  auto root = find_dir_containing(extracted, "bin/wine");
  if (!root) return std::unexpected(Error("El runtime de Wine descargado no trae bin/wine"));

  std::error_code ec;
  if (path_exists(wine)) {
    fs::remove_all(wine, ec);
    if (ec)
      return std::unexpected(Error(fmt::format("No se pudo reemplazar {}", path_text(wine))).caused_by(os_error(ec)));
  }
  fs::rename(*root, wine, ec);
  if (ec) return std::unexpected(os_error(ec));
  return write_text_file(wine / ".taleno-version", ctx.config.wine_version);
}

Result<void> install_wine(const Context& ctx, const fs::path& wine) {
  LOG_INFO(kLogTarget, "Instalando Wine {} en {}", ctx.config.wine_version, path_text(wine));
  const fs::path downloads = TRY(downloads_dir());
  TRY(create_dirs(downloads));
  // Not deleted first: an interrupted download goes on where it stopped.
  const fs::path archive = downloads / "wine.tar.xz";
  TRY(download_resumable(ctx.http, ctx.config.wine_url, archive, progress_of(ctx, PreparingStep::Wine),
                         ctx.options.timings));
  TRY(verify_download_digest(archive, ctx.config.wine_sha256));
  announce(ctx, PreparingStep::Wine);

  const fs::path extracted = downloads / "wine-extraido";
  // Whatever ends the unpacking, its folder goes: a failure must not leave
  // the disk full until the next attempt. The verified archive stays for that one.
  auto placed = unpack_into(ctx, archive, extracted, wine);
  remove_quietly(extracted);
  TRY(placed);
  remove_quietly(archive);
  return {};
}

}  // namespace

Result<void> wine_step(const Context& ctx) {
  const fs::path wine = TRY(wine_dir());
  if (read_marker(wine / ".taleno-version") == ctx.config.wine_version && path_exists(wine / "bin/wine")) return {};
  return install_wine(ctx, wine);
}

}  // namespace taleno::prepare
