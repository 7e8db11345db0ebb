#include "cache/client_dir.hpp"
#include "config/launcher_config.hpp"
#include "config/override.hpp"

namespace taleno {

LauncherConfig load_config() {
  LauncherConfig config = embedded_config();
  // Without a client folder (HOME unset, or it cannot be created) the
  // embedded values stand, silently.
  auto dir = client_dir();
  if (!dir) return config;
  if (auto ov = read_override(*dir)) apply_override(std::move(*ov), config);
  return config;
}

}  // namespace taleno
