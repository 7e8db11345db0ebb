// Fuzz target: the minisign key and signature parsers, and the check of a
// signature over data. The first byte picks the reader; for the check, the
// rest is split at the first NUL into the signature, then the key, and the
// data is the key's text.
#include <algorithm>
#include <span>

#include "fuzz_text.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest = taleno::fuzz::text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: (void)taleno::updater::parse_public_key(rest); break;
    case 1: (void)taleno::updater::parse_signature(rest); break;
    default: {
      auto cut = std::min(rest.find('\0'), rest.size());
      std::string_view signature = rest.substr(0, cut), key = rest.substr(std::min(cut + 1, rest.size()));
      auto bytes = std::as_bytes(std::span(key.data(), key.size()));
      std::span<const std::uint8_t> signed_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      (void)taleno::updater::verify_update_signature(signed_data, signature, key);
    }
  }
  return 0;
}
