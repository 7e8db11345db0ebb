/*
 * Computes a file's SHA-256 by streaming it through OpenSSL in 8 KiB reads, and builds verified
 * downloads on that. download_verified skips the fetch when the target already has the expected
 * digest. Otherwise it downloads into the part file and checks it with verify_download_digest, and
 * only then renames it over the target. The AppHandle overload turns download progress into
 * "herramientas" preparing statuses.
 */
#include "mac/verified.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "patcher/status.hpp"

namespace taleno {
namespace {

constexpr std::size_t kReadChunk = 8 * 1024;

// Owns one descriptor and closes it on destruction; copying is deleted so each descriptor is
// closed once, and a negative value is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Two lowercase hex digits per byte, high nibble first: 0xA5 gives "a5".
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(Error(fmt::format("No se pudo abrir {}", path.string())).caused_by(os_error(errno)));
  Fd fd(raw);

  // OpenSSL's SHA-256 uses the CPU's SHA instructions where it has them:
  // several times the pace of a portable implementation on the Wine archive.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(Error("SHA-256 no disponible"));
  std::array<unsigned char, kReadChunk> buf;
  for (;;) {
    // Reads interrupted by a signal are retried; a read of zero bytes marks the end of the file.
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  // For SHA-256 len is 32, so the text has 64 characters.
  return hex(digest.data(), len);
}

Result<void> verify_download_digest(const std::filesystem::path& path, std::string_view expected) {
  const std::string got = TRY(sha256_file(path));
  if (got == expected) return {};
  std::error_code ignored;
  // A failed removal is ignored; the reported error is the mismatch.
  std::filesystem::remove(path, ignored);
  return std::unexpected(Error(fmt::format("{} llego corrupto (sha256 {}, se esperaba {}); se volvera a bajar",
                                           path.string(), got, expected)));
}

std::filesystem::path part_path_for(const std::filesystem::path& target) {
  return std::filesystem::path(target).replace_extension("part");
}

Result<void> download_verified(const http::Client& client, std::string_view url, std::string_view expected,
                               const std::filesystem::path& target, const DownloadCallback& on_progress,
                               const DownloadTimings& timings) {
  std::error_code ec;
  // A target whose digest cannot be computed counts as stale and is fetched again.
  if (std::filesystem::exists(target, ec)) {
    auto current = sha256_file(target);
    if (current && *current == expected) return {};
  }
  const std::filesystem::path part = part_path_for(target);
  // Every transfer starts from the first byte: a part file left by an
  // interrupted call may hold anything.
  std::filesystem::remove(part, ec);
  TRY(download_resumable(client, url, part, on_progress, timings));
  TRY(verify_download_digest(part, expected));
  // The part file sits beside the target, so the rename replaces the target in place.
  std::filesystem::rename(part, target, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

Result<void> download_verified(const http::Client& client, std::string_view url, std::string_view expected,
                               const std::filesystem::path& target, AppHandle& app, const DownloadTimings& timings) {
  // Every progress figure becomes a Herramientas preparing status, whichever tool is being
  // fetched.
  auto report = [&app](const DownloadProgress& p) {
    emit_status(app, status::Preparing{PreparingStep::Herramientas, p.received, p.expected, p.bytes_per_sec});
  };
  return download_verified(client, url, expected, target, report, timings);
}

}  // namespace taleno
