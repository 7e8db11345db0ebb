// GRF archive fixtures of versions 0x1xx, 0x2xx and 0x3xx.
//
// Whole archives:
//   GrfSpec s;  s.version = 0x200;      // 0x101..0x103, 0x2xx, 0x3xx
//   s.files = {GrfFile::stored("data\\a.txt", "raw bytes"),
//              GrfFile::zlib("data\\b.txt", "inflated content")};
//   write_file(dir / "data.grf", grf_archive(s));
// Layout: the 46-byte header, each file's stored bytes in order (plus
// `padding` zero bytes after each), then the file table: plain with
// enciphered names for version 1, a zlib stream after its table information
// for versions 2 and 3. Versions 1 and 2 use the "Master of Magic" header
// (count field = files + seed + 7), version 3 "Event Horizon". Names are
// UTF-8 here and written in windows-1252. Sizes default to the stored bytes'
// length (real size: the inflated length for GrfFile::zlib); override any.
//
// Pieces, for damaged archives:
//   grf_header_mom(table_offset, seed, count_field, version)  (46 bytes)
//   grf_header_eh(table_offset, count, version)                (46 bytes)
//   grf_table(records, version_major)  -> inflated v2/v3 table, plain v1 table
//   encipher_name(bytes)               -> the stored form of a version-1 name
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixture_bytes.hpp"

namespace vask::testing {

struct GrfFile {
  std::string name;
  Bytes data;  // the stored bytes, written as they are
  std::optional<std::uint32_t> real_size, compressed_size, aligned_size;
  std::uint8_t flags = 1;

  static GrfFile stored(std::string name, std::string_view data);
  static GrfFile zlib(std::string name, std::string_view content);
};

struct GrfSpec {
  std::uint32_t version = 0x300;
  std::vector<GrfFile> files;
  std::uint32_t seed = 0;
  std::size_t padding = 0;
  // Overrides the count field (Master of Magic) or the file count (Event Horizon).
  std::optional<std::uint32_t> count_field;
};

// One table record as stored.
struct GrfRecord {
  Bytes name;  // windows-1252 bytes (plain; version 1 enciphers them)
  std::uint32_t compressed_size = 0, aligned_size = 0, real_size = 0;
  std::uint8_t flags = 1;
  std::uint64_t stored_offset = 0;  // relative to the end of the header
};

Bytes grf_header_mom(std::uint32_t table_offset, std::uint32_t seed, std::uint32_t count_field, std::uint32_t version);
Bytes grf_header_eh(std::uint64_t table_offset, std::uint32_t count, std::uint32_t version);
Bytes grf_table(const std::vector<GrfRecord>& records, std::uint32_t version_major);
Bytes encipher_name(std::span<const std::uint8_t> plain);
Bytes grf_archive(const GrfSpec& spec);

}  // namespace vask::testing
