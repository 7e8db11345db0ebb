// Step 3 of the preparation: DXVK's d3d9.dll, and on Apple silicon the
// x87sidecar, each fetched only when the copy on disk is not the expected one.
#include <sys/stat.h>

#include <cerrno>

#include "cache/support_dirs.hpp"
#include "mac/files.hpp"
#include "mac/prepare_steps.hpp"
#include "mac/verified.hpp"

namespace fs = std::filesystem;

namespace taleno::prepare {

Result<void> tools_step(const Context& ctx) {
  const fs::path tools = TRY(tools_dir());
  TRY(create_dirs(tools));
  // Fetched whatever `graficos` says, so switching it needs no new download.
  TRY(download_verified(ctx.http, ctx.config.d3d9_url, ctx.config.d3d9_sha256, tools / "d3d9.dll", ctx.app,
                        ctx.options.timings));
  if (!ctx.apple_silicon) return {};
  const fs::path sidecar = tools / "x87sidecar";
  TRY(download_verified(ctx.http, ctx.config.x87sidecar_url, ctx.config.x87sidecar_sha256, sidecar, ctx.app,
                        ctx.options.timings));
  if (::chmod(sidecar.c_str(), 0755) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace taleno::prepare
