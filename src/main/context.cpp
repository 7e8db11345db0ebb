#include "main/context.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>

#include "deploy/settings.hpp"

namespace taleno {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

std::string with_script_digest(const std::string& csp, const std::string& digest) {
  if (digest.empty()) return csp;
  const std::string key = "script-src";
  std::size_t at = csp.find(key);
  if (at == std::string::npos) return csp + "; script-src 'self' " + digest;
  std::size_t end = csp.find(';', at);
  if (end == std::string::npos) end = csp.size();
  std::string out = csp;
  out.insert(end, " " + digest);
  return out;
}

}  // namespace

std::string SecurityPolicy::header() const { return with_script_digest(csp, script_digest); }

tray::Image default_window_icon() {
  // A gold ring with a dark-red centre on a transparent ground.
  tray::Image img;
  img.width = 32;
  img.height = 32;
  img.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x - 15.5, dy = y - 15.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &img.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
      if (r <= 15.5 && r > 11.0) {
        p[0] = 212, p[1] = 164, p[2] = 60, p[3] = 255;
      } else if (r <= 11.0) {
        p[0] = 122, p[1] = 22, p[2] = 28, p[3] = 255;
        // A "T": bar and stem.
        if ((y >= 9 && y <= 11 && x >= 9 && x <= 22) || (x >= 14 && x <= 17 && y >= 9 && y <= 23)) {
          p[0] = 240, p[1] = 220, p[2] = 170;
        }
      } else {
        p[0] = p[1] = p[2] = p[3] = 0;
      }
    }
  }
  return img;
}

AppContext build_app_context() {
  const deploy::Settings& deploy = deploy::settings();
  AppContext ctx;
  ctx.product = ProductData{
      .product_name = "Taleno Launcher",
      .main_binary_name = "Taleno-Launcher",
      .version = std::string(deploy.version),
      .identifier = std::string(deploy.bundle_identifier),
      .package_name = "taleno-launcher",
      .description = "Actualizador y launcher de TalenoRO",
      .authors = "",
  };
  ctx.windows.push_back(WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "Taleno RO",
      .width = 1050.0,
      .height = 690.0,
      .center = true,
      .resizable = false,
      .decorations = false,
      .shadow = false,
  });
  ctx.ipc_origin = kIpcOrigin;
  ctx.policy.csp = std::string(
                       "default-src 'self'; img-src 'self' asset: data:; media-src 'self' asset:; "
                       "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc:") +
                   " " + ctx.ipc_origin;
  ctx.policy.script_digest = std::string(assets::script_digest());
  ctx.assets = assets::entries();
  ctx.grants = main_window_grants();
  ctx.plugins = nlohmann::json::object();
  ctx.plugins["updater"] = {
      {"endpoints", {std::string(deploy.update_endpoint_site), std::string(deploy.update_endpoint_release)}},
      {"pubkey", std::string(deploy.update_pubkey)},
      {"windows", {{"installMode", "quiet"}}},
  };
  ctx.default_window_icon = default_window_icon();
  ctx.build = BuildSettings{
      .frontend_dist = "../dist",
      .dev_url = "http://localhost:5173",
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "icons/icon.ico"},
      .minimum_macos_version = "10.13",
  };
  return ctx;
}

namespace {

struct ContextJob {
  AppContext context;
  bool failed = false;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_app_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    job->failed = true;
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

AppContext run_build_app_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_error_text(rc).c_str());
    std::abort();
  }
  pthread_setname_np(thread, "contexto");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("el contexto generado de la aplicacion fallo al crearse\n", stderr);
    std::exit(101);
  }
  return std::move(job.context);
}

}  // namespace taleno
