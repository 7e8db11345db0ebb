// Fuzz target: the override file's text through the TOML reader and the
// schema, and what it accepts applied over the embedded configuration.
#include "config/override.hpp"
#include "fuzz_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto ov = taleno::parse_override(taleno::fuzz::text(data, size));
  if (!ov) return 0;
  taleno::LauncherConfig config = taleno::embedded_config();
  taleno::apply_override(std::move(*ov), config);
  return 0;
}
