/*
 * Builds test fixture bytes. ByteWriter appends little-endian fields to its public `out` vector
 * and returns itself so calls chain. Free functions wrap zlib one-shot compression, windows-1252
 * encoding and whole-file I/O. TempDir owns a scratch folder for one object's lifetime.
 */
#include "fixture_bytes.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "grf/cp1252.hpp"

namespace vask::testing {

ByteWriter& ByteWriter::u8(std::uint8_t v) {
  out.push_back(v);
  return *this;
}
// Low byte first: u16(0x1234) pushes 0x34, then 0x12. u32 and u64 run the same shift-by-8 loop
// over 4 and 8 bytes.
ByteWriter& ByteWriter::u16(std::uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
ByteWriter& ByteWriter::str(std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  return *this;
}
ByteWriter& ByteWriter::raw(std::span<const std::uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
  return *this;
}
ByteWriter& ByteWriter::zeros(std::size_t n) {
  out.insert(out.end(), n, 0);
  return *this;
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// compressBound gives the worst-case length for this input, so compress2 has room for it; len then
// holds the real stream length, and the buffer is cut to it. The result is a whole zlib stream
// with header and Adler-32 trailer.
Bytes zlib_compress(std::span<const std::uint8_t> data, int level) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes out(len);
  if (compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(len);
  return out;
}

Bytes zlib_compress(std::string_view data, int level) {
  return zlib_compress(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), level);
}

Bytes cp1252(std::string_view utf8) {
  Bytes out;
  if (!vask::cp1252::encode_append(utf8, out)) {
    std::fprintf(stderr, "fixture name has no windows-1252 form: %.*s\n", static_cast<int>(utf8.size()), utf8.data());
    std::abort();
  }
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked only after the write, so a failed open and a failed write both end here.
  if (!f) throw std::runtime_error("cannot write fixture " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string tmpl = (parent / "vask-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in tmpl in place, so path_ takes the name it chose.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vask::testing
