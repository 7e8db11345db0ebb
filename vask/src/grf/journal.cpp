#include "vask/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "grf/format.hpp"
#include "grf/try.hpp"

namespace vask {
namespace {

constexpr std::string_view kMagic = "vaskjnl1";
// Format 1 (28-byte header) was written before a journal named its archive;
// it is still read (see recover_journal).
constexpr std::uint32_t kFormatUnnamed = 1;
constexpr std::size_t kUnnamedHeaderSize = 28;
constexpr std::uint32_t kFormat = 2;
constexpr std::size_t kHeaderSize = 78;
constexpr std::uint32_t kOpen = 0;
constexpr std::uint32_t kCommitted = 1;
constexpr std::size_t kRecordHead = 16;
constexpr std::uint64_t kMaxRecord = 1 << 20;
// The position of a note record: the header that finishing is about to
// write into the archive, never written back.
constexpr std::uint64_t kHeaderNote = std::numeric_limits<std::uint64_t>::max();

std::unexpected<GrfError> os_failure(int err) { return std::unexpected(GrfError(IoFailure::from_errno(err))); }

void put_le(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(const std::uint8_t* in, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

std::uint32_t crc(std::uint32_t running, std::span<const std::uint8_t> bytes) {
  // zlib's crc32 takes a 32-bit length: feed it in pieces.
  uLong c = running;
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    c = ::crc32(c, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(c);
}

// A record's checksum covers the journal's salt, so that bytes of an older
// journal left on the disk never pass for this one's.
std::uint32_t record_crc(std::uint32_t salt, const std::uint8_t* head, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 4> s;
  put_le(s.data(), salt, 4);
  std::uint32_t c = crc(0, s);
  c = crc(c, std::span(head, 12));
  return crc(c, data);
}

Result<void> sync_data(int fd) {
  if (::fdatasync(fd) != 0) return os_failure(errno);
  return {};
}

// Makes a creation or a deletion in the folder durable.
Result<void> sync_folder(int dir) {
  if (::fsync(dir) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

// A file named in the folder `dir` keeps, for as long as the journal lives.
struct Place {
  File dir;
  std::string name;
  FileAt at() const { return FileAt{dir.fd(), name}; }
};

Result<Place> keep_place(const FileAt& at) { return Place{VASK_TRY(File::duplicate(at.dir)), at.name}; }

// The folder of `path` opened, and its last name.
Result<Place> place_of(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  return Place{File(fd), path.filename().native()};
}

Result<void> write_at(int fd, std::uint64_t pos, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t r = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (r == 0) return std::unexpected(GrfError(IoFailure::write_zero()));
    bytes = bytes.subspan(static_cast<std::size_t>(r));
    pos += static_cast<std::uint64_t>(r);
  }
  return {};
}

Result<void> read_at(int fd, std::uint64_t pos, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t r = ::pread(fd, out.data(), out.size(), static_cast<off_t>(pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (r == 0) return std::unexpected(GrfError(IoFailure::unexpected_eof()));
    out = out.subspan(static_cast<std::size_t>(r));
    pos += static_cast<std::uint64_t>(r);
  }
  return {};
}

struct JournalHeader {
  std::uint32_t format = kFormat;
  std::uint32_t salt = 0;
  std::uint64_t old_length = 0;
  bool committed = false;
  // The archive's header before the change (format 2 only).
  std::optional<std::array<std::uint8_t, kGrfHeaderSize>> old_header;
};

std::size_t header_size(const JournalHeader& h) { return h.format == kFormat ? kHeaderSize : kUnnamedHeaderSize; }

std::optional<JournalHeader> parse_journal_header(std::span<const std::uint8_t> raw) {
  if (raw.size() < kUnnamedHeaderSize || std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  JournalHeader h;
  h.format = static_cast<std::uint32_t>(get_le(raw.data() + 8, 4));
  h.salt = static_cast<std::uint32_t>(get_le(raw.data() + 12, 4));
  h.old_length = get_le(raw.data() + 16, 8);
  if (h.format == kFormatUnnamed) {
    if (get_le(raw.data() + 24, 4) != crc(0, raw.first(24))) return std::nullopt;
    return h;
  }
  if (h.format != kFormat || raw.size() < kHeaderSize) return std::nullopt;
  if (get_le(raw.data() + 74, 4) != crc(0, raw.first(74))) return std::nullopt;
  const std::uint64_t state = get_le(raw.data() + 24, 4);
  if (state != kOpen && state != kCommitted) return std::nullopt;
  h.committed = state == kCommitted;
  h.old_header.emplace();
  std::copy_n(raw.data() + 28, kGrfHeaderSize, h.old_header->begin());
  return h;
}

std::array<std::uint8_t, kHeaderSize> journal_header_bytes(std::uint32_t salt, std::uint64_t old_length, bool committed,
                                                           std::span<const std::uint8_t, kGrfHeaderSize> old_header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  put_le(out.data() + 8, kFormat, 4);
  put_le(out.data() + 12, salt, 4);
  put_le(out.data() + 16, old_length, 8);
  put_le(out.data() + 24, committed ? kCommitted : kOpen, 4);
  std::copy(old_header.begin(), old_header.end(), out.begin() + 28);
  put_le(out.data() + 74, crc(0, std::span(out).first(74)), 4);
  return out;
}

// A whole record of the journal: where its bytes lie in the journal, and
// where they go in the archive (or kHeaderNote).
struct JournalRecord {
  std::uint64_t data_at = 0;
  std::uint64_t pos = 0;
  std::uint64_t len = 0;
};

// The whole records, in order, up to the first one that is cut or fails its
// CRC; the notes' bytes beside them.
struct JournalContents {
  std::vector<JournalRecord> records;
  std::vector<std::vector<std::uint8_t>> header_notes;
  std::optional<std::vector<std::uint8_t>> first_bytes_at_zero;  // the first record written at position 0
};

Result<JournalContents> read_records(const File& journal, const JournalHeader& header) {
  JournalContents out;
  std::uint64_t at = header_size(header);
  const std::uint64_t n = VASK_TRY(journal.size());
  for (;;) {
    std::array<std::uint8_t, kRecordHead> head;
    if (n < at + kRecordHead) break;
    VASK_TRY(read_at(journal.fd(), at, head));
    const std::uint64_t pos = get_le(head.data(), 8);
    const std::uint64_t len = get_le(head.data() + 8, 4);
    const bool note = pos == kHeaderNote;
    if (len > kMaxRecord || (note && len != kGrfHeaderSize) ||
        (!note && pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - len))
      break;
    if (n - at - kRecordHead < len) break;
    std::vector<std::uint8_t> data(len);
    VASK_TRY(read_at(journal.fd(), at + kRecordHead, data));
    if (get_le(head.data() + 12, 4) != record_crc(header.salt, head.data(), data)) break;
    if (note)
      out.header_notes.push_back(std::move(data));
    else {
      if (pos == 0 && !out.first_bytes_at_zero) out.first_bytes_at_zero = data;
      out.records.push_back(JournalRecord{at + kRecordHead, pos, len});
    }
    at += kRecordHead + len;
  }
  return out;
}

// Whether the archive is the one the journal was written for, as the change
// may have left it: at least as long as it was (a change only adds to the
// file), its header the old one or one the change noted before writing it.
// A journal of the old format did not note its archive: its first record at
// position 0 holds the old header, and a header the finish wrote keeps the
// signature and the version.
Result<bool> journal_belongs(const File& archive, const JournalHeader& header, const JournalContents& contents) {
  const std::uint64_t size = VASK_TRY(archive.size());
  if (size < header.old_length || size < kGrfHeaderSize) return false;
  std::array<std::uint8_t, kGrfHeaderSize> now{};
  VASK_TRY(read_at(archive.fd(), 0, now));
  const auto same = [&](std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kGrfHeaderSize && std::equal(now.begin(), now.end(), bytes.begin());
  };
  if (header.old_header) {
    if (same(*header.old_header)) return true;
    return std::any_of(contents.header_notes.begin(), contents.header_notes.end(), same);
  }
  if (!contents.first_bytes_at_zero || contents.first_bytes_at_zero->size() < kGrfHeaderSize) return false;
  const std::vector<std::uint8_t>& old = *contents.first_bytes_at_zero;
  constexpr std::size_t kSignature = 14, kVersionAt = 42;
  return std::equal(now.begin(), now.begin() + kSignature, old.begin()) &&
         std::equal(now.begin() + kVersionAt, now.end(), old.begin() + kVersionAt);
}

// Writes every whole record back into the archive, then cuts the file to
// its old length and syncs it.
Result<void> play_back(const File& journal, const JournalHeader& header, const JournalContents& contents,
                       const File& archive) {
  for (const JournalRecord& r : contents.records) {
    std::vector<std::uint8_t> data(r.len);
    VASK_TRY(read_at(journal.fd(), r.data_at, data));
    VASK_TRY(write_at(archive.fd(), r.pos, data));
  }
  const std::uint64_t size = VASK_TRY(archive.size());
  if (size > header.old_length && ::ftruncate(archive.fd(), static_cast<off_t>(header.old_length)) != 0)
    return os_failure(errno);
  return sync_data(archive.fd());
}

Result<void> remove_journal(const FileAt& journal) {
  if (::unlinkat(journal.dir, journal.name.c_str(), 0) != 0 && errno != ENOENT) return os_failure(errno);
  return sync_folder(journal.dir);
}

// The used ranges, clipped to [0, limit), sorted and merged.
std::map<std::uint64_t, std::uint64_t> merged_ranges(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                                                     std::uint64_t limit) {
  std::sort(ranges.begin(), ranges.end());
  std::map<std::uint64_t, std::uint64_t> out;
  std::uint64_t cur_start = 0, cur_end = 0;
  bool open = false;
  for (auto [s, e] : ranges) {
    e = std::min(e, limit);
    if (s >= e) continue;
    if (open && s <= cur_end) {
      cur_end = std::max(cur_end, e);
      continue;
    }
    if (open) out.emplace(cur_start, cur_end);
    cur_start = s;
    cur_end = e;
    open = true;
  }
  if (open) out.emplace(cur_start, cur_end);
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& archive) {
  std::filesystem::path p = archive;
  p += ".journal";
  return p;
}

namespace {

// What recover_journal found, before anything is written.
struct FoundJournal {
  File journal;
  JournalHeader header;
};

// Opens and reads the journal's header; nothing when there is no journal,
// or when it was cut before its header was whole (then it is deleted).
Result<std::optional<FoundJournal>> open_journal(const FileAt& path, JournalPlayback& outcome) {
  auto opened = File::open_read_at(path);
  if (!opened) {
    const IoError* io = opened.error().get_if<IoError>();
    // A journal name longer than the folder allows was never created.
    if (io != nullptr && (io->error.os_code() == ENOENT || io->error.os_code() == ENAMETOOLONG)) {
      outcome = JournalPlayback::none;
      return std::nullopt;
    }
    return std::unexpected(std::move(opened).error());
  }
  File journal = std::move(*opened);
  const std::vector<std::uint8_t> raw = VASK_TRY(journal.read_at_most(kHeaderSize));
  const std::optional<JournalHeader> header = parse_journal_header(raw);
  // Cut before its header was whole: the archive was not touched yet.
  if (!header) {
    VASK_TRY(remove_journal(path));
    outcome = JournalPlayback::discarded;
    return std::nullopt;
  }
  // The change had committed; only the deletion of its journal was lost.
  if (header->committed) {
    VASK_TRY(remove_journal(path));
    outcome = JournalPlayback::committed;
    return std::nullopt;
  }
  return FoundJournal{std::move(journal), *header};
}

// recover_journal once the journal's header is read. `check` false: the
// caller knows the archive is the journal's own (its builder rolls back).
Result<JournalPlayback> recover_found(const FileAt& archive, const FileAt& path, const FoundJournal& found,
                                      bool check) {
  auto target = File::open_read_write_at(archive);
  if (!target) {
    const IoError* io = target.error().get_if<IoError>();
    if (io == nullptr || io->error.os_code() != ENOENT) return std::unexpected(std::move(target).error());
    // The archive is gone: a journal holds pieces of it only.
    VASK_TRY(remove_journal(path));
    return JournalPlayback::discarded;
  }
  const JournalContents contents = VASK_TRY(read_records(found.journal, found.header));
  if (check && !found.header.old_header && contents.records.empty()) {
    // An old-format journal without a record: nothing was overwritten yet,
    // and it cannot say whether the file is its archive, so the length it
    // holds is not cut back (what a change appended is never read).
    VASK_TRY(remove_journal(path));
    return JournalPlayback::discarded;
  }
  if (check && !VASK_TRY(journal_belongs(*target, found.header, contents))) return JournalPlayback::foreign;
  VASK_TRY(play_back(found.journal, found.header, contents, *target));
  VASK_TRY(remove_journal(path));
  return JournalPlayback::played_back;
}

Result<JournalPlayback> recover(const FileAt& archive, const FileAt& path, bool check) {
  JournalPlayback outcome = JournalPlayback::none;
  std::optional<FoundJournal> found = VASK_TRY(open_journal(path, outcome));
  if (!found) return outcome;
  return recover_found(archive, path, *found, check);
}

}  // namespace

Result<JournalPlayback> recover_journal(const std::filesystem::path& archive) {
  const Place place = VASK_TRY(place_of(archive));
  return recover(place.at(), FileAt{place.dir.fd(), journal_path(place.name).native()}, true);
}

Result<JournalPlayback> recover_journal(const FileAt& archive, const FileAt& journal) {
  return recover(archive, journal, true);
}

Result<RollbackJournal> RollbackJournal::begin(const GrfArchive& archive, const std::filesystem::path& path) {
  const Place place = VASK_TRY(place_of(path));
  return begin(archive, place.at(), FileAt{place.dir.fd(), journal_path(place.name).native()});
}

Result<RollbackJournal> RollbackJournal::begin(const GrfArchive& archive, const FileAt& path, const FileAt& jpath) {
  const std::uint64_t old_length = VASK_TRY(archive.file.size());
  // Everything a reader of the old archive may read: the header, each
  // entry's block as far as either of its sizes reaches, and the file table
  // with whatever follows it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  used.reserve(archive.entries.size() + 2);
  used.emplace_back(0, kGrfHeaderSize);
  for (const auto& [name, e] : archive.entries)
    used.emplace_back(e.offset, saturating_add(e.offset, std::max(e.aligned_size, e.compressed_size)));
  used.emplace_back(saturating_add(archive.table_offset, kGrfHeaderSize), old_length);

  RollbackJournal j;
  {
    Place a = VASK_TRY(keep_place(path));
    j.archive_dir_ = std::move(a.dir);
    j.archive_name_ = std::move(a.name);
    Place jp = VASK_TRY(keep_place(jpath));
    j.journal_dir_ = std::move(jp.dir);
    j.journal_name_ = std::move(jp.name);
  }
  j.table_start_ = saturating_add(archive.table_offset, kGrfHeaderSize);
  j.pending_ = merged_ranges(std::move(used), old_length);
  j.salt_ = static_cast<std::uint32_t>(std::random_device{}());
  j.old_length_ = old_length;
  // The journal names its archive by the header as it is now.
  VASK_TRY(read_at(archive.file.fd(), 0, j.old_header_));
  int fd;
  do fd = ::openat(jpath.dir, jpath.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  j.journal_ = File(fd);
  const auto header = journal_header_bytes(j.salt_, old_length, false, j.old_header_);
  // Synced with the first batch of records, before anything of the archive
  // is overwritten (what is appended past its old end needs no journal).
  auto started = j.journal_.write_all(header);
  if (!started) {
    (void)::unlinkat(jpath.dir, jpath.name.c_str(), 0);  // nothing of the archive was written
    return std::unexpected(std::move(started).error());
  }
  return j;
}

Result<void> RollbackJournal::append_range(const File& archive, std::uint64_t pos, std::uint64_t len) {
  std::vector<std::uint8_t> record;
  while (len > 0) {
    const std::uint64_t n = std::min(len, kMaxRecord);
    record.resize(kRecordHead + n);
    put_le(record.data(), pos, 8);
    put_le(record.data() + 8, n, 4);
    VASK_TRY(read_at(archive.fd(), pos, std::span(record).subspan(kRecordHead)));
    put_le(record.data() + 12, record_crc(salt_, record.data(), std::span(record).subspan(kRecordHead)), 4);
    VASK_TRY(journal_.write_all(record));
    pos += n;
    len -= n;
  }
  return {};
}

Result<void> RollbackJournal::protect(const File& archive, std::uint64_t pos, std::uint64_t len) {
  return protect_all(archive, {{pos, saturating_add(pos, len)}}, {});
}

Result<void> RollbackJournal::protect_ahead(const File& archive,
                                            std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  ranges.emplace_back(0, kGrfHeaderSize);
  ranges.emplace_back(table_start_, std::numeric_limits<std::uint64_t>::max());
  return protect_all(archive, std::move(ranges), {});
}

Result<void> RollbackJournal::protect_all(const File& archive,
                                          std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                                          std::span<const std::uint8_t> note) {
  if (broken_) return os_failure(EIO);
  const auto wanted = merged_ranges(std::move(ranges), std::numeric_limits<std::uint64_t>::max());
  // The pieces of pending ranges under the wanted ones (both sets are disjoint).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const auto& [ws, we] : wanted) {
    auto it = pending_.upper_bound(ws);
    if (it != pending_.begin() && std::prev(it)->second > ws) --it;
    for (; it != pending_.end() && it->first < we; ++it)
      pieces.emplace_back(std::max(it->first, ws), std::min(it->second, we));
  }
  if (pieces.empty() && note.empty()) return {};
  broken_ = true;  // until the batch is written and synced
  for (const auto& [s, e] : pieces) VASK_TRY(append_range(archive, s, e - s));
  if (!note.empty()) VASK_TRY(journal_.write_all(note));
  VASK_TRY(sync_data(journal_.fd()));
  if (!durable_) {
    VASK_TRY(sync_folder(journal_dir_.fd()));  // the journal's name, created by begin
    durable_ = true;
  }
  broken_ = false;
  for (const auto& [s, e] : pieces) {
    auto it = std::prev(pending_.upper_bound(s));  // the pending range holding the piece
    const auto [ps, pe] = *it;
    pending_.erase(it);
    if (ps < s) pending_.emplace(ps, s);
    if (e < pe) pending_.emplace(e, pe);
  }
  return {};
}

Result<void> RollbackJournal::protect_finish(const File& archive, std::uint64_t table_pos, std::uint64_t table_len,
                                             std::span<const std::uint8_t, kGrfHeaderSize> new_header) {
  std::vector<std::uint8_t> note(kRecordHead + kGrfHeaderSize);
  put_le(note.data(), kHeaderNote, 8);
  put_le(note.data() + 8, kGrfHeaderSize, 4);
  std::copy(new_header.begin(), new_header.end(), note.begin() + kRecordHead);
  put_le(note.data() + 12, record_crc(salt_, note.data(), std::span(note).subspan(kRecordHead)), 4);
  return protect_all(archive, {{table_pos, saturating_add(table_pos, table_len)}, {0, kGrfHeaderSize}}, note);
}

Result<void> RollbackJournal::commit(const File& archive) {
  if (broken_) return os_failure(EIO);
  VASK_TRY(sync_data(archive.fd()));
  // The commit: the journal's header marked committed and synced. From here
  // on the archive is the new one, whatever follows: a journal marked so is
  // only ever deleted, so neither a failed deletion nor one that does not
  // reach the disk can bring the old archive back, or report it back.
  header_touched_ = true;
  const auto committed = journal_header_bytes(salt_, old_length_, true, old_header_);
  VASK_TRY(write_at(journal_.fd(), 0, committed));
  VASK_TRY(sync_data(journal_.fd()));
  committed_ = true;
  journal_ = File();
  // Nothing here allocates: an allocation that failed after the mark would
  // report a change as failed that has happened.
  (void)::unlinkat(journal_dir_.fd(), journal_name_.c_str(), 0);  // what is left, the next recover_journal deletes
  return {};
}

Result<void> RollbackJournal::roll_back() {
  if (committed_) return {};
  const FileAt path{journal_dir_.fd(), journal_name_};
  if (header_touched_) {
    // The commit's mark may be in the header: put the open header back.
    const auto open = journal_header_bytes(salt_, old_length_, false, old_header_);
    VASK_TRY(write_at(journal_.fd(), 0, open));
    VASK_TRY(sync_data(journal_.fd()));
    header_touched_ = false;
  }
  JournalPlayback outcome = JournalPlayback::none;
  std::optional<FoundJournal> found = VASK_TRY(open_journal(path, outcome));
  if (!found) return {};
  VASK_TRY(recover_found(FileAt{archive_dir_.fd(), archive_name_}, path, *found, false));
  journal_ = File();
  return {};
}

}  // namespace vask
