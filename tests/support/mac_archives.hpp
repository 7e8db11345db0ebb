// Packing test fixtures with the host's real archivers: a tar.xz (tar and
// xz) and a ZIP (zip), and SHA-256 digests with sha256sum.
#pragma once

#include <filesystem>
#include <string>

namespace taleno::testing {

// Packs the contents of `dir` (its entries at the archive's top level).
void pack_tar_xz(const std::filesystem::path& dir, const std::filesystem::path& archive);
void pack_zip(const std::filesystem::path& dir, const std::filesystem::path& archive);

// Lowercase hexadecimal SHA-256 of a file, and of bytes.
std::string sha256_of_file(const std::filesystem::path& file);
std::string sha256_of(const std::string& bytes);

}  // namespace taleno::testing
