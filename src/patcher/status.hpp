// "patcher://status": everything the player sees of a patch run, one JSON
// object tagged by "kind". Delivery is best effort: a failure is one warn
// record and never stops the work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_handle.hpp"

namespace taleno {

inline constexpr std::string_view kStatusEvent = "patcher://status";

// The step of a "preparing" status, in order.
enum class PreparingStep { Rosetta, Wine, Herramientas, Prefijo, Cliente, Descomprimiendo };

// "rosetta", "wine", "herramientas", "prefijo", "cliente", "descomprimiendo".
std::string_view preparing_step_name(PreparingStep step);

namespace status {
struct Checking {};
struct UpToDate {};
struct Downloading {
  std::uint64_t done = 0, total = 0, received = 0, expected = 0, bytes_per_sec = 0;
};
struct Installing {
  std::uint64_t done = 0, total = 0;
};
struct Converting {
  std::string file;
  std::uint64_t done = 0, total = 0;
};
struct PatchApplied {
  std::string file;
};
struct Preparing {
  PreparingStep step = PreparingStep::Rosetta;
  std::uint64_t received = 0, expected = 0, bytes_per_sec = 0;
};
struct Failed {
  std::string message;
};
}  // namespace status

using PatcherStatus = std::variant<status::Checking, status::UpToDate, status::Downloading, status::Installing,
                                   status::Converting, status::PatchApplied, status::Preparing, status::Failed>;

// The compact JSON of a status: "kind" first, then its members in order,
// e.g. {"kind":"installing","done":0,"total":1}.
std::string status_json(const PatcherStatus& status);

// Sends the status as "patcher://status". Never fails.
void emit_status(AppHandle& app, PatcherStatus status);

// What the conversion calls before each archive: a "converting" event.
inline auto converting_events(AppHandle& app) {
  return [&app](const std::string& file, std::uint64_t done, std::uint64_t total) {
    emit_status(app, status::Converting{file, done, total});
  };
}

}  // namespace taleno
