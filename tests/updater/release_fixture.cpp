/*
 * Builds the updater tests' fixtures: minisign keys and signatures and signed entries made by
 * running tools through the shell, tar.gz packages packed by tar from a real folder or built with
 * libarchive from a list of entries, and raw headers that declare sizes no data backs. It also
 * writes a sample bundle, turns a tree into a map from relative path to content, "<dir>" or "->
 * target", and swaps HOME for a scope. Every shell command that exits nonzero throws
 * std::runtime_error naming the command. sign and sign_release write fixed file names in the key's
 * folder, so each call overwrites the previous call's files.
 */
#include "release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace taleno::testing {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so gzip bytes and NULs come back exactly as stored.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// trunc overwrites earlier content. The explicit size keeps embedded NULs that a C-string write
// would cut.
void spit(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Single quotes keep paths with spaces, such as a bundle folder name, as one shell argument.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// stdin comes from /dev/null, so a tool that prompts gets end of input instead of waiting on the
// terminal. Output is discarded, and only the exit status decides success.
void run(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("fixture command failed: " + command);
}

}  // namespace

// The previous value is stored only when HOME was set, so the destructor can tell whether to
// restore it or unset it. The folder is created before HOME points at it.
HomeOverride::HomeOverride(const fs::path& home) {
  if (const char* h = std::getenv("HOME")) previous_ = h;
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
}

HomeOverride::~HomeOverride() {
  if (previous_) {
    ::setenv("HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// Standard base64 with '=' padding. Worked example: "Ma" leaves rest 2 with v = 0x4D6100, whose
// groups 19, 22, 4 give "TWE=". "M" alone gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The loop runs only while a whole triple remains. For 5 bytes it handles bytes 0 to 2, then
  // stops at i = 3, leaving rest 2.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// -W makes a key without a password, so run needs no input, and -f overwrites files left by an
// earlier call. pubkey is the base64 of the whole public key file, not just the key line.
SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file));
  key.pubkey = base64(slurp(key.public_file));
  return key;
}

// -l asks minisign for a legacy signature. The trusted comment is fixed. The result is the base64
// of the whole .minisig file.
std::string sign(const SigningKey& key, std::string_view content, bool legacy) {
  fs::path dir = key.secret_file.parent_path();
  fs::path file = dir / "to-sign.bin";
  fs::path sig = dir / "to-sign.bin.minisig";
  spit(file, content);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(key.secret_file) + " -m " +
      quoted(file) + " -x " + quoted(sig) + " -t 'taleno test release'");
  return base64(slurp(sig));
}

// The tool's stdout goes to a file beside the package, which is read and removed. Its stderr is
// dropped, so a failure shows only as the thrown command text.
std::string sign_update(const fs::path& secret_key, const fs::path& package_file, std::string_view version,
                        std::string_view platform, std::string_view url) {
  const fs::path out = package_file.string() + ".entry.json";
  const std::string command = std::string("'") + TALENO_SIGN_UPDATE + "' " + quoted(secret_key) + " " +
                              quoted(package_file) + " '" + std::string(version) + "' '" + std::string(platform) +
                              "' '" + std::string(url) + "' </dev/null >" + quoted(out) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
  std::string entry = slurp(out);
  fs::remove(out);
  return entry;
}

// The URL is a fixed name, and only the platform's signature is kept. parse throws on output that
// is not JSON, and at throws if the platform or signature key is missing.
std::string sign_release(const SigningKey& key, std::string_view content, std::string_view version,
                         std::string_view platform) {
  const fs::path file = key.secret_file.parent_path() / "to-sign.bin";
  spit(file, content);
  const auto entry = nlohmann::json::parse(sign_update(key.secret_file, file, version, platform, "paquete.tar.gz"));
  return entry.at(std::string(platform)).at("signature").get<std::string>();
}

// -C parent makes every archive path start with `name`, e.g. "Nuevo.app/Contents/...". The archive
// is written inside parent beside the folder and removed after reading.
std::string pack_folder(const fs::path& parent, const std::string& name) {
  fs::path out = parent / (name + ".tar.gz");
  run("tar -czf " + quoted(out) + " -C " + quoted(parent) + " " + quoted(fs::path(name)));
  std::string bytes = slurp(out);
  fs::remove(out);
  return bytes;
}

