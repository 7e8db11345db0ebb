// The override file "taleno-launcher.toml" of the client folder: selected
// configuration values replaced without a new build. All or nothing: a file
// that cannot be read or does not fit the schema is ignored as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/error.hpp"

namespace taleno {

// Every key optional: an absent key leaves its field unchanged.
struct ProgramOverride {
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> arguments;
  std::optional<bool> exit_on_success;
};

struct MacOverride {
  std::optional<std::string> cliente_url;
  std::optional<std::string> graficos;
  std::optional<std::string> escritorio_virtual;  // "" means no virtual desktop
  std::optional<bool> x87;
  std::optional<std::string> wine_debug;
  // Sorted by key bytes when read.
  std::optional<std::vector<std::pair<std::string, std::string>>> entorno;
};

struct Override {
  std::optional<std::string> site_url;
  std::optional<std::string> plist_url;
  std::optional<std::string> patch_url;
  std::optional<std::string> default_grf_name;
  std::optional<bool> in_place;
  std::optional<bool> check_integrity;
  std::optional<bool> create_grf;
  std::optional<std::uint32_t> grf_version;
  std::optional<ProgramOverride> play;
  std::optional<ProgramOverride> setup;
  std::optional<MacOverride> mac;
};

inline constexpr std::string_view kOverrideFileName = "taleno-launcher.toml";
// Far beyond any real override file; a longer one is refused unread.
inline constexpr std::size_t kOverrideMaxBytes = 1024 * 1024;

// Parses the text of an override file. The error's message is the reader's
// text: "TOML parse error at line L, column C" with the offending line, or a
// schema message followed by "in `key.path`".
Result<Override> parse_override(std::string_view text);

// Reads and parses "taleno-launcher.toml" of `client_dir`. Nothing when the
// file is absent (silently) or unusable (one warn record).
std::optional<Override> read_override(const std::filesystem::path& client_dir);

// Lets each present key replace its field.
void apply_override(Override ov, LauncherConfig& config);

// Lets each present field of `ov` replace the matching field of `target`.
void merge_program_override(ProgramOverride ov, ProgramConfig& target);

}  // namespace taleno
