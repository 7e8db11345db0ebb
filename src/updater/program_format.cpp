/*
 * Recognises a program by its first bytes: starts_as_program compares a head with "#!" and with
 * this platform's magic starts, and check_program_start reads up to four bytes of a file, never
 * through a link, and hands what it got to starts_as_program.
 */
#include "updater/program_format.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>

namespace taleno::updater {
namespace {

#if defined(__APPLE__)
// MH_MAGIC, MH_MAGIC_64, FAT_MAGIC, FAT_MAGIC_64 as they lie on the disk, in
// both byte orders.
constexpr std::array<std::string_view, 8> kBinaryStarts = {
    "\xfe\xed\xfa\xce", "\xce\xfa\xed\xfe", "\xfe\xed\xfa\xcf", "\xcf\xfa\xed\xfe",
    "\xca\xfe\xba\xbe", "\xbe\xba\xfe\xca", "\xca\xfe\xba\xbf", "\xbf\xba\xfe\xca",
};
constexpr std::string_view kFormat = "Mach-O";
#else
constexpr std::array<std::string_view, 1> kBinaryStarts = {"\x7f" "ELF"};
constexpr std::string_view kFormat = "ELF";
#endif

}  // namespace

bool starts_as_program(std::string_view head) {
  // A script needs only two bytes, so a file holding just "#!" passes; a head shorter than a magic
  // never matches it, so an empty file is refused.
  if (head.starts_with("#!")) return true;
  for (std::string_view magic : kBinaryStarts)
    if (head.starts_with(magic)) return true;
  return false;
}

Result<void> check_program_start(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error(fmt::format("could not open {}", path.string())).caused_by(last_os_error_text()));
  std::array<char, 4> head{};
  std::size_t have = 0;
  int read_error = 0;
  // read may return fewer bytes than asked, so it loops; end of file stops it early with `have`
  // below four.
  while (have < head.size()) {
    const ssize_t n = ::read(fd, head.data() + have, head.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried above; any other error is kept and reported once the descriptor is closed.
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (read_error != 0)
    return std::unexpected(Error(fmt::format("could not read {}", path.string())).caused_by(os_error_text(read_error)));
  if (!starts_as_program(std::string_view(head.data(), have)))
    return std::unexpected(Error(fmt::format("no empieza como un programa {} ni por \"#!\"", kFormat)));
  return {};
}

}  // namespace taleno::updater
