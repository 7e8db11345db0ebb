/*
 * Copies byte ranges between open files with copy_file_range, finishing any shortfall through a
 * buffer, and answers size and identity questions through fstat. copy_range tries copy_in_kernel
 * first and moves only the remainder through memory; the size helpers tell regular files, whose
 * length fstat gives, from files known only by reading.
 */
#include "grf/copy_range.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "grf/try.hpp"

namespace vask {
namespace {

constexpr std::uint64_t kOffMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

std::uint64_t copy_in_kernel(const File& from_file, std::uint64_t from_pos, const File& to_file, std::uint64_t to_pos,
                             std::uint64_t length) {
  const int from = from_file.fd();
  const int to = to_file.fd();
  // Both ends of each range must fit in off_t or the kernel offsets would overflow; answering 0
  // sends the whole range to copy_range's buffered path.
  if (from_pos > kOffMax || to_pos > kOffMax || length > kOffMax - from_pos || length > kOffMax - to_pos) return 0;
  auto in = static_cast<off_t>(from_pos);
  auto out = static_cast<off_t>(to_pos);
  std::uint64_t done = 0;
  while (done < length) {
    // At most 2^30 bytes per call, so the request fits the ssize_t result.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
    const ssize_t r = ::copy_file_range(from, &in, to, &out, want, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of `from`, negative any other failure: either stops with what was copied so
    // far.
    if (r <= 0) break;
    done += static_cast<std::uint64_t>(r);
  }
  return done;
}

std::optional<std::uint64_t> regular_file_size(const File& file) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> bytes_held_in(std::uint64_t size, std::uint64_t pos, std::uint64_t limit) {
  if (pos > kOffMax) return std::nullopt;
  // Size 100, pos 90, limit 32 gives 10; a pos at or past the end gives 0.
  return size > pos ? std::min(limit, size - pos) : 0;
}

std::optional<std::uint64_t> bytes_held(const File& file, std::uint64_t pos, std::uint64_t limit) {
  const std::optional<std::uint64_t> size = regular_file_size(file);
  if (!size) return std::nullopt;
  return bytes_held_in(*size, pos, limit);
}

bool maybe_same_file(const File& a, const File& b) {
  struct stat sa;
  struct stat sb;
  // A file that cannot be asked counts as the same, the cautious answer.
  if (::fstat(a.fd(), &sa) != 0 || ::fstat(b.fd(), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::uint64_t> copy_range(const File& from, std::uint64_t from_pos, const File& to, std::uint64_t to_pos,
                                 std::uint64_t length) {
  const std::uint64_t done = copy_in_kernel(from, from_pos, to, to_pos, length);
  if (done == length) return done;
  // The rest is read whole before anything is written, so a copy within one
  // file onto an overlapping range (which the kernel refuses) stays sound.
  if (from_pos > std::numeric_limits<std::uint64_t>::max() - done ||
      to_pos > std::numeric_limits<std::uint64_t>::max() - done)
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  VASK_TRY(from.seek(from_pos + done));
  // Fewer bytes come back when `from` ends first, which makes the result shorter than `length`.
  const std::vector<std::uint8_t> rest = VASK_TRY(from.read_at_most(length - done));
  VASK_TRY(to.seek(to_pos + done));
  VASK_TRY(to.write_all(rest));
  return done + rest.size();
}

}  // namespace vask
