/*
 * Starts a game program under Wine. It checks that the executable exists and installs DXVK's
 * d3d9.dll into the prefix unless built-in graphics were chosen. It then builds the Wine
 * arguments, optionally inside a virtual desktop, and starts the child detached in the client
 * folder.
 */
#include "mac/play.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "mac/files.hpp"
#include "mac/wine_command.hpp"

namespace fs = std::filesystem;

namespace taleno {

namespace {

// Reads a file as raw bytes; nothing when it cannot be opened or the read fails badly.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// Copies the tools folder's d3d9.dll over the prefix's unless both already
// hold the same bytes.
Result<void> install_dxvk() {
  const fs::path source = TRY(tools_dir()) / "d3d9.dll";
  const fs::path target = TRY(prefix_dir()) / "drive_c/windows/syswow64/d3d9.dll";
  if (!path_exists(source))
    return std::unexpected(Error("falta d3d9.dll de DXVK; pulsa Reparar para que el launcher lo baje"));
  // The whole contents are compared; a missing target reads as nothing, so it differs from a
  // readable source and is copied.
  if (read_whole(source) == read_whole(target)) return {};
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return std::unexpected(
        Error(fmt::format("No se pudo copiar d3d9.dll a {}", path_text(target))).caused_by(os_error(ec)));
  return {};
}

}  // namespace

std::string windows_path(const fs::path& path) {
  // E.g. /Users/a/Taleno/x.exe becomes Z:\Users\a\Taleno\x.exe.
  std::string text = "Z:" + path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

Result<void> play_mac(const LauncherConfig& config, const ProgramConfig& program, const SystemPrograms& programs) {
  const fs::path client = TRY(client_dir());
  const fs::path exe = client / program.path;
  if (!path_exists(exe))
    return std::unexpected(Error(fmt::format(
        "No encuentro {} en {}. Espera a que el launcher termine de descargar el cliente, o pulsa Reparar.",
        program.path, path_text(client))));

  // "integrado" asks for Wine's own Direct3D: a DXVK copied earlier stays in
  // the prefix, and the Wine command's overrides prefer the built-in one.
  if (config.graficos != "integrado") TRY(install_dxvk());

  std::vector<std::string> args;
  // When a virtual desktop size is set, the program runs inside "explorer
  // /desktop=TalenoRO,<size>", with the size text used as configured.
  if (config.escritorio_virtual) {
    args.push_back("explorer");
    args.push_back("/desktop=TalenoRO," + *config.escritorio_virtual);
  }
  args.push_back(windows_path(exe));
  args.insert(args.end(), program.arguments.begin(), program.arguments.end());

  Command cmd = TRY(wine_command(config, args, programs));
  cmd.current_dir(client);
  auto child = cmd.spawn();
  if (!child) return std::unexpected(Error(fmt::format("No se pudo lanzar {}", program.path)).caused_by(child.error()));
  // Detached: the launcher keeps no handle to the game and never waits for it or watches it.
  child->detach();
  LOG_INFO("taleno_launcher::mac", "Lanzado {} con Wine", program.path);
  return {};
}

}  // namespace taleno
