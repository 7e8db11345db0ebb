#include "vask/builder.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <unordered_set>

#include "grf/copy_range.hpp"
#include "grf/cp1252.hpp"
#include "grf/format.hpp"
#include "grf/try.hpp"
#include "grf/zlib_stream.hpp"

namespace vask {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::unexpected<GrfError> range_error() { return std::unexpected(GrfError(IntRangeFailure{})); }
std::unexpected<GrfError> wrong_version() { return std::unexpected(serialization_error("Wrong file format version")); }

// Bytes of the integer encoder written in one write; its own error type.
Result<void> write_encoded(const File& file, std::span<const std::uint8_t> bytes) {
  auto r = file.write_all(bytes);
  if (r) return {};
  const IoError* io = r.error().get_if<IoError>();
  return std::unexpected(GrfError(EncoderFailure(io ? io->error : IoFailure::other(r.error().display()))));
}

// The integer encoder: fixed-width little-endian values.
Result<void> write_le(const File& file, std::uint64_t value, std::size_t width) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return write_encoded(file, std::span(bytes).first(width));
}

std::unexpected<GrfError> nul_in_name() { return std::unexpected(serialization_error("Entry name holds a NUL byte")); }

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// In place, the old bytes under the `len` bytes about to be written at file
// position `pos` go to the journal first.
Result<void> before_write(GrfBuilder& b, std::uint64_t pos, std::uint64_t len) {
  if (!b.journal) return {};
  return b.journal->protect(b.file, pos, len);
}

// Writes `bytes` at archive position `offset`.
Result<void> write_block(GrfBuilder& b, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - b.start)
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  VASK_TRY(before_write(b, b.start + offset, bytes.size()));
  VASK_TRY(b.file.seek(b.start + offset));
  return b.file.write_all(bytes);
}

// What an entry gives back when it is replaced or removed: its compressed
// bytes, never more than its block (a larger compressed size would free the
// neighbour's bytes); a block's padding stays occupied.
std::uint64_t given_back(const GrfBuilderEntry& e) { return std::min(e.compressed_size, e.aligned_size); }

// Places n bytes for `name`: over its old block when the builder holds it,
// else anywhere.
Result<std::uint64_t> place_block(GrfBuilder& b, std::string_view name, std::uint64_t n) {
  auto it = b.entries.find(name);
  if (it != b.entries.end()) return b.allocator.reallocate(it->second.offset, given_back(it->second), n);
  return b.allocator.allocate(n);
}

void record_entry(GrfBuilder& b, std::string_view name, GrfBuilderEntry e) {
  auto it = b.entries.find(name);
  if (it != b.entries.end())
    it->second = e;
  else
    b.entries.emplace(std::string(name), e);
}

// The stored bytes read whole, then written: for a source whose length is
// known only by reading it.
Result<void> import_through_memory(GrfBuilder& b, const GrfArchive& grf, const GrfEntry& src, std::string_view name) {
  const std::vector<std::uint8_t> bytes = VASK_TRY(read_stored_bytes(grf, src));
  const std::uint64_t offset = VASK_TRY(place_block(b, name, bytes.size()));
  VASK_TRY(write_block(b, offset, bytes));
  record_entry(b, name,
               GrfBuilderEntry{offset, src.real_size, src.compressed_size, static_cast<std::uint32_t>(bytes.size()),
                               src.flags});
  return {};
}

// place_block for bytes that are then copied to the block's file position,
// which must be representable.
Result<std::uint64_t> place_copied_block(GrfBuilder& b, std::string_view name, std::uint64_t n) {
  const std::uint64_t offset = VASK_TRY(place_block(b, name, n));
  if (offset > std::numeric_limits<std::uint64_t>::max() - b.start)
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  return offset;
}

// A source entry whose block of n bytes is placed at `offset`, its stored
// bytes not yet copied.
struct PlacedCopy {
  std::string_view name;
  const GrfEntry* src = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t n = 0;
};

