/*
 * Turns recorded status events into JSON and into short tokens that tests compare as lists. parse
 * and at() throw on a payload that is not JSON or an event that lacks a field.
 */
#include "support/mac_events.hpp"

namespace taleno::testing {

std::vector<nlohmann::json> statuses(const RecordingApp& app) {
  std::vector<nlohmann::json> out;
  for (const auto& payload : app.payloads("patcher://status")) out.push_back(nlohmann::json::parse(payload));
  return out;
}

std::vector<std::string> status_tokens(const RecordingApp& app) {
  std::vector<std::string> tokens;
  for (const auto& s : statuses(app)) {
    std::string kind = s.at("kind").get<std::string>();
    std::string token = kind;
    if (kind == "preparing") token += ":" + s.at("step").get<std::string>();
    if (kind == "preparing" || kind == "downloading") {
      // Any nonzero received, expected or bytesPerSec adds the star; an event with all three at 0
      // stays unstarred.
      if (s.at("received").get<std::uint64_t>() || s.at("expected").get<std::uint64_t>() ||
          s.at("bytesPerSec").get<std::uint64_t>())
        token += "*";
    }
    // Only starred repeats collapse: downloading* followed by downloading* reads as one, while two
    // equal unstarred tokens both stay, as "preparing:prefijo" does in the full list.
    if (token.ends_with("*") && !tokens.empty() && tokens.back() == token) continue;
    tokens.push_back(token);
  }
  return tokens;
}

const std::vector<std::string>& full_preparation_tokens() {
  static const std::vector<std::string> tokens = {
      "preparing:rosetta", "preparing:wine*",   "preparing:wine",    "preparing:herramientas*",
      "preparing:prefijo", "preparing:prefijo", "preparing:cliente*", "preparing:descomprimiendo",
  };
  return tokens;
}

}  // namespace taleno::testing
