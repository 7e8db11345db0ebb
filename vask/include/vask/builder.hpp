// GRF archive builder: writes archives of major version 2 or 3, either new
// (at the end of a file) or in place over an existing archive. Entries are
// copied as stored bytes, never recompressed; the file table and the header
// are written by finish_archive (or by the destructor). In place, the
// builder keeps a rollback journal (vask/journal.hpp) of every old byte it
// overwrites, so that an end of the process at any moment leaves the
// archive recoverable as it was before; finishing deletes the journal.
//
// Calling order: one constructor (open_builder_output / builder_from_archive),
// any number of imports or removals, then finish_archive once, or a drop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vask/dyn_alloc.hpp"
#include "vask/error.hpp"
#include "vask/file.hpp"
#include "vask/grf.hpp"
#include "vask/journal.hpp"
#include "vask/thor.hpp"

namespace vask {

struct GrfBuilderEntry {
  std::uint64_t offset = 0;  // archive position of the block, header included
  std::uint32_t real_size = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t aligned_size = 0;  // bytes the block holds
  std::uint8_t flags = 0;
  bool operator==(const GrfBuilderEntry&) const = default;
};

class GrfBuilder {
 public:
  GrfBuilder(File file, std::uint64_t start, DynAlloc allocator, std::uint32_t major, std::uint32_t minor);
  GrfBuilder(GrfBuilder&&) noexcept = default;
  GrfBuilder& operator=(GrfBuilder&&) = delete;
  GrfBuilder(const GrfBuilder&) = delete;
  GrfBuilder& operator=(const GrfBuilder&) = delete;
  // Finishes the archive when that has not been done (its error is dropped),
  // then closes the file; in place, abandons it instead (abandon_archive).
  // Dropped by an exception (an allocation that failed in an import), a new
  // archive is left without a table, and an in-place one is played back.
  ~GrfBuilder();

  File file;
  NameMap<GrfBuilderEntry> entries;
  std::uint64_t start = 0;  // file position of archive position 0
  DynAlloc allocator;
  std::uint32_t version_major = 0;
  std::uint32_t version_minor = 0;
  bool finished = false;
  // In place only: the old bytes of the archive, kept before they are overwritten.
  std::optional<RollbackJournal> journal;
};

// Starts a new archive at the end of `file` (46 placeholder bytes for the header).
Result<GrfBuilder> open_builder_output(File file, std::uint32_t major, std::uint32_t minor);

// Takes over an open archive of major version 2 or 3 to change it in place:
// its entries and free space, its version; the path is opened again for
// reading and writing, and its rollback journal is started (failing with
// "File exists" when a journal is already there: recover_journal first).
// The caller then closes the reader.
Result<GrfBuilder> builder_from_archive(const GrfArchive& archive, const std::filesystem::path& path);
// The same with the archive already open for reading and writing (`file`,
// which the builder takes), named `at` inside an open folder, and its
// journal under the name `journal` (FileAt: neither is followed when it is
// a link). Nothing is opened by path.
Result<GrfBuilder> builder_from_archive(const GrfArchive& archive, File file, const FileAt& at, const FileAt& journal);

// Copies the patch entry's stored bytes into the archive (flags 1). A name
// holding a NUL cannot be written into the table: SerializationError "Entry
// name holds a NUL byte" for it, before anything is placed (also in
// import_grf_entry and encode_entry_name).
Result<void> import_thor_entry(GrfBuilder& builder, const ThorArchive& thor, std::string_view name);
// Copies the source archive entry's stored bytes, sizes and flags.
Result<void> import_grf_entry(GrfBuilder& builder, const GrfArchive& grf, std::string_view name);

// import_grf_entry for each name in turn, with the same outcome: the same
// blocks placed, the same table records in the same order, the same
// allocator state and, per name, the same error (one result per name, in
// order). What differs is the copying: a run of entries that lie back to
// back in the source and are placed back to back in the archive goes over
// in one kernel copy. Names in the source's stored order (see
// grf_names_by_position) into a new archive make the whole run one copy.
std::vector<Result<void>> import_grf_entries(GrfBuilder& builder, const GrfArchive& grf,
                                             std::span<const std::string_view> names);

// The archive's entry names by the position of their stored bytes (ties by
// name): the order in which a batch import copies them in the fewest runs.
std::vector<std::string_view> grf_names_by_position(const GrfArchive& grf);

// Takes the entry out of the table and gives its block back to the
// allocator: min(compressed_size, aligned_size) bytes from its offset (the
// padding of a block stays occupied; a compressed size claiming more than
// its block never frees a neighbour's bytes). Replacing an entry gives back
// the same. False when the builder has no such entry.
Result<bool> remove_builder_entry(GrfBuilder& builder, std::string_view name);

// In place: copies to the journal, in one synced batch, the old header, the
// old table and what the named entries give back when replaced or removed
// (names the builder lacks add nothing). Called with every name a patch
// replaces or removes, before its imports, it spares them a journal sync
// each. Nothing to do for a new archive.
Result<void> keep_in_journal(GrfBuilder& builder, std::span<const std::string_view> names);

// Writes the zlib-compressed table and then the header, the header in one
// write. In place, the archive is then synced and the journal deleted; when
// any of that fails, or throws (std::bad_alloc while the table is built),
// the journal is played back at once, so the archive is the old one again
// (an exception then goes on to the caller). Runs once; a second call (or
// the drop after a finish) does nothing.
Result<void> finish_archive(GrfBuilder& builder);

// Gives the change up, after a failure: in place, the journal is played back
// at once, so the archive is byte for byte what it was (should the playback
// fail too, the error, and the journal stays for the next recover_journal);
// a new archive is left without a table. Runs once, like finish_archive.
Result<void> abandon_archive(GrfBuilder& builder);

// Pieces of finish_archive, usable on their own.
// The version-2 header after the signature: key bytes 0x01..0x0E, table
// position - 46, seed 0, entry count + 7, version.
Result<void> write_header(const File& file, std::uint32_t table_offset, std::uint32_t entry_count,
                          std::uint32_t version);
Result<void> write_u32(const File& file, std::uint32_t value);
// The name in windows-1252 and a NUL, appended to `table`.
Result<void> encode_entry_name(std::string_view name, std::vector<std::uint8_t>& table);

}  // namespace vask
