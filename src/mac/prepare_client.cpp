// Step 5 of the preparation: the game client, downloaded as one ZIP archive
// and unpacked into the client folder when its program is missing there.
#include <fmt/format.h>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "mac/archive_content.hpp"
#include "mac/command.hpp"
#include "mac/files.hpp"
#include "mac/prepare.hpp"
#include "mac/prepare_steps.hpp"

namespace fs = std::filesystem;

namespace taleno::prepare {

namespace {

Result<void> unpack(const Context& ctx, const fs::path& archive, const fs::path& extracted) {
  remove_quietly(extracted);  // the unpacker creates it
  Command ditto(ctx.options.programs.ditto);
  ditto.args({"-x", "-k", archive.string(), extracted.string()});
  auto by_ditto = run_command(ditto, "descomprimir el cliente con ditto");
  if (by_ditto) return {};
  LOG_WARN(kLogTarget, "{}; se intenta con unzip", by_ditto.error().chain());
  remove_quietly(extracted);
  Command unzip(ctx.options.programs.unzip);
  unzip.args({"-q", "-o", archive.string(), "-d", extracted.string()});
  return run_command(unzip, "descomprimir el cliente (revisa que queden unos 12 GB libres en el disco)");
}

// Moves every entry of `from` into `client` unless the client already has
// that name (the launcher's own files there, such as the override file, stay).
Result<void> move_into(const fs::path& from, const fs::path& client) {
  TRY(create_dirs(client));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error(ec));
    const fs::path target = client / it->path().filename();
    if (path_exists(target)) continue;
    std::error_code moved;
    fs::rename(it->path(), target, moved);
    if (moved)
      return std::unexpected(Error(fmt::format("No se pudo mover {}", path_text(target))).caused_by(os_error(moved)));
  }
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// Unpacks the client's archive into `extracted`, once its declared size is
// known to fit, and moves what it holds into the client folder.
Result<void> unpack_into(const Context& ctx, const fs::path& archive, const fs::path& extracted,
                         const fs::path& client) {
  remove_quietly(extracted);  // what an older attempt left is no room taken
  TRY(require_room_for(archive, extracted.parent_path()));
  TRY(unpack(ctx, archive, extracted));
  auto root = find_dir_containing(extracted, ctx.config.play.path);
  if (!root) return std::unexpected(Error(fmt::format("El ZIP del cliente no trae {}", ctx.config.play.path)));
  return move_into(*root, client);
}

}  // namespace

Result<void> client_step(const Context& ctx) {
  const fs::path client = TRY(client_dir());
  const std::string& play = ctx.config.play.path;
  if (path_exists(client / play)) return {};
  LOG_INFO(kLogTarget, "No hay cliente en {}; se descarga", path_text(client));

  const fs::path downloads = TRY(downloads_dir());
  TRY(create_dirs(downloads));
  const fs::path archive = downloads / "cliente.zip";
  TRY(download_resumable(ctx.http, ctx.config.cliente_url, archive, progress_of(ctx, PreparingStep::Cliente),
                         ctx.options.timings));
  announce(ctx, PreparingStep::Descomprimiendo);

  const fs::path extracted = downloads / "cliente-extraido";
  // Whatever ends the unpacking, its folder goes: a failure must not leave
  // the disk full until the next attempt. The archive stays for that one.
  auto placed = unpack_into(ctx, archive, extracted, client);
  remove_quietly(extracted);
  TRY(placed);
  remove_quietly(archive);
  LOG_INFO(kLogTarget, "Cliente instalado en {}", path_text(client));
  return {};
}

}  // namespace taleno::prepare
