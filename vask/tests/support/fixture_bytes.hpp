// Byte-level helpers for building archive fixtures in tests.
//
//   vask::testing::ByteWriter w;  w.u32(7).str("abc").u8(0);   // little-endian fields
//   Bytes z = zlib_compress("content");                         // one zlib stream, level 6
//   write_file(dir / "x.grf", bytes);  Bytes back = read_file(path);
//   Bytes name = cp1252("data\\caf\u00e9.txt");                  // UTF-8 text -> windows-1252 bytes
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::testing {

using Bytes = std::vector<std::uint8_t>;

class ByteWriter {
 public:
  ByteWriter& u8(std::uint8_t v);
  ByteWriter& u16(std::uint16_t v);
  ByteWriter& u32(std::uint32_t v);
  ByteWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  ByteWriter& u64(std::uint64_t v);
  ByteWriter& str(std::string_view s);  // the bytes as they stand, no terminator
  ByteWriter& raw(std::span<const std::uint8_t> b);
  ByteWriter& zeros(std::size_t n);
  std::size_t size() const { return out.size(); }
  Bytes out;
};

Bytes to_bytes(std::string_view s);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes zlib_compress(std::span<const std::uint8_t> data, int level = 6);
Bytes zlib_compress(std::string_view data, int level = 6);
// UTF-8 text to windows-1252 bytes; aborts the test program on a character
// windows-1252 lacks (a fixture bug).
Bytes cp1252(std::string_view utf8);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);

// A fresh empty folder below the system temporary folder (or below
// `parent`), removed when dropped.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vask::testing
