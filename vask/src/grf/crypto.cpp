// Version-0x1xx file table (plain records, enciphered names) and its cipher.
#include "grf/crypto.hpp"

#include <array>
#include <cstring>

#include "grf/byte_reader.hpp"
#include "grf/cp1252.hpp"
#include "vask/grf.hpp"

namespace vask::crypto {
namespace {

// The tables of the data encryption standard, bit 1 being the most significant.
constexpr std::array<std::uint8_t, 64> kIp = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
// Undoes kIp; des_round applies it last, after putting the new right half into the high 32 bits.
constexpr std::array<std::uint8_t, 64> kIpInverse = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,  //
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,  //
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,  //
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};
// Widens a 32-bit half to 48 bits for feistel; the bits at the edges of each group of four are
// repeated, so neighbouring 6-bit groups share bits, and bits 32 and 1 wrap around the ends.
constexpr std::array<std::uint8_t, 48> kExpansion = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,  //
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,  //
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
// Reorders the 32 bits the eight S-boxes produce, in the same 1-based, most-significant-first
// numbering.
constexpr std::array<std::uint8_t, 32> kP = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,  //
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};
// Indexed [box][row][column]: feistel takes the row from the outer two bits of each 6-bit group
// and the column from the inner four, and every entry is a 4-bit value.
constexpr std::uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Output bit i (1 = most significant of `out_bits`) is input bit table[i] of `in_bits`.
template <std::size_t N>
std::uint64_t permute(std::uint64_t in, unsigned in_bits, const std::array<std::uint8_t, N>& table) {
  // The output is built most significant bit first, so it holds N bits; position src counts from
  // the top of an in_bits-wide value, hence the shift in_bits - src. With in_bits 32, src 1 takes
  // bit 31 and src 32 takes bit 0.
  std::uint64_t out = 0;
  for (std::uint8_t src : table) out = (out << 1) | ((in >> (in_bits - src)) & 1);
  return out;
}

// Expands the half, replaces each 6-bit group with 4 bits from its S-box, and reorders the 32
// results with kP.
std::uint32_t feistel(std::uint32_t r) {
  std::uint64_t e = permute(r, 32, kExpansion);  // no key is mixed in
  std::uint32_t s = 0;
  for (unsigned box = 0; box < 8; ++box) {
    // Box 0 reads the top group (bits 47 to 42) and box 7 the bottom one, so the S-box outputs are
    // concatenated in box order.
    unsigned group = static_cast<unsigned>(e >> (42 - 6 * box)) & 0x3F;
    // Bit 5 of the group lands in bit 1 of the row and bit 0 in bit 0; for group 33 (binary
    // 100001) the row is 3 and the column is 0.
    unsigned row = ((group >> 4) & 2) | (group & 1);
    unsigned col = (group >> 1) & 0xF;
    s = (s << 4) | kSBoxes[box][row][col];
  }
  return static_cast<std::uint32_t>(permute(s, 32, kP));
}

// Seven pairs, and no byte appears in two of them, so exchange maps each listed byte to its
// partner and back.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> kExchange = {{
    {0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF}, {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE},
}};

}  // namespace

void des_round(std::span<std::uint8_t, 8> block) {
  std::uint64_t v = 0;
  // block[0] becomes the most significant byte.
  for (std::uint8_t b : block) v = (v << 8) | b;
  v = permute(v, 64, kIp);
  auto l = static_cast<std::uint32_t>(v >> 32);
  auto r = static_cast<std::uint32_t>(v);
  std::uint32_t new_l = r;
  // The single round: the right half moves left, and the left half is mixed with f of the right.
  std::uint32_t new_r = l ^ feistel(r);
  // The new right half goes back into the high bits. A second call therefore feeds (l ^ f(r), r)
  // into the round, which yields r and l ^ f(r) ^ f(r) = l, packed back as the original (l, r).
  v = permute((std::uint64_t{new_r} << 32) | new_l, 64, kIpInverse);
  // Stores from block[7] down, mirroring the load so the byte order is kept.
  for (int i = 7; i >= 0; --i, v >>= 8) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

std::uint8_t exchange(std::uint8_t b) {
  // A linear scan; a byte in no pair falls through unchanged.
  for (auto [x, y] : kExchange) {
    if (b == x) return y;
    if (b == y) return x;
  }
  return b;
}

void shuffle(std::span<std::uint8_t, 8> block) {
  // The input is copied first because out's positions read bytes that writing in place would
  // already have overwritten.
  std::array<std::uint8_t, 8> in;
  std::memcpy(in.data(), block.data(), 8);
  const std::array<std::uint8_t, 8> out = {in[3], in[4], in[6], in[0], in[1], in[2], in[5], exchange(in[7])};
  std::memcpy(block.data(), out.data(), 8);
}

// Must follow the same schedule as decipher_name_bytes so that an enciphering caller can undo each
// block in step. Only whole 8-byte blocks are listed; the bytes of a trailing partial block get no
// step.
std::vector<BlockStep> block_steps(std::size_t name_length) {
  std::vector<BlockStep> steps;
  steps.reserve(name_length / 8);
  unsigned counter = 0;
  for (std::size_t k = 0; k < name_length / 8; ++k) {
    // The first 20 blocks and every block whose index is a multiple of 3 get the round; the rest
    // count toward a shuffle. From block 20 the counter rises from 1 to 7 over blocks 20, 22, 23,
    // 25, 26, 28 and 29, so block 31 is the first one shuffled.
    if (k < 20 || k % 3 == 0) {
      steps.push_back(BlockStep::Round);
    } else if (counter == 7) {
      steps.push_back(BlockStep::Shuffle);
      // Reset to 1, not 0, so after the first shuffle one comes on every seventh non-round block:
      // the next is block 41.
      counter = 1;
    } else {
      steps.push_back(BlockStep::None);
      ++counter;
    }
  }
  return steps;
}

std::vector<std::uint8_t> decipher_name_bytes(std::span<const std::uint8_t> stored) {
  std::vector<std::uint8_t> name(stored.begin(), stored.end());
  // Every byte, including those of a trailing partial block, has its halves exchanged first (0x4A
  // becomes 0xA4); the bytes of a partial block get nothing else.
  for (auto& b : name) b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
  unsigned counter = 0;
  // Uses the same branch order and counter as block_steps; changing one without the other breaks
  // enciphering.
  for (std::size_t k = 0; k < name.size() / 8; ++k) {
    std::span<std::uint8_t, 8> block(name.data() + 8 * k, 8);
    if (k < 20 || k % 3 == 0) {
      des_round(block);
    } else if (counter == 7) {
      shuffle(block);
      counter = 1;
    } else {
      ++counter;
    }
  }
  return name;
}

std::string decipher_name(std::span<const std::uint8_t> stored) {
  std::vector<std::uint8_t> name = decipher_name_bytes(stored);
  while (!name.empty() && name.back() == 0) name.pop_back();
  return cp1252::decode(name);
}

}  // namespace vask::crypto

