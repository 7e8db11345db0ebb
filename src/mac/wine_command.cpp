/*
 * Builds the Command that runs a program under the downloaded Wine runtime, refusing when bin/wine
 * is missing. It sets the prefix, loader, server, library and search paths and the DLL overrides,
 * adds the configuration's own variables, and may point Wine at the x87sidecar. Output and errors
 * go to the Wine log after a header line. Building may probe the system for the sidecar but starts
 * no Wine process; the caller runs the returned command.
 */
#include "mac/wine_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>

#include "cache/path_text.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "mac/files.hpp"
#include "mac/apple_silicon.hpp"
#include "mac/text.hpp"

namespace fs = std::filesystem;

namespace taleno {

namespace {

constexpr const char* kLogTarget = "taleno_launcher::mac";

// An inherited variable as UTF-8 text; unset or not valid UTF-8 gives nothing.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset, so PATH then falls back to its default list.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The downloaded x87sidecar, when it may be given to Wine: only on macOS 26
// and later, and only when its own probe accepts this Mac's Rosetta.
std::optional<fs::path> accepted_sidecar(const SystemPrograms& programs) {
  // A sw_vers that cannot run, as on a host without it, means no sidecar.
  auto sw_vers = Command(programs.sw_vers).arg("-productVersion").output();
  if (!sw_vers) return std::nullopt;
  if (major_version(lossy_utf8(sw_vers->out)) < 26) return std::nullopt;
  auto tools = tools_dir();
  if (!tools) return std::nullopt;
  fs::path sidecar = *tools / "x87sidecar";
  Command probe(sidecar);
  probe.arg("--probe").std_out(Stdio::null()).std_err(Stdio::null());
  auto status = probe.status();
  if (!status) return std::nullopt;  // never downloaded: no sidecar, nothing to say
  if (status->success()) return sidecar;
  LOG_WARN(kLogTarget, "x87sidecar no reconoce la Rosetta de este Mac; se juega sin el");
  return std::nullopt;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A partial write continues from where it stopped.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens the log for the command: emptied when it is past the limit, appended
// to otherwise (also when its size cannot be read).
Result<Fd> open_wine_log(const fs::path& log) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  struct stat st;
  // A log exactly at the limit is kept and appended to; only a larger one is emptied.
  if (::stat(log.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kWineLogLimit) flags |= O_TRUNC;
  int fd = ::open(log.c_str(), flags, 0666);
  if (fd < 0)
    return std::unexpected(Error(fmt::format("No se pudo abrir {}", path_text(log))).caused_by(os_error(errno)));
  return Fd(fd);
}

}  // namespace

std::string wine_log_header(std::uint64_t epoch_seconds, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  // Example: 1000 seconds with args wineboot --init give a blank line, then "===== 1000 · wineboot
  // --init =====".
  return fmt::format("\n===== {} \u00b7 {} =====\n", epoch_seconds, joined);
}

Result<Command> wine_command(const LauncherConfig& config, const std::vector<std::string>& args,
                             const SystemPrograms& programs) {
  const fs::path wine = TRY(wine_dir());
  if (!path_exists(wine / "bin/wine"))
    return std::unexpected(Error("falta Wine; espera a que el launcher termine de prepararse, o pulsa Reparar"));

  Command cmd(wine / "bin/wine");
  cmd.args(args);
  // Inherited sidecar variables are dropped, so only a sidecar accepted below reaches Wine.
  cmd.env_remove("X87_SIDECAR_PATH").env_remove("ROSETTA_X87_PATH");

  const fs::path prefix = TRY(prefix_dir());

  std::optional<fs::path> sidecar;
  // With x87 off, or when is_apple_silicon is false, no sidecar is probed or given.
  if (config.x87 && is_apple_silicon(programs)) sidecar = accepted_sidecar(programs);

  const bool integrado = config.graficos == "integrado";
  std::string dyld = path_text(wine / "lib/external");
  // The runtime's external libraries come first; a non-empty inherited DYLD_LIBRARY_PATH follows
  // after a colon.
  if (auto inherited = env_text("DYLD_LIBRARY_PATH"); inherited && !inherited->empty()) dyld += ":" + *inherited;
  std::string path = path_text(wine / "bin") + ":" + env_text("PATH").value_or("/usr/bin:/bin:/usr/sbin:/sbin");

  cmd.env("WINEPREFIX", path_text(prefix));
  cmd.env("WINELOADER", path_text(wine / "bin/wine"));
  cmd.env("WINESERVER", path_text(wine / "bin/wineserver"));
  cmd.env("WINEDEBUG", config.wine_debug);
  cmd.env("DYLD_LIBRARY_PATH", dyld);
  cmd.env("PATH", path);
  if (sidecar) cmd.env("X87_SIDECAR_PATH", path_text(*sidecar));
  // With graficos "integrado" Wine's builtin d3d9 is used; otherwise the native DLL is tried
  // first, then the builtin.
  cmd.env("WINEDLLOVERRIDES",
          fmt::format("d3d9={};{}", integrado ? "b" : "n,b", "ddraw=b;d3dimm=b;mscoree=d;mshtml=d;winemenubuilder.exe=d"));
  if (!integrado) {
    cmd.env("DXVK_ASYNC", "1");
    cmd.env("MVK_CONFIG_SYNCHRONOUS_QUEUE_SUBMITS", "1");
  }
  // Set last, after every variable above, including those of the same name.
  for (const auto& [name, value] : config.entorno) cmd.env(name, value);

  cmd.std_in(Stdio::null());

  const fs::path log = TRY(wine_log_path());
  Fd log_fd = TRY(open_wine_log(log));
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock before the epoch is written as 0.
  std::uint64_t secs = since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
  TRY(write_all(log_fd.get(), wine_log_header(secs, args)));
  // Standard output and error each take ownership of a descriptor, so the log is duplicated; both
  // share one open file and its append mode.
  int dup = ::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(os_error(errno));
  cmd.std_out(Stdio::descriptor(Fd(dup)));
  cmd.std_err(Stdio::descriptor(std::move(log_fd)));
  return cmd;
}

}  // namespace taleno
