#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "grf/byte_reader.hpp"
#include "grf/cp1252.hpp"
#include "grf/format.hpp"
#include "grf/isal_stream.hpp"
#include "grf/libdeflate_whole.hpp"
#include "grf/table_records.hpp"
#include "grf/try.hpp"
#include "vask/grf.hpp"

namespace vask {
namespace {


bool starts_with(std::span<const std::uint8_t> bytes, std::string_view sig) {
  return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
}

constexpr std::size_t kOffsetWidthV2 = 4;
constexpr std::size_t kOffsetWidthV3 = 8;

std::optional<GrfEntryMap> parse_table_whole(std::span<const std::uint8_t> table, std::int64_t file_count,
                                             std::size_t offset_width) {
  TableRecords records(file_count, offset_width, table.size());
  records.feed(table, true);
  return std::move(records).finish();
}

// A table that inflates whole within its announced length is read in one
// piece: libdeflate inflates it fastest, and the names are then written over
// the table's own records, which is cut down to them, so the open holds less
// than with a store of names beside the table. Any other table (corrupt, cut
// short, longer than announced) is read the streaming way, which answers for
// it as the reader always has.
//
// The streaming way inflates with igzip (twice zlib's pace on these tables) into a
// small window, and the records are read from it while it is still in the
// cache; what a cut record leaves at its end moves to the front. Past the last
// record the rest of the stream is still inflated, so a stream that is
// corrupt further on fails the same way wherever the list ended.
// 192 KiB: with igzip's larger state (85 KiB against zlib's 39 KiB) the open
// still holds less than it did with zlib and a 256 KiB window.
constexpr std::size_t kWindow = 192 * 1024;

Result<std::optional<GrfEntryMap>> inflate_table(std::vector<std::uint8_t> packed, std::int64_t file_count,
                                                 std::size_t offset_width, std::uint32_t inflated_length) {
  if (auto whole = libdeflate::inflate_whole(packed, inflated_length)) {
    std::vector<std::uint8_t>().swap(packed);  // not needed past here: its memory goes before the entries'
    TableRecords records(file_count, offset_width, whole->size);
    records.read_whole(std::move(whole->bytes), whole->size);
    return std::move(records).finish();
  }
  // The announced length sizes buffers only up to a usual ratio.
  const std::size_t expected = std::min<std::uint64_t>(inflated_length, std::uint64_t{packed.size()} * 16);
  TableRecords records(file_count, offset_width, expected);
  isal::Inflater inflater(packed);
  std::size_t capacity = kWindow;
  auto window = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t filled = 0;
  while (!inflater.done()) {
    if (!records.wants_more()) filled = 0;
    if (filled > capacity / 2) {
      // A record longer than half the window: double it, so the bytes
      // scanned again stay within twice the record's length.
      auto wider = std::make_unique_for_overwrite<std::uint8_t[]>(capacity * 2);
      std::memcpy(wider.get(), window.get(), filled);
      window = std::move(wider);
      capacity *= 2;
    }
    auto produced = inflater.next(std::span(window.get() + filled, capacity - filled));
    if (!produced) return std::unexpected(parsing_error("Failed to decompress file table: " + produced.error()));
    filled += *produced;
    if (!records.wants_more()) continue;
    const std::size_t used = records.feed(std::span(window.get(), filled), inflater.done());
    std::memmove(window.get(), window.get() + used, filled - used);
    filled -= used;
  }
  return std::move(records).finish();
}

std::unexpected<GrfError> table_error() { return std::unexpected(parsing_error("Failed to parse file table")); }

Result<void> read_table_v1(GrfArchive& archive, std::uint64_t table_pos) {
  const std::uint64_t file_len = VASK_TRY(archive.file.size());
  archive.table = PlainTable{0};
  if (table_pos >= file_len) return {};
  VASK_TRY(archive.file.seek(table_pos));
  std::vector<std::uint8_t> table = VASK_TRY(archive.file.read_at_most(std::numeric_limits<std::uint64_t>::max()));
  auto entries = parse_table_v1(table, archive.file_count);
  if (!entries) return table_error();
  archive.entries = std::move(*entries);
  archive.table = PlainTable{table.size()};
  return {};
}

Result<void> read_table_compressed(GrfArchive& archive, std::uint64_t table_pos) {
  const bool v3 = archive.version_major == 3;
  VASK_TRY(archive.file.seek(table_pos));
  std::array<std::uint8_t, 12> info{};
  VASK_TRY(archive.file.read_exact(std::span(info).first(v3 ? 12 : 8)));
  ByteReader r(info, v3 ? 4 : 0);
  CompressedTable t;
  t.compressed_length = r.u32();
  t.inflated_length = r.u32();
  archive.table = t;
  if (t.compressed_length == 0 || t.inflated_length == 0) return {};
  std::vector<std::uint8_t> packed = VASK_TRY(archive.file.read_at_most(t.compressed_length));
  auto entries = VASK_TRY(
      inflate_table(std::move(packed), archive.file_count, v3 ? kOffsetWidthV3 : kOffsetWidthV2, t.inflated_length));
  if (!entries) return table_error();
  archive.entries = std::move(*entries);
  return {};
}

}  // namespace

std::optional<GrfHeader> parse_header(std::span<const std::uint8_t> header46) {
  if (header46.size() < kGrfHeaderSize) return std::nullopt;
  GrfHeader h;
  ByteReader r(header46, 16);
  std::memcpy(h.key.data(), header46.data() + 16, h.key.size());
  r.skip(14);
  if (starts_with(header46, kMasterOfMagic)) {
    h.table_offset = r.u32();
    h.seed = r.u32();
    const std::uint32_t count = r.u32() - h.seed - 7;  // 32-bit wrapping
    h.file_count = static_cast<std::int32_t>(count);
  } else if (starts_with(header46, kEventHorizon)) {
    h.table_offset = r.u64();
    h.file_count = r.u32();
    h.seed = 0;
  } else {
    return std::nullopt;
  }
  const std::uint32_t version = r.u32();
  h.version_major = (version >> 8) & 0xFF;
  h.version_minor = version & 0xFF;
  return h;
}

std::optional<GrfEntryMap> parse_table_v2(std::span<const std::uint8_t> table, std::int64_t file_count) {
  return parse_table_whole(table, file_count, kOffsetWidthV2);
}

std::optional<GrfEntryMap> parse_table_v3(std::span<const std::uint8_t> table, std::int64_t file_count) {
  return parse_table_whole(table, file_count, kOffsetWidthV3);
}

bool is_readable_version(std::uint32_t major, std::uint32_t minor) {
  return (major == 1 && minor >= 1 && minor <= 3) || major == 2 || major == 3;
}

Result<std::string> decode_name(std::span<const std::uint8_t> bytes) { return cp1252::decode(bytes); }

Result<GrfArchive> open_archive(const std::filesystem::path& path) { return open_archive(VASK_TRY(File::open_read(path))); }

Result<GrfArchive> open_archive(File file) {
  GrfArchive archive;
  archive.file = std::move(file);
  VASK_TRY(archive.file.seek(0));
  std::array<std::uint8_t, kGrfHeaderSize> raw;
  VASK_TRY(archive.file.read_exact(raw));
  const auto header = parse_header(raw);
  if (!header) return std::unexpected(parsing_error("Failed to parse archive (header)"));
  const std::uint32_t major = header->version_major;
  const std::uint32_t minor = header->version_minor;
  if (!is_readable_version(major, minor)) return std::unexpected(parsing_error("Unsupported archive version"));
  archive.key = header->key;
  archive.table_offset = header->table_offset;
  archive.file_count = header->file_count;
  archive.seed = header->seed;
  archive.version_major = major;
  archive.version_minor = minor;
  // A table offset this close to 2^64 points beyond any file: saturate so the
  // seek or the length test fails.
  const std::uint64_t table_pos = header->table_offset > UINT64_MAX - kGrfHeaderSize
                                      ? UINT64_MAX
                                      : header->table_offset + kGrfHeaderSize;
  if (major == 1)
    VASK_TRY(read_table_v1(archive, table_pos));
  else
    VASK_TRY(read_table_compressed(archive, table_pos));
  return archive;
}

const GrfEntry* find_grf_entry(const GrfArchive& archive, std::string_view name) {
  auto it = archive.entries.find(name);
  return it == archive.entries.end() ? nullptr : &it->second;
}

Result<std::vector<std::uint8_t>> read_stored_bytes(const GrfArchive& archive, const GrfEntry& entry) {
  VASK_TRY(archive.file.seek(entry.offset));
  return archive.file.read_at_most(entry.aligned_size);
}

}  // namespace vask