void record_copied(GrfBuilder& b, const PlacedCopy& c, std::uint64_t copied) {
  // Fewer bytes than placed only when the source shrank meanwhile: the entry
  // claims what was copied.
  record_entry(b, c.name,
               GrfBuilderEntry{c.offset, c.src->real_size, c.src->compressed_size, static_cast<std::uint32_t>(copied),
                               c.src->flags});
}

Result<void> copy_placed(GrfBuilder& b, const GrfArchive& grf, const PlacedCopy& c) {
  std::uint64_t copied = 0;
  VASK_TRY(before_write(b, b.start + c.offset, c.n));
  if (c.n == 0)
    VASK_TRY(b.file.seek(b.start + c.offset));
  else
    copied = VASK_TRY(copy_range(grf.file, c.src->offset, b.file, b.start + c.offset, c.n));
  record_copied(b, c, copied);
  return {};
}

// Placed entries waiting for their bytes, in import order, while each lies
// right after the one before it in the source and in the archive. Empty
// entries copy nothing and never break a run. Flushing copies the run with
// one kernel copy and records the entries in order; the entries that copy
// did not reach in full (the kernel cannot, the source ended, the disk is
// full) are copied on their own, so each gets the outcome, and the error
// text, a single import would have had.
class CopyRun {
 public:
  CopyRun(GrfBuilder& b, const GrfArchive& grf, std::vector<Result<void>>& results)
      : b_(b), grf_(grf), results_(results) {}

  bool holds(std::string_view name) const { return names_.contains(name); }

  void add(std::size_t index, PlacedCopy c) {
    if (c.n != 0 && bytes_ != 0 && (c.src->offset != src_end_ || c.offset != dst_end_)) flush();
    if (c.n != 0) {
      if (bytes_ == 0) {
        src_begin_ = c.src->offset;
        dst_begin_ = c.offset;
      }
      bytes_ += c.n;
      src_end_ = c.src->offset + c.n;
      dst_end_ = c.offset + c.n;
    }
    names_.insert(c.name);
    items_.emplace_back(index, c);
  }

  void flush() {
    if (items_.empty()) return;
    const std::uint64_t done =
        bytes_ == 0 ? 0 : copy_in_kernel(grf_.file, src_begin_, b_.file, b_.start + dst_begin_, bytes_);
    for (const auto& [index, c] : items_) {
      if (c.n != 0 && c.offset + c.n - dst_begin_ <= done)
        record_copied(b_, c, c.n);
      else
        results_[index] = copy_placed(b_, grf_, c);
    }
    items_.clear();
    names_.clear();
    bytes_ = 0;
  }

 private:
  GrfBuilder& b_;
  const GrfArchive& grf_;
  std::vector<Result<void>>& results_;
  std::vector<std::pair<std::size_t, PlacedCopy>> items_;
  std::unordered_set<std::string_view> names_;
  std::uint64_t bytes_ = 0;
  std::uint64_t src_begin_ = 0;
  std::uint64_t src_end_ = 0;
  std::uint64_t dst_begin_ = 0;
  std::uint64_t dst_end_ = 0;
};

Result<std::vector<std::uint8_t>> build_table(const GrfBuilder& b, bool v3) {
  std::vector<std::uint8_t> table;
  for (const auto& [name, e] : b.entries) {
    VASK_TRY(encode_entry_name(name, table));
    put_le(table, e.compressed_size, 4);
    put_le(table, e.aligned_size, 4);
    put_le(table, e.real_size, 4);
    put_le(table, e.flags, 1);
    put_le(table, e.offset - kGrfHeaderSize, v3 ? 8 : 4);
  }
  return table;
}

// The version-2 header after its signature: 30 bytes.
std::vector<std::uint8_t> header_fields_v2(std::uint32_t table_offset, std::uint32_t entry_count,
                                           std::uint32_t version) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t k = 1; k <= 14; ++k) out.push_back(k);
  put_le(out, table_offset, 4);
  put_le(out, 0, 4);
  put_le(out, entry_count + 7, 4);
  put_le(out, version, 4);
  return out;
}

