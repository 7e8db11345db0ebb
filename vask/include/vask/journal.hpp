// Rollback journal of an archive changed in place. Before the in-place
// builder overwrites a byte that the archive as it was still uses (its
// header, its entries' blocks, its file table), the old bytes are copied to
// "{archive file name}.journal" beside the archive and the journal is synced.
// The journal also records the archive file's old length. Once the finished
// archive is synced the journal is marked committed: that mark is the moment
// the change counts as done. An open journal found beside an archive means a
// change in place never got that far; playing it back writes the old bytes over
// whatever the change left and cuts the file to its old length, which gives
// back the archive exactly as it was before.
//
// The file, integers little-endian:
//   header, 78 bytes: "vaskjnl1", u32 format 2, u32 salt (random per
//     journal), u64 the archive file's old length, u32 state (0 open,
//     1 committed), the archive's old 46-byte header, u32 CRC-32 of the 74
//     bytes before it;
//   records, back to back: u64 file position, u32 length (at most 1 MiB),
//     u32 CRC-32 of the salt, the position, the length and the bytes; then
//     the old bytes. A record at position 2^64 - 1 is a note: the 46-byte
//     header that finishing is about to write (never written back).
// Playback stops at the first record that is cut short or fails its CRC:
// a journal is only ever cut in the batch of records still being written,
// and the builder overwrites nothing before that batch is synced. A journal
// whose header is incomplete was cut before the archive was touched at all.
//
// The journal names its archive: it is played back only onto a file at
// least as long as the old archive whose header is the old one or the one
// noted (the change writes nothing else into the header). Any other file
// (an archive converted or replaced meanwhile) is not its archive.
// Format 1, the 28-byte header of the journals written before (format 1,
// salt, old length, CRC), named nothing: its first record at position 0
// holds the old header, and the header a finish wrote keeps the old one's
// signature and version; one without any record is deleted unplayed.
// The commit is the header rewritten as committed and synced, after the
// archive is synced; deleting the journal afterwards is only tidying.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vask/error.hpp"
#include "vask/file.hpp"
#include "vask/grf.hpp"

namespace vask {

// "{archive file name}.journal" in the archive's folder.
std::filesystem::path journal_path(const std::filesystem::path& archive);

enum class JournalPlayback {
  none,         // no journal beside the archive
  discarded,    // a journal cut before its header was whole (or without its archive): deleted, nothing written
  played_back,  // the archive is back as it was before the interrupted change; the journal deleted
  committed,    // the journal of a change that had committed: deleted, nothing written
  foreign,      // the file is not the journal's archive: nothing written, the journal left as it is
};

// Plays back the journal beside `archive`, if there is one and it is that
// archive's.
Result<JournalPlayback> recover_journal(const std::filesystem::path& archive);
// The same for an archive and a journal named inside open folders (FileAt:
// neither name is followed when it is a link).
Result<JournalPlayback> recover_journal(const FileAt& archive, const FileAt& journal);

class RollbackJournal {
 public:
  // Creates the journal of the archive at `path` (`archive` is that archive,
  // open): notes the file's length, its header and the bytes the archive
  // uses, and writes the journal's header. The first batch of records syncs
  // it and the folder, before the write it protects. An existing journal is
  // never replaced ("File exists"): it must be played back first.
  static Result<RollbackJournal> begin(const GrfArchive& archive, const std::filesystem::path& path);
  // The same with the archive and its journal named inside open folders; the
  // journal keeps duplicates of both folders' descriptors.
  static Result<RollbackJournal> begin(const GrfArchive& archive, const FileAt& path, const FileAt& journal);

  RollbackJournal(RollbackJournal&&) noexcept = default;
  RollbackJournal& operator=(RollbackJournal&&) noexcept = default;

  // Before `len` bytes are written at file position `pos` of `archive` (the
  // archive file open for writing): copies those of them that the old
  // archive uses and the journal does not hold yet, then syncs the journal.
  // After a failure every later call fails too: the journal's tail may be
  // torn, and nothing after it would be played back.
  Result<void> protect(const File& archive, std::uint64_t pos, std::uint64_t len);
  // protect for every range (start, end) at once, together with the old
  // header and the old table (which finishing overwrites), in one synced
  // batch: given the blocks a change will give back, the journal then holds
  // everything its writes may overwrite, and they need no sync of their own.
  Result<void> protect_ahead(const File& archive, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);
  // Before finishing writes the table (`table_len` bytes at file position
  // `table_pos`) and then `new_header` at position 0: keeps what they
  // overwrite and notes the new header, in one synced batch.
  Result<void> protect_finish(const File& archive, std::uint64_t table_pos, std::uint64_t table_len,
                              std::span<const std::uint8_t, kGrfHeaderSize> new_header);
  // The archive is complete: syncs it, then marks the journal committed and
  // syncs that (the commit), then deletes the journal (a failure to delete
  // it changes nothing: a committed journal is never played back). An error
  // means the commit did not happen.
  Result<void> commit(const File& archive);
  // Puts the old archive back now (the change failed) and deletes the
  // journal; nothing once committed. When it fails the journal stays, for
  // the next recover_journal.
  Result<void> roll_back();

 private:
  RollbackJournal() = default;
  Result<void> append_range(const File& archive, std::uint64_t pos, std::uint64_t len);
  Result<void> protect_all(const File& archive, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                           std::span<const std::uint8_t> note);

  File archive_dir_;
  std::string archive_name_;
  File journal_dir_;
  std::string journal_name_;
  File journal_;
  std::uint32_t salt_ = 0;
  std::uint64_t old_length_ = 0;
  std::array<std::uint8_t, kGrfHeaderSize> old_header_{};
  bool durable_ = false;         // the journal and its name synced (with the first batch)
  bool header_touched_ = false;  // commit began rewriting the journal's header
  bool committed_ = false;
  std::uint64_t table_start_ = 0;  // file position of the old table
  // What the old archive uses and the journal does not hold yet: start -> end.
  std::map<std::uint64_t, std::uint64_t> pending_;
  bool broken_ = false;
};

}  // namespace vask
