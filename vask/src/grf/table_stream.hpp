// A compressed file table inflated piece by piece and read record by record
// as the pieces arrive, so the table is never held whole. On a large table
// the inflating runs on a second thread while the calling thread reads the
// records: the two take about as long as each other, so the open waits for
// the slower one instead of for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "grf/table_records.hpp"

namespace vask {

// From this much packed table on (about a megabyte inflated) the second
// thread is worth its start; smaller tables are read on the calling thread.
inline constexpr std::size_t kSecondThreadFrom = 64 * 1024;

// The entries of the table in `packed` (a zlib stream), nullopt when its
// records do not parse, or the inflater's error text. Past the last record
// the rest of the stream is still inflated, so a stream that is corrupt
// further on fails the same way wherever the list ended.
std::expected<std::optional<GrfEntryMap>, std::string> read_table_stream(std::span<const std::uint8_t> packed,
                                                                         TableRecords records);

}  // namespace vask
