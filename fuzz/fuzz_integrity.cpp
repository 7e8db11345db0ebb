// Fuzz target: a patch's integrity list "data.integrity".
#include "fuzz_text.hpp"
#include "patcher/integrity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)taleno::parse_integrity_table(taleno::fuzz::text(data, size));
  return 0;
}
