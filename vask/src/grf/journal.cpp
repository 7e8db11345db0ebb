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
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kRecordHead = 16;
constexpr std::uint64_t kMaxRecord = 1 << 20;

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
Result<void> sync_folder(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  File folder = VASK_TRY(File::open_read(dir));
  if (::fsync(folder.fd()) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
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
  std::uint32_t salt = 0;
  std::uint64_t old_length = 0;
};

std::optional<JournalHeader> parse_journal_header(std::span<const std::uint8_t> raw) {
  if (raw.size() < kHeaderSize || std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  if (get_le(raw.data() + 8, 4) != kFormat) return std::nullopt;
  if (get_le(raw.data() + 24, 4) != crc(0, raw.first(24))) return std::nullopt;
  return JournalHeader{static_cast<std::uint32_t>(get_le(raw.data() + 12, 4)), get_le(raw.data() + 16, 8)};
}

// Writes every whole record back into the archive, then cuts the file to
// its old length and syncs it.
Result<void> play_back(const File& journal, const JournalHeader& header, const File& archive) {
  for (;;) {
    std::array<std::uint8_t, kRecordHead> head;
    auto got = journal.read_at_most(kRecordHead);
    if (!got) return std::unexpected(std::move(got).error());
    if (got->size() < kRecordHead) break;
    std::copy(got->begin(), got->end(), head.begin());
    const std::uint64_t pos = get_le(head.data(), 8);
    const std::uint64_t len = get_le(head.data() + 8, 4);
    if (len > kMaxRecord || pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - len) break;
    auto data = journal.read_at_most(len);
    if (!data) return std::unexpected(std::move(data).error());
    if (data->size() < len) break;
    if (get_le(head.data() + 12, 4) != record_crc(header.salt, head.data(), *data)) break;
    if (auto put = write_at(archive.fd(), pos, *data); !put) return put;
  }
  const std::uint64_t size = VASK_TRY(archive.size());
  if (size > header.old_length && ::ftruncate(archive.fd(), static_cast<off_t>(header.old_length)) != 0)
    return os_failure(errno);
  return sync_data(archive.fd());
}

Result<void> remove_journal(const std::filesystem::path& journal) {
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return sync_folder(journal);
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

Result<JournalPlayback> recover_journal(const std::filesystem::path& archive) {
  const std::filesystem::path path = journal_path(archive);
  auto opened = File::open_read(path);
  if (!opened) {
    const IoError* io = opened.error().get_if<IoError>();
    if (io != nullptr && io->error.os_code() == ENOENT) return JournalPlayback::none;
    return std::unexpected(std::move(opened).error());
  }
  const File journal = std::move(*opened);
  const std::vector<std::uint8_t> raw = VASK_TRY(journal.read_at_most(kHeaderSize));
  const std::optional<JournalHeader> header = parse_journal_header(raw);
  // Cut before its header was whole: the archive was not touched yet.
  if (!header) {
    VASK_TRY(remove_journal(path));
    return JournalPlayback::discarded;
  }
  auto target = File::open_read_write(archive);
  if (!target) {
    const IoError* io = target.error().get_if<IoError>();
    if (io == nullptr || io->error.os_code() != ENOENT) return std::unexpected(std::move(target).error());
    // The archive is gone: a journal holds pieces of it only.
    VASK_TRY(remove_journal(path));
    return JournalPlayback::discarded;
  }
  VASK_TRY(play_back(journal, *header, *target));
  VASK_TRY(remove_journal(path));
  return JournalPlayback::played_back;
}

Result<RollbackJournal> RollbackJournal::begin(const GrfArchive& archive, const std::filesystem::path& path) {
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
  j.archive_path_ = path;
  j.table_start_ = saturating_add(archive.table_offset, kGrfHeaderSize);
  j.pending_ = merged_ranges(std::move(used), old_length);
  j.salt_ = static_cast<std::uint32_t>(std::random_device{}());
  const std::filesystem::path jpath = journal_path(path);
  int fd;
  do fd = ::open(jpath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  j.journal_ = File(fd);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  put_le(header.data() + 8, kFormat, 4);
  put_le(header.data() + 12, j.salt_, 4);
  put_le(header.data() + 16, old_length, 8);
  put_le(header.data() + 24, crc(0, std::span(header).first(24)), 4);
  auto started = [&]() -> Result<void> {
    VASK_TRY(j.journal_.write_all(header));
    VASK_TRY(sync_data(j.journal_.fd()));
    return sync_folder(jpath);
  }();
  if (!started) {
    (void)::unlink(jpath.c_str());  // nothing of the archive was written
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
  return protect_all(archive, {{pos, saturating_add(pos, len)}});
}

Result<void> RollbackJournal::protect_ahead(const File& archive,
                                            std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  ranges.emplace_back(0, kGrfHeaderSize);
  ranges.emplace_back(table_start_, std::numeric_limits<std::uint64_t>::max());
  return protect_all(archive, std::move(ranges));
}

Result<void> RollbackJournal::protect_all(const File& archive,
                                          std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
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
  if (pieces.empty()) return {};
  broken_ = true;  // until the batch is written and synced
  for (const auto& [s, e] : pieces) VASK_TRY(append_range(archive, s, e - s));
  VASK_TRY(sync_data(journal_.fd()));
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

Result<void> RollbackJournal::commit(const File& archive) {
  if (broken_) return os_failure(EIO);
  VASK_TRY(sync_data(archive.fd()));
  journal_ = File();
  return remove_journal(journal_path(archive_path_));
}

Result<void> RollbackJournal::roll_back() const {
  VASK_TRY(recover_journal(archive_path_));
  return {};
}

}  // namespace vask
