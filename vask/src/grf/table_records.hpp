// The records of a version-2 or version-3 file table, read as its inflated
// bytes arrive, so the table never needs to be held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vask/grf_entry.hpp"

namespace vask {

class TableRecords {
 public:
  // `offset_width`: 4 (version 2) or 8 (version 3). `expected_bytes`: about
  // how long the inflated table is, to size the first buffers (a guess only).
  TableRecords(std::int64_t file_count, std::size_t offset_width, std::size_t expected_bytes);

  // Reads the whole records at the start of `bytes`: the number of bytes they
  // took. A record cut by the end of `bytes` is left for the next call with
  // more bytes, unless `last` says no more follow.
  std::size_t feed(std::span<const std::uint8_t> bytes, bool last);
  // Reads every record of a table inflated whole, as feed(table, true)
  // would. The names are decoded into the table's own bytes, over records
  // already read, so they need no memory of their own: the table, cut down
  // to the names at its start, becomes their store.
  void read_whole(MallocBytes table, std::size_t size);
  // False once the list has ended: every further byte is ignored.
  bool wants_more() const { return !stopped_; }
  // The entries, or nullopt when the table does not parse; after the last feed.
  std::optional<GrfEntryMap> finish() &&;

 private:
  // Where the next name goes: over the read part of a whole table when it
  // is far enough behind `pos`, else in the arena.
  char* name_room(std::size_t pos, std::size_t need);
  std::string_view keep_name(const char* text, std::size_t len);

  GrfEntryMap::Records records_;
  MallocBytes whole_;               // the table read by read_whole
  std::size_t whole_kept_ = 0;      // bytes of it holding names
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
  std::size_t fixed_;
  bool offset64_;
  bool stopped_ = false;
  bool failed_ = false;
};

}  // namespace vask
