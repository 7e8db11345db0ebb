#include "vask/thor.hpp"

#include <algorithm>
#include <cstring>

#include "grf/byte_reader.hpp"
#include "grf/cp1252.hpp"
#include "grf/libdeflate_whole.hpp"
#include "grf/try.hpp"
#include "grf/zlib_stream.hpp"

namespace vask {
namespace {

constexpr std::size_t kFixedHeader = 32;  // up to and including the target name length

std::unexpected<GrfError> fail(std::string_view message) { return std::unexpected(parsing_error(message)); }

// A one-byte length, then that many windows-1252 bytes. A NUL among them
// makes the name unusable: no GRF table can hold it, and as a path it would
// name another file.
std::optional<std::string> parse_prefixed_name(ByteReader& r) {
  const std::uint8_t len = r.u8();
  auto bytes = r.bytes(len);
  if (!r.ok() || std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return std::nullopt;
  return cp1252::decode(bytes);
}

// A target archive name is joined to the client folder as a path: a NUL
// would cut every path built from it (the archive, its journal, its backup)
// so that each names another file, and no server means an archive whose
// name holds a control character (C0, DEL, or C1 as U+0080-U+009F; the
// name is already known to be valid UTF-8).
bool has_control_character(std::span<const std::uint8_t> utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] < 0x20 || utf8[i] == 0x7F) return true;
    if (utf8[i] == 0xC2 && i + 1 < utf8.size() && utf8[i + 1] >= 0x80 && utf8[i + 1] <= 0x9F) return true;
  }
  return false;
}

// Read at most `size` bytes from `offset`. A size whose top bit is set cannot
// be read and is refused before anything is reserved.
Result<std::vector<std::uint8_t>> read_block(const File& file, std::uint64_t offset, std::int64_t size,
                                             std::string_view negative_message) {
  if (size < 0) return fail(negative_message);
  VASK_TRY(file.seek(offset));
  return file.read_at_most(static_cast<std::uint64_t>(size));
}

Result<void> parse_single_file(ThorArchive& thor, std::span<const std::uint8_t> head, std::size_t p) {
  if (head.size() <= p) return fail("Failed to parse THOR file table");
  ByteReader r(head, p + 1);
  if (r.remaining() < 9) return fail("Failed to parse THOR file entry");
  ThorEntry e;
  e.compressed_size = r.i32();
  e.real_size = r.i32();
  auto name = parse_prefixed_name(r);
  if (!name) return fail("Failed to parse THOR file entry");
  e.name = std::move(*name);
  e.offset = r.pos();  // p + 10 + m
  auto key = e.name;
  thor.entries.insert_or_assign(std::move(key), std::move(e));
  return {};
}

Result<void> parse_multiple_files(ThorArchive& thor, std::span<const std::uint8_t> head, std::size_t p) {
  ByteReader r(head, p);
  if (r.remaining() < 8) return fail("Failed to parse THOR file table");
  const std::int64_t table_size = r.i32();
  const auto table_offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(r.i32()));
  thor.table_compressed_size = table_size;
  thor.table_offset = table_offset;
  if (table_offset < p + 8) return fail("Invalid THOR file table offset");
  auto packed = VASK_TRY(read_block(thor.file, table_offset, table_size, "Invalid THOR file table size"));
  auto table = zlib::inflate(packed);
  if (!table) return std::unexpected(GrfError(IoFailure::other(table.error())));
  if (table->bytes.empty()) return {};
  auto entries = parse_thor_entries(table->bytes);
  if (!entries) return fail("Failed to parse THOR file entries");
  thor.entries = std::move(*entries);
  return {};
}

}  // namespace

std::optional<ThorEntryMap> parse_thor_entries(std::span<const std::uint8_t> table) {
  ThorEntryMap entries;
  ByteReader r(table);
  std::size_t read = 0;
  while (r.remaining() > 0) {
    auto name = parse_prefixed_name(r);
    if (!name) return std::nullopt;  // a name longer than what is left, or holding a NUL, spoils the whole table
    if (r.remaining() < 1) break;
    ThorEntry e;
    e.name = std::move(*name);
    const std::uint8_t flags = r.u8();
    if (flags & 1) {
      e.removed = true;
    } else {
      if (r.remaining() < 12) break;
      e.offset = r.u32();
      e.compressed_size = r.i32();
      e.real_size = r.i32();
    }
    auto key = e.name;
    entries.insert_or_assign(std::move(key), std::move(e));
    ++read;
  }
  if (read == 0) return std::nullopt;
  return entries;
}

