// Reading the "patcher://status" events a RecordingApp received, in the
// shorthand the runtime and run tests compare against.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/recording_app.hpp"

namespace taleno::testing {

// The payloads of "patcher://status", parsed.
std::vector<nlohmann::json> statuses(const RecordingApp& app);

// One token per event: the kind, and for "preparing" its step
// ("preparing:wine"); a "preparing" or "downloading" event with download
// figures gets a "*" after it. Consecutive equal starred tokens collapse
// into one, so a download's many progress events read as one.
std::vector<std::string> status_tokens(const RecordingApp& app);

// The tokens of a whole preparation on an Apple-silicon Mac without Rosetta,
// with nothing in place yet.
const std::vector<std::string>& full_preparation_tokens();

}  // namespace taleno::testing