// The whole 46-byte header: a kill between two of its fields would leave
// the old count over the new table, so it goes in one write.
std::vector<std::uint8_t> header_bytes(bool v3, std::uint64_t table_offset, std::uint32_t entry_count,
                                       std::uint32_t version) {
  const std::string_view sig = v3 ? kEventHorizon : kMasterOfMagic;
  std::vector<std::uint8_t> out(sig.begin(), sig.end());
  if (!v3) {
    const auto fields = header_fields_v2(static_cast<std::uint32_t>(table_offset), entry_count, version);
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
  }
  out.push_back(0x63);
  out.push_back(0x00);
  for (std::uint8_t k = 1; k <= 14; ++k) out.push_back(k);
  put_le(out, table_offset, 8);
  put_le(out, entry_count, 4);
  put_le(out, version, 4);
  return out;
}

// finish_archive once the table is built: table block, then header.
Result<void> write_table_and_header(GrfBuilder& b) {
  const bool v3 = b.version_major == 3;
  const std::uint64_t count = b.entries.size();
  if (!v3) {
    if (count + 7 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return range_error();
    if (b.version_major != 2) return wrong_version();
    // Version 2 stores 32-bit positions: refuse data it could only truncate.
    for (const auto& [name, e] : b.entries)
      if (e.offset < kGrfHeaderSize || e.offset - kGrfHeaderSize > kU32Max) return range_error();
  }
  const std::vector<std::uint8_t> table = VASK_TRY(build_table(b, v3));
  const std::vector<std::uint8_t> packed = VASK_TRY(zlib::deflate(table));
  const std::uint64_t info_size = v3 ? 12 : 8;
  const std::uint64_t table_pos = VASK_TRY(b.allocator.allocate(packed.size() + info_size));
  if (table.size() > kU32Max || packed.size() > kU32Max) return range_error();
  if (!v3 && table_pos - kGrfHeaderSize > kU32Max) return range_error();
  if (table_pos > std::numeric_limits<std::uint64_t>::max() - b.start)
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  if (v3 && count > kU32Max) return range_error();
  const std::uint32_t version = (b.version_major << 8) | b.version_minor;
  const std::vector<std::uint8_t> header =
      header_bytes(v3, table_pos - kGrfHeaderSize, static_cast<std::uint32_t>(count), version);
  // In place, what the table and the header overwrite is kept, and the new
  // header noted (a journal played back later knows its archive by it).
  if (b.journal)
    VASK_TRY(b.journal->protect_finish(b.file, b.start + table_pos, info_size + packed.size(),
                                       std::span<const std::uint8_t, kGrfHeaderSize>(header.data(), kGrfHeaderSize)));
  VASK_TRY(b.file.seek(b.start + table_pos));
  if (v3) VASK_TRY(write_u32(b.file, 0));
  VASK_TRY(write_u32(b.file, static_cast<std::uint32_t>(packed.size())));
  VASK_TRY(write_u32(b.file, static_cast<std::uint32_t>(table.size())));
  VASK_TRY(b.file.write_all(packed));
  VASK_TRY(b.file.seek(b.start));
  return write_encoded(b.file, header);
}

}  // namespace

GrfBuilder::GrfBuilder(File f, std::uint64_t start_pos, DynAlloc alloc, std::uint32_t major, std::uint32_t minor)
    : file(std::move(f)), start(start_pos), allocator(std::move(alloc)), version_major(major), version_minor(minor) {}

GrfBuilder::~GrfBuilder() {
  if (!file.is_open() || finished) return;
  try {
    // In place, a builder dropped unfinished was given up on: the archive
    // goes back to what it was rather than to a table of whatever was
    // written. So is a new archive dropped by an exception (an allocation
    // that failed part way): its caller throws the partial file away.
    if (journal)
      (void)abandon_archive(*this);
    else if (std::uncaught_exceptions() == 0)
      (void)finish_archive(*this);
  } catch (...) {
    // Nothing may leave a destructor. A playback cut short by a second
    // failure leaves the journal, which the next recover_journal plays back.
  }
}

Result<void> write_u32(const File& file, std::uint32_t value) { return write_le(file, value, 4); }

Result<void> write_header(const File& file, std::uint32_t table_offset, std::uint32_t entry_count,
                          std::uint32_t version) {
  return write_encoded(file, header_fields_v2(table_offset, entry_count, version));
}

