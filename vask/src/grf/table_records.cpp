#include "grf/table_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "grf/cp1252.hpp"
#include "grf/name_hash.hpp"
#include "vask/grf.hpp"

namespace vask {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32; }

// Game paths are rarely shorter than this, with their record's fields.
constexpr std::size_t kUsualRecord = 48;
// How far one pass looks for a name's end: longer than nearly every game path.
constexpr std::size_t kFusedScan = 256;

}  // namespace

TableRecords::TableRecords(std::int64_t file_count, std::size_t offset_width, std::size_t expected_bytes)
    : limit_(file_count < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(file_count)),
      fixed_(13 + offset_width),
      offset64_(offset_width == 8),
      stopped_(file_count == 0) {
  if (stopped_) return;
  // Sized by what the table is said to hold, never by the announced count
  // alone; both grow past it.
  const auto usual = static_cast<std::size_t>(std::min<std::uint64_t>(limit_, expected_bytes / kUsualRecord));
  records_.entries.reserve(usual);
  records_.hashes.reserve(usual);
  records_.names.expect(expected_bytes);
}

std::size_t TableRecords::feed(std::span<const std::uint8_t> bytes, bool last) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (!stopped_ && read_ < limit_ && pos < size) {
    // Usually one pass finds the name's NUL and decodes it; a name longer
    // than the scan, or near the end of the bytes, is read the plain way.
    const std::size_t scan = std::min(size - pos, kFusedScan);
    char* text = name_room(pos, cp1252::decode_room(scan));
    auto fused = cp1252::decode_until_nul(bytes.subspan(pos, scan), text);
    std::size_t name_len;
    if (fused) {
      name_len = fused->consumed;
    } else {
      const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + pos, 0, size - pos));
      if (nul == nullptr) {
        // A name without its NUL fails the whole table once nothing can follow.
        if (last) failed_ = stopped_ = true;
        break;
      }
      name_len = static_cast<std::size_t>(nul - (data + pos));
    }
    const std::size_t fields = pos + name_len + 1;
    if (size - fields < fixed_) {
      // A record cut short ends the list.
      if (last) stopped_ = true;
      break;
    }
    const std::uint8_t* f = data + fields;
    const std::uint64_t stored = offset64_ ? le64(f + 13) : le32(f + 13);
    // An offset that cannot be an archive position ends the list like a cut record.
    if (stored > std::numeric_limits<std::uint64_t>::max() - kGrfHeaderSize) {
      stopped_ = true;
      break;
    }
    const std::span<const std::uint8_t> raw = bytes.subspan(pos, name_len);
    records_.hashes.push_back(name_hash::hash_stored_bytes(raw));
    // Filled in place: an entry built aside and copied in costs more here
    // than all its fields.
    GrfEntry& e = records_.entries.emplace_back();
    e.compressed_size = le32(f);
    e.aligned_size = le32(f + 4);
    e.real_size = le32(f + 8);
    e.flags = f[12];
    e.offset = stored + kGrfHeaderSize;
    std::size_t text_len;
    if (fused) {
      text_len = fused->written;
    } else {
      text = name_room(pos, cp1252::decode_room(name_len));
      text_len = cp1252::decode_into(raw, text);
    }
    e.name = keep_name(text, text_len);
    pos = fields + fixed_;
    ++read_;
  }
  if (read_ >= limit_) stopped_ = true;
  return pos;
}

char* TableRecords::name_room(std::size_t pos, std::size_t need) {
  // Writing a name never reaches `pos`, so the record being read, and every
  // one after it, keeps its bytes.
  if (whole_ && pos - whole_kept_ >= need) return whole_.get() + whole_kept_;
  return records_.names.room(need);
}

std::string_view TableRecords::keep_name(const char* text, std::size_t len) {
  if (len == 0) return {};  // points nowhere, so it outlives any move of the table
  if (whole_ && text == whole_.get() + whole_kept_) {
    whole_kept_ += len;
    return {text, len};
  }
  return records_.names.keep(len);
}

void TableRecords::read_whole(MallocBytes table, std::size_t size) {
  whole_ = std::move(table);
  // Only the first few names, and names far longer than their records
  // once decoded, go to the arena: its own small blocks hold them.
  records_.names.expect(0);
  feed(std::span(reinterpret_cast<const std::uint8_t*>(whole_.get()), size), true);
  // The rest of the table was read already: it goes back before the index is
  // built, so the open never holds more than the names, the entries and the
  // index at once.
  if (whole_kept_ == 0) {
    whole_.reset();
    return;
  }
  const auto old_base = reinterpret_cast<std::uintptr_t>(whole_.get());
  void* const shrunk = std::realloc(whole_.get(), whole_kept_);
  if (shrunk == nullptr) {
    records_.names.adopt(std::move(whole_));  // kept whole, still valid
    return;
  }
  (void)whole_.release();
  whole_.reset(static_cast<char*>(shrunk));
  const auto new_base = reinterpret_cast<std::uintptr_t>(shrunk);
  if (new_base != old_base) {
    // Moved (an allocator may copy even to shrink): the names written here follow.
    for (GrfEntry& e : records_.entries) {
      const auto at = reinterpret_cast<std::uintptr_t>(e.name.data());
      if (at >= old_base && at - old_base < whole_kept_)
        e.name = std::string_view(whole_.get() + (at - old_base), e.name.size());
    }
  }
  records_.names.adopt(std::move(whole_));
}

std::optional<GrfEntryMap> TableRecords::finish() && {
  if (limit_ == 0) return GrfEntryMap{};
  if (failed_ || read_ == 0) return std::nullopt;
  return GrfEntryMap::from_records(std::move(records_));
}

}  // namespace vask
