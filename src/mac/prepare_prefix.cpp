// Step 4 of the preparation: a Wine prefix that Wine has initialised, with
// the registry recipe applied once.
#include <fmt/format.h>

#include "cache/path_text.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "mac/command.hpp"
#include "mac/files.hpp"
#include "mac/prepare.hpp"
#include "mac/prepare_steps.hpp"
#include "mac/receta.hpp"
#include "mac/wine_command.hpp"

namespace fs = std::filesystem;

namespace taleno::prepare {

namespace {

Result<void> create_prefix(const Context& ctx, const fs::path& prefix) {
  announce(ctx, PreparingStep::Prefijo);
  LOG_INFO(kLogTarget, "Creando el prefijo de Wine en {}", path_text(prefix));
  TRY(create_dirs(prefix));
  // Left over from an interrupted wineboot, it would make Wine skip the set-up.
  remove_quietly(prefix / ".update-timestamp");
  Command boot = TRY(wine_command(ctx.config, {"wineboot", "--init"}, ctx.options.programs));
  TRY(run_command(boot, "crear el prefijo de Wine"));
  wait_for_wineserver();
  if (!prefix_ready(prefix))
    return std::unexpected(Error(fmt::format("Wine no termino de crear el prefijo en {}", path_text(prefix))));
  return {};
}

Result<void> apply_receta(const Context& ctx, const fs::path& prefix) {
  announce(ctx, PreparingStep::Prefijo);
  for (const RecetaValue& value : receta(ctx.config.play.path)) {
    Command reg = TRY(wine_command(ctx.config, reg_add_args(value), ctx.options.programs));
    TRY(run_command(reg, "ajustar el registro de Wine"));
  }
  // The registry reaches the prefix's files only once the server has ended.
  wait_for_wineserver();
  return write_text_file(prefix / ".taleno-receta", "1");
}

}  // namespace

Result<void> prefix_step(const Context& ctx) {
  const fs::path prefix = TRY(prefix_dir());
  if (!prefix_ready(prefix)) TRY(create_prefix(ctx, prefix));
  if (read_marker(prefix / ".taleno-receta") == "1") return {};
  return apply_receta(ctx, prefix);
}

}  // namespace taleno::prepare
