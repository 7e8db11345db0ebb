// Verification of minisign signatures with libsodium.
//
// Both inputs are given as base64 text of the whole minisign file, the way
// the update settings and the feed carry them:
//   public key:  "untrusted comment: ...\n" + base64("Ed" | key id (8) | Ed25519 key (32))
//   signature:   "untrusted comment: ...\n" + base64(alg (2) | key id (8) | signature (64)) + "\n"
//                "trusted comment: ...\n"   + base64(global signature (64))
// alg "Ed" signs the data itself, "ED" its BLAKE2b-512 digest. The global
// signature covers the signature followed by the trusted comment's text, so
// the comment cannot be swapped. The key ids of key and signature must match.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the digest of the data was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view base64_text);
Result<Signature> parse_signature(std::string_view base64_text);

// Key id as minisign prints it (the little-endian number in hexadecimal).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks what a signature says about itself, without the data: the key ids
// match and the global signature covers the signature and its trusted
// comment, so the comment is the signer's. Gives the parsed signature.
Result<Signature> verify_signature_comment(std::string_view signature, const PublicKey& key);

// Checks `data` against a signature that verify_signature_comment accepted.
Result<void> verify_signed_data(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key);

// Both checks: succeeds only when `signature` is a valid signature of `data`
// made with the secret half of `public_key`.
Result<void> verify_update_signature(std::span<const std::uint8_t> data, std::string_view signature,
                                     std::string_view public_key);

}  // namespace taleno::updater
