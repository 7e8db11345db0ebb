/*
 * Builds THOR patch bytes. thor_header writes the shared header and thor_table the multiple-files
 * records; the two whole-patch builders put zlib-compressed contents after that header. The
 * multiple-files builder reserves the table description and fills it once the compressed table's
 * size and offset are known.
 */
#include "thor_writer.hpp"

#include <stdexcept>

#include "vask/thor.hpp"

namespace vask::testing {
namespace {

std::uint32_t count_of(const ThorPatch& p) {
  return p.file_count ? *p.file_count : static_cast<std::uint32_t>(p.files.size());
}

}  // namespace

Bytes thor_header(std::uint8_t flag, std::uint32_t file_count, std::uint16_t mode, std::string_view target) {
  // The target name's length is stored in one byte, so a longer name cannot be written.
  if (target.size() > 255) throw std::invalid_argument("THOR target name longer than 255 bytes");
  ByteWriter w;
  w.str(kThorSignature).u8(flag).u32(file_count).u16(mode).u8(static_cast<std::uint8_t>(target.size())).str(target);
  return w.out;
}

Bytes thor_table(const std::vector<ThorRecord>& records) {
  ByteWriter w;
  for (const auto& r : records) {
    Bytes name = cp1252(r.name);
    w.u8(static_cast<std::uint8_t>(name.size())).raw(name).u8(r.flags);
    // A removed record (flag bit 0 set) carries no offset or sizes.
    if (!(r.flags & 1)) w.u32(r.offset).i32(r.compressed_size).i32(r.real_size);
  }
  return w.out;
}

Bytes thor_multiple_files(const ThorPatch& p) {
  ByteWriter w;
  w.raw(thor_header(p.merge_into_grf ? 1 : 0, count_of(p), kThorMultiple, p.target_grf_name));
  const std::size_t table_desc = w.size();
  w.zeros(8);  // table size and offset, filled in below
  std::vector<ThorRecord> records;
  for (const auto& f : p.files) {
    ThorRecord r{f.name, static_cast<std::uint8_t>(f.removed ? 1 : 0), 0, 0, 0};
    if (!f.removed) {
      Bytes z = zlib_compress(f.content);
      // Offsets count from the start of the patch, since w already holds the header and the 8
      // reserved bytes.
      r.offset = static_cast<std::uint32_t>(w.size());
      r.compressed_size = static_cast<std::int32_t>(z.size());
      r.real_size = static_cast<std::int32_t>(f.content.size());
      w.raw(z);
    }
    records.push_back(std::move(r));
  }
  Bytes table = zlib_compress(thor_table(records));
  const auto table_offset = static_cast<std::uint32_t>(w.size());
  w.raw(table);
  ByteWriter desc;
  desc.i32(static_cast<std::int32_t>(table.size())).u32(table_offset);
  // Overwrites the 8 zero bytes reserved after the header with the table's compressed size and
  // offset.
  std::copy(desc.out.begin(), desc.out.end(), w.out.begin() + static_cast<std::ptrdiff_t>(table_desc));
  return w.out;
}

Bytes thor_single_file(const ThorPatch& p) {
  if (p.files.empty()) throw std::invalid_argument("a single-file THOR patch needs one file");
  const ThorFile& f = p.files.front();
  Bytes z = zlib_compress(f.content);
  Bytes name = cp1252(f.name);
  ByteWriter w;
  w.raw(thor_header(p.merge_into_grf ? 1 : 0, count_of(p), kThorSingle, p.target_grf_name));
  // The single-file entry is a zero byte, the two sizes, then the name with a one-byte length,
  // then the stream. Files after the first are ignored.
  w.u8(0).i32(static_cast<std::int32_t>(z.size())).i32(static_cast<std::int32_t>(f.content.size()));
  w.u8(static_cast<std::uint8_t>(name.size())).raw(name).raw(z);
  return w.out;
}

}  // namespace vask::testing
