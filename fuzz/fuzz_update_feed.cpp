// Fuzz target: the update feed's manifest, and the package picked from it.
#include "fuzz_text.hpp"
#include "updater/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = taleno::updater::parse_manifest(taleno::fuzz::text(data, size));
  if (manifest) (void)manifest->package_for(taleno::updater::build_target());
  return 0;
}
