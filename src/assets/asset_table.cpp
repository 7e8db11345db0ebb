/*
 * Serves the embedded front end from the generated table. Look-ups go to the sorted-table search
 * in lookup, and read resolves a path, reports its MIME type and Brotli-decompresses the entry
 * into a new string on every call.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <stdexcept>
#include <string>

#include "assets/generated_table.hpp"
#include "assets/lookup.hpp"

namespace taleno::assets {

std::span<const Entry> entries() { return {generated::kEntries, generated::kEntryCount}; }

const Entry* find_exact(std::string_view path) { return find_in(entries(), path); }

const Entry& resolve(std::string_view path) {
  const Entry* entry = resolve_in(entries(), path);
  // The build refuses a front end without index.html, so this cannot happen.
  if (entry == nullptr) throw std::logic_error("the embedded front end has no start page");
  return *entry;
}

std::optional<std::string> decompress(const Entry& entry) {
  // The buffer is sized from the recorded plain size. BrotliDecoderDecompress gets that capacity
  // through `size` and sets `size` to the number of bytes it wrote.
  std::string plain(entry.plain_size, '\0');
  std::size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                              reinterpret_cast<uint8_t*>(plain.data()));
  // A stream that decodes to a size other than the recorded one is treated as corrupt, the same as
  // a decoder failure.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
  return plain;
}

std::optional<std::string> read(std::string_view path, std::string* mime_out) {
  const Entry& entry = resolve(path);
  if (mime_out != nullptr) *mime_out = entry.mime;
  return decompress(entry);
}

std::string_view script_path() { return generated::kScriptPath; }

std::string_view script_digest() { return generated::kScriptDigest; }

}  // namespace taleno::assets
