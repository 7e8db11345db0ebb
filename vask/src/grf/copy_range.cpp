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

// The kernel copy, as far as it goes: the bytes copied before it stopped.
// It stops at the end of `from`, or on any failure (another file system, a
// kernel or file that cannot do it, a full disk): the buffered copy then
// carries on and reports what the read or the write itself says.
std::uint64_t copy_in_kernel(int from, std::uint64_t from_pos, int to, std::uint64_t to_pos, std::uint64_t length) {
  if (from_pos > kOffMax || to_pos > kOffMax || length > kOffMax - from_pos || length > kOffMax - to_pos) return 0;
  auto in = static_cast<off_t>(from_pos);
  auto out = static_cast<off_t>(to_pos);
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
    const ssize_t r = ::copy_file_range(from, &in, to, &out, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::uint64_t>(r);
  }
  return done;
}

}  // namespace

std::optional<std::uint64_t> bytes_held(const File& file, std::uint64_t pos, std::uint64_t limit) {
  struct stat st;
  if (pos > kOffMax || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size > pos ? std::min(limit, size - pos) : 0;
}

Result<std::uint64_t> copy_range(const File& from, std::uint64_t from_pos, const File& to, std::uint64_t to_pos,
                                 std::uint64_t length) {
  const std::uint64_t done = copy_in_kernel(from.fd(), from_pos, to.fd(), to_pos, length);
  if (done == length) return done;
  // The rest is read whole before anything is written, so a copy within one
  // file onto an overlapping range (which the kernel refuses) stays sound.
  if (from_pos > std::numeric_limits<std::uint64_t>::max() - done ||
      to_pos > std::numeric_limits<std::uint64_t>::max() - done)
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  VASK_TRY(from.seek(from_pos + done));
  const std::vector<std::uint8_t> rest = VASK_TRY(from.read_at_most(length - done));
  VASK_TRY(to.seek(to_pos + done));
  VASK_TRY(to.write_all(rest));
  return done + rest.size();
}

}  // namespace vask
