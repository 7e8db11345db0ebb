// Fuzz target: open_thor on any bytes, then every entry read and inflated.
#include "fuzz_input_file.hpp"
#include "vask/thor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto thor = vask::open_thor(vask::fuzz::input_path(data, size));
  if (!thor) return 0;
  for (const auto& [name, entry] : thor->entries) {
    auto content = vask::read_thor_entry(*thor, name);
    if (content && static_cast<std::int64_t>(content->size()) != entry.real_size && entry.compressed_size != 0)
      std::abort();
  }
  return 0;
}
