/*
 * Turns a PatcherStatus variant into a JSON object tagged by "kind", with camelCase fields for the
 * alternatives that carry data, and sends it to the interface. status_json serializes through
 * to_json, and emit_status sends that text under kStatusEvent. emit_status returns nothing, so a
 * failed send is only logged.
 */
#include "patcher/status.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace taleno {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const PatcherStatus& s) {
  using namespace status;
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        // ordered_json keeps insertion order, so "kind" is always the first key of the text.
        Json j;
        if constexpr (std::is_same_v<T, Checking>) {
          j["kind"] = "checking";
        } else if constexpr (std::is_same_v<T, UpToDate>) {
          j["kind"] = "upToDate";
        } else if constexpr (std::is_same_v<T, Downloading>) {
          j["kind"] = "downloading";
          j["done"] = v.done;
          j["total"] = v.total;
          j["received"] = v.received;
          j["expected"] = v.expected;
          j["bytesPerSec"] = v.bytes_per_sec;
        } else if constexpr (std::is_same_v<T, Installing>) {
          j["kind"] = "installing";
          j["done"] = v.done;
          j["total"] = v.total;
        } else if constexpr (std::is_same_v<T, Converting>) {
          j["kind"] = "converting";
          j["file"] = v.file;
          j["done"] = v.done;
          j["total"] = v.total;
        } else if constexpr (std::is_same_v<T, PatchApplied>) {
          j["kind"] = "patchApplied";
          j["file"] = v.file;
        } else if constexpr (std::is_same_v<T, Preparing>) {
          j["kind"] = "preparing";
          // The step goes out as its lowercase name from preparing_step_name, not as the enum's
          // number.
          j["step"] = preparing_step_name(v.step);
          j["received"] = v.received;
          j["expected"] = v.expected;
          j["bytesPerSec"] = v.bytes_per_sec;
        } else {
          // Any alternative not matched above must be Failed; an alternative added to
          // PatcherStatus stops the build here until it gets its own branch.
          static_assert(std::is_same_v<T, Failed>);
          j["kind"] = "failed";
          j["message"] = v.message;
        }
        return j;
      },
      s);
}

}  // namespace

std::string_view preparing_step_name(PreparingStep step) {
  switch (step) {
    case PreparingStep::Rosetta: return "rosetta";
    case PreparingStep::Wine: return "wine";
    case PreparingStep::Herramientas: return "herramientas";
    case PreparingStep::Prefijo: return "prefijo";
    case PreparingStep::Cliente: return "cliente";
    case PreparingStep::Descomprimiendo: return "descomprimiendo";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; it
  // is reported as the first step.
  return "rosetta";
}

std::string status_json(const PatcherStatus& status) {
  // Texts that are not valid UTF-8 get replacement characters instead of
  // making the writer fail.
  return to_json(status).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_status(AppHandle& app, PatcherStatus status) {
  // The shell checks the event name and delivers to every web view, then to
  // native listeners; whatever fails there is only reported here.
  if (auto sent = app.emit(kStatusEvent, status_json(status)); !sent)
    LOG_WARN("taleno_launcher::patcher", "No se pudo enviar el estado a la interfaz: {}", sent.error().chain());
}

}  // namespace taleno
