// Fuzz target: open_archive on any bytes, then the allocator built from what opened.
#include "fuzz_input_file.hpp"
#include "vask/dyn_alloc.hpp"
#include "vask/grf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = vask::open_archive(vask::fuzz::input_path(data, size));
  if (!archive) return 0;
  auto alloc = vask::dyn_alloc_from_archive(*archive);
  for (const auto& [name, entry] : archive->entries) {
    if (name != entry.name) std::abort();
    (void)vask::read_stored_bytes(*archive, entry);
  }
  if (alloc) (void)alloc->allocate(1);
  return 0;
}
