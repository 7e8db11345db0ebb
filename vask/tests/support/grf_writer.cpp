/*
 * Builds GRF archive bytes for tests. grf_archive lays each file's bytes after a 46-byte header
 * and records a GrfRecord for each. It then appends grf_table's output: plain for major version 1,
 * a zlib stream after two size fields for 2 and 3. Version-1 names pass through encipher_name.
 */
#include "grf_writer.hpp"

#include <cstring>
#include <stdexcept>

#include "grf/crypto.hpp"

namespace vask::testing {
namespace {

// The 14 key bytes written into both headers: 1, 2, up to 14.
Bytes key_bytes() {
  Bytes k;
  for (std::uint8_t i = 1; i <= 14; ++i) k.push_back(i);
  return k;
}

// The inverse of the deciphering shuffle.
void unshuffle(std::span<std::uint8_t, 8> b) {
  std::array<std::uint8_t, 8> o;
  std::memcpy(o.data(), b.data(), 8);
  // Built from the saved copy o, so moving bytes within the same 8-byte block never reads a byte
  // that has already been overwritten.
  const std::array<std::uint8_t, 8> in = {o[3], o[4], o[5], o[0], o[1], o[6], o[2], vask::crypto::exchange(o[7])};
  std::memcpy(b.data(), in.data(), 8);
}

}  // namespace

GrfFile GrfFile::stored(std::string name, std::string_view data) {
  GrfFile f;
  f.name = std::move(name);
  f.data = to_bytes(data);
  return f;
}

GrfFile GrfFile::zlib(std::string name, std::string_view content) {
  GrfFile f;
  f.name = std::move(name);
  f.data = zlib_compress(content);
  f.real_size = static_cast<std::uint32_t>(content.size());
  return f;
}

Bytes grf_header_mom(std::uint32_t table_offset, std::uint32_t seed, std::uint32_t count_field, std::uint32_t version) {
  ByteWriter w;
  w.str(std::string_view("Master of Magic\0", 16)).raw(key_bytes()).u32(table_offset).u32(seed).u32(count_field).u32(version);
  return w.out;
}

Bytes grf_header_eh(std::uint64_t table_offset, std::uint32_t count, std::uint32_t version) {
  ByteWriter w;
  w.str(std::string_view("Event Horizon\0", 14)).u8(0x63).u8(0).raw(key_bytes()).u64(table_offset).u32(count).u32(version);
  return w.out;
}

Bytes encipher_name(std::span<const std::uint8_t> plain) {
  Bytes b(plain.begin(), plain.end());
  // block_steps says for each 8-byte block whether to apply a DES round, the inverse shuffle or
  // nothing. After the blocks, every byte has its halves swapped, e.g. 0x4A becomes 0xA4.
  auto steps = vask::crypto::block_steps(b.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    std::span<std::uint8_t, 8> block(b.data() + 8 * k, 8);
    if (steps[k] == vask::crypto::BlockStep::Round) vask::crypto::des_round(block);
    if (steps[k] == vask::crypto::BlockStep::Shuffle) unshuffle(block);
  }
  for (auto& x : b) x = static_cast<std::uint8_t>((x << 4) | (x >> 4));
  return b;
}

Bytes grf_table(const std::vector<GrfRecord>& records, std::uint32_t version_major) {
  ByteWriter w;
  for (const auto& r : records) {
    if (version_major == 1) {
      Bytes enc = encipher_name(r.name);
      // The length field counts the enciphered name plus 6. The size fields below are stored with
      // the fixed amounts shown added, and the offset is cut to 32 bits.
      w.u32(static_cast<std::uint32_t>(enc.size() + 6)).u16(0).raw(enc);
      w.u32(0).u32(r.compressed_size + r.real_size + 715).u32(r.aligned_size + 37579).u32(r.real_size);
      w.u8(r.flags).u32(static_cast<std::uint32_t>(r.stored_offset));
    } else {
      // Versions 2 and 3 share a NUL-terminated name, three u32 sizes and the flags. Only the
      // offset width differs: 32 bits for 2, 64 for 3.
      w.raw(r.name).u8(0).u32(r.compressed_size).u32(r.aligned_size).u32(r.real_size).u8(r.flags);
      if (version_major == 2)
        w.u32(static_cast<std::uint32_t>(r.stored_offset));
      else
        w.u64(r.stored_offset);
    }
  }
  return w.out;
}

Bytes grf_archive(const GrfSpec& spec) {
  // The major version is the second byte: 0x200 gives 2, 0x103 gives 1.
  const std::uint32_t major = (spec.version >> 8) & 0xFF;
  ByteWriter body;
  std::vector<GrfRecord> records;
  for (const auto& f : spec.files) {
    GrfRecord r;
    r.name = cp1252(f.name);
    const auto len = static_cast<std::uint32_t>(f.data.size());
    r.compressed_size = f.compressed_size.value_or(len);
    r.aligned_size = f.aligned_size.value_or(len);
    r.real_size = f.real_size.value_or(len);
    r.flags = f.flags;
    // Offsets count from the end of the header. The offset is taken before this file's bytes and
    // after the previous file's padding.
    r.stored_offset = body.size();
    body.raw(f.data).zeros(spec.padding);
    records.push_back(std::move(r));
  }
  const auto n = static_cast<std::uint32_t>(spec.files.size());
  const std::uint64_t table_offset = body.size();
  Bytes table = grf_table(records, major);
  ByteWriter tail;
  if (major == 1) {
    tail.raw(table);
  } else {
    Bytes z = zlib_compress(table);
    if (major == 3) tail.u32(0);
    tail.u32(static_cast<std::uint32_t>(z.size())).u32(static_cast<std::uint32_t>(table.size())).raw(z);
  }
  ByteWriter out;
  if (major == 3)
    out.raw(grf_header_eh(table_offset, spec.count_field.value_or(n), spec.version));
  else
    out.raw(grf_header_mom(static_cast<std::uint32_t>(table_offset), spec.seed,
                           spec.count_field.value_or(n + spec.seed + 7), spec.version));
  out.raw(body.out).raw(tail.out);
  return out.out;
}

}  // namespace vask::testing