Result<ThorArchive> open_thor(const std::filesystem::path& path) {
  ThorArchive thor;
  thor.file = VASK_TRY(File::open_read(path));
  std::vector<std::uint8_t> head = VASK_TRY(thor.file.read_at_most(kThorHeaderReadSize));
  if (head.size() < kFixedHeader || std::memcmp(head.data(), kThorSignature.data(), kThorSignature.size()) != 0)
    return fail("Failed to parse THOR header");
  ByteReader r(head, kThorSignature.size());
  thor.merge_into_grf = r.u8() == 1;
  thor.file_count = r.u32();
  const std::uint16_t mode = r.u16();
  const std::uint8_t name_len = r.u8();
  auto target = r.bytes(name_len);
  if (!r.ok() || !cp1252::is_valid_utf8(target) || has_control_character(target))
    return fail("Failed to parse THOR header");
  thor.target_grf_name.assign(target.begin(), target.end());
  const std::size_t p = r.pos();
  if (mode == static_cast<std::uint16_t>(ThorMode::SingleFile)) {
    thor.mode = ThorMode::SingleFile;
    VASK_TRY(parse_single_file(thor, head, p));
  } else if (mode == static_cast<std::uint16_t>(ThorMode::MultipleFiles)) {
    thor.mode = ThorMode::MultipleFiles;
    VASK_TRY(parse_multiple_files(thor, head, p));
  } else {
    return fail("Invalid THOR header mode");
  }
  return thor;
}

const ThorEntry* find_thor_entry(const ThorArchive& thor, std::string_view name) {
  auto it = thor.entries.find(name);
  return it == thor.entries.end() ? nullptr : &it->second;
}

Result<std::vector<std::uint8_t>> read_thor_stored_bytes(const ThorArchive& thor, const ThorEntry& entry) {
  if (entry.compressed_size == 0) return std::vector<std::uint8_t>{};
  return read_block(thor.file, entry.offset, entry.compressed_size, "Invalid THOR entry size");
}

// Deflate's best is a little over 1032 to 1.
constexpr std::uint64_t kDeflateMaxRatio = 1040;
// The largest entry inflated in one call: its buffer is allocated before the
// stream shows whether its announced size is true.
constexpr std::uint64_t kWholeEntryMax = std::uint64_t{64} << 20;

Result<std::vector<std::uint8_t>> read_thor_entry(const ThorArchive& thor, std::string_view name) {
  const ThorEntry* entry = find_thor_entry(thor, name);
  if (entry == nullptr) return std::unexpected(GrfError(EntryNotFound{}));
  if (entry->compressed_size == 0) return std::vector<std::uint8_t>{};
  auto packed = VASK_TRY(read_thor_stored_bytes(thor, *entry));
  // Keep no more than the announced size: anything longer fails the length check anyway.
  const std::uint64_t keep = entry->real_size > 0 ? static_cast<std::uint64_t>(entry->real_size) : 0;
  // Nearly every entry inflates whole to its announced size in one call of
  // libdeflate, much faster than zlib's stream. Any other (a size that lies,
  // a stream cut short or corrupt) is read the streaming way, whose errors
  // and lenient end decide. No size beyond what deflate can reach from the
  // stored bytes, nor beyond 64 MiB, is allocated up front.
  if (keep > 0 && keep <= kWholeEntryMax && keep <= std::uint64_t{packed.size()} * kDeflateMaxRatio) {
    std::vector<std::uint8_t> content(static_cast<std::size_t>(keep));
    if (libdeflate::inflate_exact(packed, content)) return content;
  }
  auto content = zlib::inflate(packed, keep, keep);
  if (!content) return std::unexpected(GrfError(IoFailure::other(content.error())));
  if (entry->real_size < 0 || content->total != static_cast<std::uint64_t>(entry->real_size))
    return fail("Decompressed content is not as expected");
  return std::move(content->bytes);
}

Result<void> check_thor_entry_length(const ThorArchive& thor, const ThorEntry& entry) {
  // As read_thor_entry: an entry without stored bytes reads as empty, its
  // real size not compared.
  if (entry.removed || entry.compressed_size == 0) return {};
  if (entry.compressed_size < 0) return fail("Invalid THOR entry size");
  if (entry.real_size < 0) return fail("Decompressed content is not as expected");
  VASK_TRY(thor.file.seek(entry.offset));
  constexpr std::uint64_t kPiece = 256 * 1024;
  std::uint64_t left = static_cast<std::uint64_t>(entry.compressed_size);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(left, kPiece)));
  auto next_piece = [&]() -> Result<std::span<const std::uint8_t>> {
    if (left == 0) return std::span<const std::uint8_t>();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::size_t got = VASK_TRY(thor.file.read_some(std::span(buffer).first(want)));
    left = got == 0 ? 0 : left - got;  // the file ends first: the stream ends there
    return std::span<const std::uint8_t>(buffer).first(got);
  };
  const auto real = static_cast<std::uint64_t>(entry.real_size);
  const std::uint64_t length = VASK_TRY(zlib::inflated_length(next_piece, real));
  if (length != real) return fail("Decompressed content is not as expected");
  return {};
}

}  // namespace vask
