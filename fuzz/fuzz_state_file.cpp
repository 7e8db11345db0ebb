// Fuzz target: the state file's reader.
#include <cstdlib>
#include <string>

#include "cache/state_file.hpp"
#include "fuzz_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cache = taleno::parse_cache(taleno::fuzz::text(data, size));
  if (!cache) return 0;
  // What the launcher writes for an accepted index reads back as that index.
  auto again = taleno::parse_cache("{\"last_patch_index\":" + std::to_string(cache->last_patch_index) + "}");
  if (!again || again->last_patch_index != cache->last_patch_index) std::abort();
  return 0;
}