Result<void> encode_entry_name(std::string_view name, std::vector<std::uint8_t>& table) {
  // The table ends each name at its first NUL: one inside a name would cut
  // it and shift every record after it.
  if (name.find('\0') != std::string_view::npos) return nul_in_name();
  const std::size_t before = table.size();
  if (!cp1252::encode_append(name, table)) {
    table.resize(before);
    return std::unexpected(serialization_error("Encoding failed"));
  }
  table.push_back(0);
  return {};
}

Result<GrfBuilder> open_builder_output(File file, std::uint32_t major, std::uint32_t minor) {
  auto end = file.seek_end();
  const std::uint64_t start = end ? *end : 0;
  const std::array<std::uint8_t, kGrfHeaderSize> placeholder{};
  VASK_TRY(file.write_all(placeholder));
  return GrfBuilder(std::move(file), start, DynAlloc{}, major, minor);
}

namespace {

template <class Open, class Begin>
Result<GrfBuilder> take_over(const GrfArchive& archive, Open open, Begin begin) {
  if (archive.version_major != 2 && archive.version_major != 3) return wrong_version();
  DynAlloc alloc = VASK_TRY(dyn_alloc_from_archive(archive));
  NameMap<GrfBuilderEntry> entries;
  entries.reserve(archive.entries.size());
  for (const auto& [name, e] : archive.entries)
    entries.emplace(name, GrfBuilderEntry{e.offset, e.real_size, e.compressed_size, e.aligned_size, e.flags});
  File file = VASK_TRY(open());
  // Before the builder exists: a builder dropped on a failure would finish
  // the archive, unjournaled.
  RollbackJournal journal = VASK_TRY(begin());
  GrfBuilder b(std::move(file), 0, std::move(alloc), archive.version_major, archive.version_minor);
  b.entries = std::move(entries);
  b.journal = std::move(journal);
  return b;
}

}  // namespace

Result<GrfBuilder> builder_from_archive(const GrfArchive& archive, const std::filesystem::path& path) {
  return take_over(
      archive, [&] { return File::open_read_write(path); }, [&] { return RollbackJournal::begin(archive, path); });
}

Result<GrfBuilder> builder_from_archive(const GrfArchive& archive, File file, const FileAt& at, const FileAt& journal) {
  return take_over(
      archive, [&]() -> Result<File> { return std::move(file); },
      [&] { return RollbackJournal::begin(archive, at, journal); });
}

Result<void> import_thor_entry(GrfBuilder& b, const ThorArchive& thor, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return nul_in_name();
  const ThorEntry* src = find_thor_entry(thor, name);
  if (src == nullptr) return std::unexpected(GrfError(EntryNotFound{}));
  const std::vector<std::uint8_t> bytes = VASK_TRY(read_thor_stored_bytes(thor, *src));
  const std::uint64_t offset = VASK_TRY(place_block(b, name, bytes.size()));
  VASK_TRY(write_block(b, offset, bytes));
  const auto n = static_cast<std::uint32_t>(bytes.size());  // at most 2^31 - 1: the size field is 32-bit signed
  record_entry(b, name, GrfBuilderEntry{offset, static_cast<std::uint32_t>(src->real_size), n, n, 1});
  return {};
}

Result<void> import_grf_entry(GrfBuilder& b, const GrfArchive& grf, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return nul_in_name();
  const GrfEntry* src = find_grf_entry(grf, name);
  if (src == nullptr) return std::unexpected(GrfError(EntryNotFound{}));
  std::uint64_t n = 0;
  if (src->real_size != 0) {
    const std::optional<std::uint64_t> held = bytes_held(grf.file, src->offset, src->aligned_size);
    if (!held) return import_through_memory(b, grf, *src, name);
    n = *held;
  }
  // The block is placed first, then the stored bytes go straight from one
  // file to the other (in the kernel when it can), never whole in memory.
  const std::uint64_t offset = VASK_TRY(place_copied_block(b, name, n));
  return copy_placed(b, grf, PlacedCopy{name, src, offset, n});
}

