#include "grf/libdeflate_whole.hpp"

#include <libdeflate.h>

#include <cstdlib>

namespace vask::libdeflate {
namespace {

// File tables pack at about 13 to 1; an announced size far beyond that is
// more likely a wrong header than a table, and is not allocated up front.
constexpr std::uint64_t kMaxRatio = 64;

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
};

}  // namespace

std::optional<Inflated> inflate_whole(std::span<const std::uint8_t> packed, std::uint64_t announced) {
  if (announced == 0 || packed.empty() || announced > packed.size() * kMaxRatio) return std::nullopt;
  Decompressor decompressor;
  if (decompressor.d == nullptr) return std::nullopt;
  Inflated out;
  out.bytes.reset(static_cast<char*>(std::malloc(announced)));
  if (!out.bytes) return std::nullopt;
  // The stream may end before the packed bytes do, as zlib allows; it must
  // end within the announced size and pass its Adler-32.
  const libdeflate_result rc = libdeflate_zlib_decompress(decompressor.d, packed.data(), packed.size(),
                                                          out.bytes.get(), announced, &out.size);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  return out;
}

bool inflate_exact(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out) {
  Decompressor decompressor;
  if (decompressor.d == nullptr) return false;
  std::size_t got = 0;
  const libdeflate_result rc =
      libdeflate_zlib_decompress(decompressor.d, packed.data(), packed.size(), out.data(), out.size(), &got);
  return rc == LIBDEFLATE_SUCCESS && got == out.size();
}

}  // namespace vask::libdeflate
