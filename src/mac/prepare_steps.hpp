// The steps of prepare_mac, one file each; shared by prepare.cpp only.
#pragma once

#include "config/launcher_config.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "descarga/download.hpp"
#include "http/client.hpp"
#include "mac/run_options.hpp"
#include "patcher/status.hpp"

namespace taleno::prepare {

inline constexpr const char* kLogTarget = "taleno_launcher::mac";

// What every step works with during one preparation.
struct Context {
  const LauncherConfig& config;
  AppHandle& app;
  const RunOptions& options;
  const http::Client& http;
  bool apple_silicon = false;
};

// A "preparing" status with no download figures.
void announce(const Context& ctx, PreparingStep step);
// A download callback that reports as "preparing" with `step`.
DownloadCallback progress_of(const Context& ctx, PreparingStep step);

Result<void> rosetta_step(const Context& ctx);
Result<void> wine_step(const Context& ctx);
Result<void> tools_step(const Context& ctx);
Result<void> prefix_step(const Context& ctx);
Result<void> client_step(const Context& ctx);

}  // namespace taleno::prepare
