/*
 * Parses minisign public keys and signatures, each wrapped in an outer base64 layer, and checks
 * them with libsodium's Ed25519. verify_update_signature parses the key; verify_signature_comment
 * then parses the signature, matches the key ids and checks the global signature over signature
 * and trusted comment. Only after that does verify_signed_data check the data itself, hashing it
 * first for the prehashed form. Every public check calls ensure_sodium before touching libsodium.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace taleno::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when already initialised, so only a negative result means failure.
void ensure_sodium() {
  // sodium_init is idempotent and safe to call from several threads.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // An upper bound on the output: each 4 base64 characters give at most 3 bytes, plus 3 spare. A
  // 56-character key line gets 42 + 3 = 45 bytes, then is resized to the 42 decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so any whitespace inside stops decoding, and requiring
  // `end` to reach the last character rejects trailing garbage instead of dropping it.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Dropping a trailing CR lets CRLF files parse like LF ones; a final newline adds no empty
    // line because the loop ends once start reaches the end.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The text of a file given as base64 (the outer layer of both inputs).
Result<std::string> decode_file(std::string_view base64_text, std::string_view what) {
  // Only leading and trailing spaces, CRs and LFs are trimmed; whitespace inside the text still
  // fails decoding.
  std::string_view t = base64_text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  while (!t.empty() && (t.front() == '\n' || t.front() == '\r' || t.front() == ' ')) t.remove_prefix(1);
  auto bytes = decode_base64(t);
  if (!bytes) return std::unexpected(Error(fmt::format("the {} is not valid base64", what)));
  return std::string(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::copy(from, from + N, out.begin());
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Walks the bytes from last to first, two upper-case hex digits each, so the little-endian id
  // reads as a number: bytes 01 02 … 08 print "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  Error bad("invalid minisign public key");
  std::string text = TRY(decode_file(base64_text, "public key"));
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(bad);
  auto raw = decode_base64(lines[1]);
  // 42 bytes is the 2-byte "Ed" tag, the 8-byte key id and the 32-byte key; the offsets 2 and 10
  // below follow from that layout.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(bad);
  PublicKey key;
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 10);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_text) {
  Error bad("invalid minisign signature");
  std::string text = TRY(decode_file(base64_text, "signature"));
  auto lines = lines_of(text);
  // Four lines are required: untrusted comment, signature, trusted comment, global signature; any
  // further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(bad);
  auto raw = decode_base64(lines[1]);
  // 74 bytes is the 2-byte algorithm, the 8-byte key id and the 64-byte signature; the second
  // algorithm byte picks the plain ('d') or prehashed ('D') form.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return std::unexpected(bad);
  Signature sig;
  if ((*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[1] != 'd') {
    return std::unexpected(Error("unsupported minisign signature algorithm"));
  }
  copy_into(sig.key_id, raw->data() + 2);
  copy_into(sig.signature, raw->data() + 10);
  // The comment text after the prefix, exactly as on the line, is what the global signature must
  // cover.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad);
  copy_into(sig.global_signature, global->data());
  return sig;
}

Result<Signature> verify_signature_comment(std::string_view signature, const PublicKey& key) {
  ensure_sodium();
  Signature sig = TRY(parse_signature(signature));
  if (sig.key_id != key.key_id)
    return std::unexpected(Error(fmt::format("the signature was made with key {}, not with the configured key {}",
                                             key_id_text(sig.key_id), key_id_text(key.key_id))));
  // The global signature's message is the 64 signature bytes directly followed by the trusted
  // comment's bytes, with no separator.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(Error("the trusted comment of the signature does not match"));
  return sig;
}

Result<void> verify_signed_data(std::span<const std::uint8_t> data, const Signature& sig, const PublicKey& key) {
  ensure_sodium();
  int checked;
  if (sig.prehashed) {
    // The unkeyed digest of crypto_generichash_BYTES_MAX bytes is the BLAKE2b-512 digest that the
    // prehashed form signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(Error("the package signature does not match"));
  return {};
}

Result<void> verify_update_signature(std::span<const std::uint8_t> data, std::string_view signature,
                                     std::string_view public_key) {
  PublicKey key = TRY(parse_public_key(public_key));
  // The key id and trusted comment are checked before the data is looked at.
  Signature sig = TRY(verify_signature_comment(signature, key));
  return verify_signed_data(data, sig, key);
}

}  // namespace taleno::updater
