// Fuzz target: the archive list "DATA.INI".
#include "fuzz_text.hpp"
#include "migracion/conversion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)taleno::data_ini_names(taleno::fuzz::text(data, size));
  return 0;
}
