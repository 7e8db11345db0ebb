// Release fixtures made with the real tools: minisign key pairs and
// signatures, tar.gz packages of a bundle folder (tar), and hand-made
// archives with hostile entries (libarchive's writer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace taleno::testing {

// Points HOME at `home` while it lives (the client folder of the code under
// test then lands below it), and puts the previous value back.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home);
  ~HomeOverride();
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

std::string base64(std::string_view bytes);

// The bytes of `s`, as the updater's functions take a package or a file.
inline std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A key pair generated with `minisign -G -W` in `dir`.
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey;  // base64 of the public-key file, as the settings carry it
};
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// Signs `content` with `minisign -S` (prehashed, or legacy with -l) and
// gives the base64 of the signature file, as the feed carries it.
std::string sign(const SigningKey& key, std::string_view content, bool legacy = false);

// Runs scripts/sign-update over `package_file` and gives what it prints: the
// feed's `platforms` entry, {"PLATFORM":{"url":URL,"signature":...}}.
// Throws when the script fails.
std::string sign_update(const std::filesystem::path& secret_key, const std::filesystem::path& package_file,
                        std::string_view version, std::string_view platform, std::string_view url);

// Signs `content` as release `version` for `platform` with scripts/sign-update
// and gives the base64 of the signature file, as the feed carries it.
std::string sign_release(const SigningKey& key, std::string_view content, std::string_view version,
                         std::string_view platform);

// The bytes of `tar -czf` over `parent/name`.
std::string pack_folder(const std::filesystem::path& parent, const std::string& name);

// Writes a small bundle folder: the bundle marker, an executable at
// Contents/MacOS/Taleno-Launcher, nested files and a relative link.
void write_bundle(const std::filesystem::path& bundle, std::string_view version);

struct TarEntry {
  enum class Kind { file, executable, folder, symlink, hardlink, fifo };
  std::string path;
  Kind kind = Kind::file;
  std::string data;  // file content, or the link target
};
// A gzip-compressed tar archive of exactly these entries, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// A gzip-compressed tar archive of the folder `top` and, in it, the file
// `name` whose header declares `size` bytes; the archive ends right after
// that header (what an unpacker reads before it writes anything).
std::string tar_gz_declaring(const std::string& top, const std::string& name, std::uint64_t size);

// The names of the entries of `dir`, sorted.
std::vector<std::string> sorted_names(const std::filesystem::path& dir);

// Writes `content` at `path`, making the folders above it.
void put_file(const std::filesystem::path& path, std::string_view content);

// Every path below `root` with what it is: file content, "<dir>", or "-> target".
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace taleno::testing
