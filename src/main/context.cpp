/*
 * Assembles the context the shell needs at start-up from compiled-in constants and the deploy
 * settings, and builds it on a dedicated thread with a fixed 8 MiB stack. The security policy
 * stores the script digest separately and merges it into the policy only when header() is called.
 * run_build_app_context is the start-up entry point; build_app_context does the actual work on
 * that thread.
 */
#include "main/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>

#include "deploy/settings.hpp"

namespace taleno {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// Appends the digest to the end of the script-src directive, or adds a new script-src directive
// when there is none. Example: "default-src 'self'; script-src 'self'" with "'sha256-a'" gives
// "...script-src 'self' 'sha256-a'". An empty digest leaves the policy unchanged.
std::string with_script_digest(const std::string& csp, const std::string& digest) {
  if (digest.empty()) return csp;
  const std::string key = "script-src";
  std::size_t at = csp.find(key);
  if (at == std::string::npos) return csp + "; script-src 'self' " + digest;
  // The directive ends at the next ';' or, when it is the last one, at the end of the text.
  std::size_t end = csp.find(';', at);
  if (end == std::string::npos) end = csp.size();
  std::string out = csp;
  out.insert(end, " " + digest);
  return out;
}

}  // namespace

std::string SecurityPolicy::header() const { return with_script_digest(csp, script_digest); }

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
  // The IPC origin is appended last, so it lands inside connect-src, which is the final directive
  // of this text.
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

// Catches every exception so none crosses the thread boundary; a failure is reported only through
// job->failed.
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

// The job lives on this thread's stack and is read only after pthread_join, which orders the
// worker's writes before the reads here.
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
    // Exit code 101 marks a context build that threw.
    std::exit(101);
  }
  return std::move(job.context);
}

}  // namespace taleno
