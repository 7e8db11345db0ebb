/*
 * Builds hand-made THOR patch bytes and reads GRF archives and folders back for on-disk tests.
 * thor_raw writes a header, a reserved descriptor slot, each kept entry's stored bytes and a
 * zlib-compressed entry table, then fills the slot in. grf_contents opens an archive through vask
 * and inflates each entry with a private helper.
 */
#include "support/disk_fixtures.hpp"

#include <zlib.h>

#include <fstream>
#include <sstream>

#include <vask/grf.hpp>

namespace taleno::testing {

using vask::testing::ByteWriter;

Bytes thor_raw(bool merge_into_grf, const std::string& target, const std::vector<RawThorEntry>& entries) {
  ByteWriter w;
  w.raw(vask::testing::thor_header(merge_into_grf ? 1 : 0, static_cast<std::uint32_t>(entries.size()),
                                   vask::testing::kThorMultiple, target));
  // Eight bytes are reserved for the table's compressed size and offset, which are known only once
  // the data and table are written.
  const std::size_t desc = w.size();
  w.zeros(8);
  std::vector<vask::testing::ThorRecord> records;
  for (const auto& e : entries) {
    vask::testing::ThorRecord r{e.name, static_cast<std::uint8_t>(e.removed ? 1 : 0), 0, 0, 0};
    // Removed entries get no data and keep offset and sizes of 0.
    if (!e.removed) {
      r.offset = static_cast<std::uint32_t>(w.size());
      // Without a given value, 10 stored bytes are recorded as 10; a given value is written as it
      // is, even when it disagrees with the stored bytes.
      r.compressed_size = e.compressed_size.value_or(static_cast<std::int32_t>(e.stored.size()));
      r.real_size = e.real_size;
      w.raw(e.stored);
    }
    records.push_back(std::move(r));
  }
  Bytes table = vask::testing::zlib_compress(vask::testing::thor_table(records));
  const auto table_offset = static_cast<std::uint32_t>(w.size());
  w.raw(table);
  ByteWriter d;
  d.i32(static_cast<std::int32_t>(table.size())).u32(table_offset);
  // Overwrites the reserved slot with the descriptor: the compressed table size, then the table
  // offset.
  std::copy(d.out.begin(), d.out.end(), w.out.begin() + static_cast<std::ptrdiff_t>(desc));
  return w.out;
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  vask::testing::write_file(path, bytes);
}

namespace {

// Inflates into exactly `expected` bytes: data that inflates longer makes uncompress fail and
// yields nothing, and shorter output is trimmed to its real length.
std::optional<std::string> inflate_all(const std::vector<std::uint8_t>& in, std::size_t expected) {
  std::string out(expected, '\0');
  uLongf len = static_cast<uLongf>(expected);
  // An entry whose real size is 0 counts as inflated only when nothing is stored.
  if (expected == 0) return in.empty() ? std::optional<std::string>("") : std::nullopt;
  if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &len, in.data(), static_cast<uLong>(in.size())) != Z_OK)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::map<std::string, std::string> grf_contents(const std::filesystem::path& archive) {
  std::map<std::string, std::string> out;
  auto grf = vask::open_archive(archive);
  if (!grf) return out;
  for (const auto& [name, entry] : grf->entries) {
    auto stored = vask::read_stored_bytes(*grf, entry);
    if (!stored) continue;
    // Only the recorded compressed length is inflated, so any bytes read past it are dropped.
    stored->resize(std::min<std::size_t>(stored->size(), entry.compressed_size));
    auto text = inflate_all(*stored, entry.real_size);
    out[std::string(name)] = text ? *text : "<raw>" + std::string(stored->begin(), stored->end());
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> grf_version(const std::filesystem::path& archive) {
  auto grf = vask::open_archive(archive);
  if (!grf) return {0, 0};
  return {grf->version_major, grf->version_minor};
}

std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  // Errors end the walk quietly, so a missing folder gives an empty map.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[std::filesystem::relative(it->path(), dir).string()] = s.str();
  }
  return out;
}

}  // namespace taleno::testing
