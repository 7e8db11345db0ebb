// The hash a table's names are indexed by, inline for the reader's loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vask::name_hash {

__extension__ typedef unsigned __int128 Wide;

// Both halves of the 128-bit product folded together: one multiply mixes
// every bit of its operands into the result.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::uint64_t kMul0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kMul1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t kMul2 = 0x8ebc6af09c88c6e3ULL;
constexpr std::uint64_t kMul3 = 0x589965cc75374cc3ULL;

// Game paths are tens of bytes. Up to 16 bytes: one multiply of the bytes
// read in at most two loads that may overlap, then one to finish. Longer:
// every 16-byte block is multiplied on its own (in three lanes, so the
// multiplies of one name run side by side rather than one after another),
// the last block read from the end, overlapping what came before it, and
// the lanes are folded together by one last multiply.
inline std::uint32_t hash_stored_bytes(std::span<const std::uint8_t> stored) {
  const char* p = reinterpret_cast<const char*>(stored.data());
  const std::size_t n = stored.size();
  const std::uint64_t seed = kMul0 ^ (n * kMul1);
  std::uint64_t h;
  if (n <= 16) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      a = lo;
      b = hi;
    } else if (n > 0) {
      a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    h = fold_multiply(a ^ kMul1, b ^ seed);
    h = fold_multiply(h ^ kMul2, kMul0);
  } else {
    const char* const end = p + n;
    std::uint64_t s0 = seed;
    std::uint64_t s1 = seed ^ kMul3;
    while (end - p > 48) {
      s0 = fold_multiply(load64(p) ^ kMul1, load64(p + 8) ^ s0);
      s1 = fold_multiply(load64(p + 16) ^ kMul2, load64(p + 24) ^ s1);
      p += 32;
    }
    // 17 to 48 bytes left: the block at p, the next one when more than 32
    // are left, and the last 16, which together hold every byte left.
    if (end - p > 32) s1 = fold_multiply(load64(p + 16) ^ kMul2, load64(p + 24) ^ s1);
    s0 = fold_multiply(load64(p) ^ kMul1, load64(p + 8) ^ s0);
    const std::uint64_t s2 = fold_multiply(load64(end - 16) ^ kMul3, load64(end - 8) ^ seed);
    h = fold_multiply(s0 ^ s2 ^ kMul2, s1 ^ kMul0);
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace vask::name_hash