namespace vask {
namespace {

bool has_map_ending(std::string_view name) {
  // The comparison is case-sensitive, so ".GND" does not match.
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail == ".gnd" || tail == ".gat" || tail == ".act" || tail == ".str";
}

std::uint32_t decimal_digits(std::uint32_t v) {
  // Counts divisions until one digit is left: 0 and 9 give 1, 10 gives 2, and 4294967295 gives 10.
  std::uint32_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

}  // namespace

// A negative file_count means no count, and records are read until the table runs out. Each record
// is a u32 giving the length of the 6-byte prefix plus the name, then the enciphered name, then 21
// fixed bytes. Returns nullopt on a malformed record or when no record could be read.
std::optional<GrfEntryMap> parse_table_v1(std::span<const std::uint8_t> table, std::int64_t file_count) {
  GrfEntryMap entries;
  // A zero count returns an empty map without looking at the table.
  if (file_count == 0) return entries;
  const std::uint64_t limit = file_count < 0 ? UINT64_MAX : static_cast<std::uint64_t>(file_count);
  constexpr std::size_t kFixed = 21;  // the fields after the name
  std::size_t pos = 0;
  std::uint64_t read = 0;
  while (read < limit) {
    const std::size_t rest = table.size() - pos;
    // Fewer than four bytes left ends the table quietly; four or five bytes cannot hold a prefix,
    // so the table is malformed.
    if (rest < 4) break;
    if (rest < 6) return std::nullopt;
    ByteReader r(table, pos);
    const std::uint32_t name_end = r.u32();
    // name_end counts from the start of the record and includes the six prefix bytes, of which
    // only the first four are read.
    if (name_end < 6 || name_end > rest) return std::nullopt;
    std::string name = crypto::decipher_name(table.subspan(pos + 6, name_end - 6));
    const std::size_t after = rest - name_end;
    if (after < 4) return std::nullopt;
    // At least four but fewer than 21 bytes after the name end the table without this record, and
    // its deciphered name is dropped.
    if (after < kFixed) break;
    r = ByteReader(table, pos + name_end);
    // The four bytes right after the name are skipped.
    r.skip(4);
    const std::uint32_t a = r.u32();
    const std::uint32_t b = r.u32();
    GrfEntry e;
    e.real_size = r.u32();
    e.flags = r.u8();
    // Widened to 64 bits before kGrfHeaderSize is added, so the sum cannot wrap.
    e.offset = std::uint64_t{r.u32()} + kGrfHeaderSize;
    // For a = 1000 and real_size = 200 this gives 85.
    e.compressed_size = a - e.real_size - 715;  // 32-bit wrapping, as stored
    // For b = 40000 this gives 2421.
    e.aligned_size = b - 37579;
    e.digit_count = has_map_ending(name) ? 0 : decimal_digits(e.compressed_size);
    // has_map_ending is already false for names under four bytes, so without this line they would
    // get decimal_digits; a compressed_size of 85 otherwise gives 2.
    if (name.size() < 4) e.digit_count = 0;
    e.name = name;  // copied into the map by insert_or_assign
    entries.insert_or_assign(std::move(e));
    // Moves past the prefix, the name and the fixed fields to the next record.
    pos += name_end + kFixed;
    ++read;
  }
  // Reached with a nonzero count when the table held no whole record, for example when fewer than
  // four bytes were given.
  if (read == 0) return std::nullopt;
  return entries;
}

}  // namespace vask