// Each file's content carries the version, so two versions' snapshots differ. The start.html link
// and the empty marker are the same in every version.
void write_bundle(const fs::path& bundle, std::string_view version) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources" / "ui");
  spit(bundle / "Contents" / "MacOS" / "Taleno-Launcher", "#!/bin/sh\necho " + std::string(version) + "\n");
  ::chmod((bundle / "Contents" / "MacOS" / "Taleno-Launcher").c_str(), 0755);
  spit(bundle / "Contents" / "Info.plist", "<plist>" + std::string(version) + "</plist>");
  spit(bundle / "Contents" / "Resources" / "ui" / "index.html", "<html>" + std::string(version) + "</html>");
  fs::create_symlink("ui/index.html", bundle / "Contents" / "Resources" / "start.html");
  spit(bundle / ".taleno-launcher-bundle", "");
}

// Entries go out in the given order as pax_restricted tar, gzip-compressed into a 16 MiB memory
// buffer. No parent folder entries are added, so callers list any folder entries they want.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  std::vector<char> buffer(std::size_t{16} << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.kind) {
      case TarEntry::Kind::file:
      case TarEntry::Kind::executable:
        archive_entry_set_filetype(entry, AE_IFREG);
        // file and executable differ only in mode 0644 versus 0755, which is what the "without the
        // execute bit" case relies on.
        archive_entry_set_perm(entry, e.kind == TarEntry::Kind::file ? 0644 : 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The hard link target is another entry's archive path, e.g. "T.app/Versions/A/lib", not a
        // path relative to the link.
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0644);
        break;
    }
    archive_write_header(a, entry);
    // Only regular-file kinds carry data. Links, folders and fifos are header-only.
    if (e.kind == TarEntry::Kind::file || e.kind == TarEntry::Kind::executable) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // used holds the compressed length once the archive is closed.
  return std::string(buffer.data(), used);
}

namespace {

// One ustar header block: `name`, type flag `type`, `size` in octal.
std::string ustar_header(const std::string& name, char type, std::uint64_t size) {
  // One 512-byte block with the ustar field offsets: name 0, mode 100, uid 108, gid 116, size 124,
  // mtime 136, checksum 148, type 156, magic 257, version 263.
  std::string h(512, '\0');
  auto field = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  auto octal = [](std::uint64_t v, int digits) { return fmt::format("{:0{}o}", v, digits); };
  field(0, name);
  field(100, octal(type == '5' ? 0755 : 0644, 7));
  field(108, octal(0, 7));
  field(116, octal(0, 7));
  // Eleven octal digits reach 8^11 - 1, about 8 GiB, so 3 GiB fits as "30000000000".
  field(124, octal(size, 11));
  field(136, octal(0, 11));
  h[156] = type;
  field(257, std::string("ustar\0", 6));
  field(263, "00");
  // The checksum is summed with its own field set to spaces, then written as six octal digits, a
  // NUL and a space.
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  field(148, octal(sum, 6) + std::string(1, '\0') + " ");
  return h;
}

}  // namespace

// The raw format writes only the data given to it. The gzip stream therefore holds exactly these
// two headers: a folder and a file that declares `size` bytes, with no data blocks and no end
// blocks. A reader learns the size from the header before any file data would follow.
std::string tar_gz_declaring(const std::string& top, const std::string& name, std::uint64_t size) {
  const std::string raw = ustar_header(top + "/", '5', 0) + ustar_header(top + "/" + name, '0', size);
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  std::vector<char> buffer(1 << 16);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, raw.data(), raw.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// The root itself is not a key. Links are recorded by their text and not followed. is_symlink is
// tested before is_directory because is_directory follows links, so a link to a folder would
// otherwise appear as "<dir>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

// Only direct children are listed, sorted so that results compare equal whatever order the
// directory returns.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Missing parent folders are created first, so a file can be written at any depth.
void put_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  spit(path, content);
}

}  // namespace taleno::testing
