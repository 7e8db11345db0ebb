/*
 * Walks an archive's headers with libarchive, counting entries and summing their declared sizes,
 * and uses that total to check free space before unpacking.
 */
#include "mac/archive_content.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>

#include "cache/path_text.hpp"
#include "core/log.hpp"

namespace taleno {
namespace {

// Deleter that frees the reader on every return path.
struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::optional<DeclaredContent> declared_content(const std::filesystem::path& archive_file) {
  std::unique_ptr<archive, ArchiveReader> in(archive_read_new());
  if (!in) return std::nullopt;
  archive_read_support_filter_all(in.get());
  archive_read_support_format_zip(in.get());
  archive_read_support_format_tar(in.get());
  DeclaredContent content;
  int r = archive_read_open_filename(in.get(), archive_file.c_str(), 1 << 16);
  archive_entry* entry = nullptr;
  // Stops at the first code that is not OK, including a failed open, which leaves r different from
  // ARCHIVE_EOF.
  while (r == ARCHIVE_OK && (r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    ++content.entries;
    // Entries without a size, or with a negative one, count as zero bytes.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const auto bytes = static_cast<std::uint64_t>(size > 0 ? size : 0);
    // The sum stops at UINT64_MAX instead of wrapping around.
    content.bytes = bytes > UINT64_MAX - content.bytes ? UINT64_MAX : content.bytes + bytes;
  }
  if (r == ARCHIVE_EOF) return content;
  const char* why = archive_error_string(in.get());
  LOG_WARN("taleno_launcher::mac", "No se pudo leer lo que trae {}: {}", path_text(archive_file),
           why ? why : "error desconocido de libarchive");
  return std::nullopt;
}

Result<void> require_room_for(const std::filesystem::path& archive_file, const std::filesystem::path& folder) {
  if (const std::optional<DeclaredContent> content = declared_content(archive_file))
    return require_room_to_unpack(folder, *content);
  // An archive whose headers cannot be read is not refused here; the check passes.
  return {};
}

}  // namespace taleno