std::vector<Result<void>> import_grf_entries(GrfBuilder& b, const GrfArchive& grf,
                                             std::span<const std::string_view> names) {
  std::vector<Result<void>> results(names.size());
  const std::optional<std::uint64_t> source_size = regular_file_size(grf.file);
  // A source known only by reading it, or the archive itself as its own
  // source (a later block may be placed over an earlier entry's bytes not
  // yet copied), or an archive changed in place (each block's old bytes go
  // to the journal before it is written): one entry at a time.
  if (!source_size || maybe_same_file(grf.file, b.file) || b.journal) {
    for (std::size_t i = 0; i < names.size(); ++i) results[i] = import_grf_entry(b, grf, names[i]);
    return results;
  }
  CopyRun run(b, grf, results);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // Placing a name again looks up its block recorded by the earlier import.
    if (run.holds(name)) run.flush();
    const GrfEntry* src = find_grf_entry(grf, name);
    if (src == nullptr) {
      results[i] = std::unexpected(GrfError(EntryNotFound{}));
      continue;
    }
    std::uint64_t n = 0;
    if (src->real_size != 0) {
      const std::optional<std::uint64_t> held = bytes_held_in(*source_size, src->offset, src->aligned_size);
      if (!held) {
        run.flush();
        results[i] = import_grf_entry(b, grf, name);
        continue;
      }
      n = *held;
    }
    auto offset = place_copied_block(b, name, n);
    if (!offset) {
      results[i] = std::unexpected(std::move(offset).error());
      continue;
    }
    run.add(i, PlacedCopy{name, src, *offset, n});
  }
  run.flush();
  return results;
}

std::vector<std::string_view> grf_names_by_position(const GrfArchive& grf) {
  std::vector<std::pair<std::uint64_t, std::string_view>> keyed;
  keyed.reserve(grf.entries.size());
  for (const auto& [name, e] : grf.entries) keyed.emplace_back(e.offset, name);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string_view> names;
  names.reserve(keyed.size());
  for (const auto& [offset, name] : keyed) names.push_back(name);
  return names;
}

Result<bool> remove_builder_entry(GrfBuilder& b, std::string_view name) {
  auto it = b.entries.find(name);
  if (it == b.entries.end()) return false;
  const GrfBuilderEntry e = it->second;
  b.entries.erase(it);
  VASK_TRY(b.allocator.deallocate(e.offset, given_back(e)));
  return true;
}

Result<void> keep_in_journal(GrfBuilder& b, std::span<const std::string_view> names) {
  if (!b.journal) return {};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::string_view name : names) {
    auto it = b.entries.find(name);
    if (it == b.entries.end()) continue;
    const std::uint64_t pos = b.start + it->second.offset;
    ranges.emplace_back(pos, pos + given_back(it->second));
  }
  return b.journal->protect_ahead(b.file, std::move(ranges));
}

Result<void> abandon_archive(GrfBuilder& b) {
  if (b.finished) return {};
  b.finished = true;
  if (!b.journal) return {};
  auto rolled = b.journal->roll_back();
  b.journal.reset();
  return rolled;
}

Result<void> finish_archive(GrfBuilder& b) {
  if (b.finished) return {};
  b.finished = true;  // a failed finish is never tried again, not even by the drop
  Result<void> written;
  try {
    written = write_table_and_header(b);
    if (b.journal && written) written = b.journal->commit(b.file);
  } catch (...) {
    // An allocation that fails while the table is built or written: the
    // drop will not come back to this builder, so the old archive comes
    // back now, before the exception goes on.
    if (b.journal) {
      try {
        (void)b.journal->roll_back();
      } catch (...) {
        // Cut short by a second failure: the journal waits for the next
        // recover_journal; the first exception is the one that goes on.
      }
      b.journal.reset();
    }
    throw;
  }
  if (b.journal) {
    // The archive as it was is better than one half changed; should the
    // playback fail too, the journal stays for the next recover_journal.
    if (!written) (void)b.journal->roll_back();
    b.journal.reset();
  }
  return written;
}

}  // namespace vask
