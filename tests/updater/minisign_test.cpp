// Signatures made by the real minisign tool, checked by our verifier.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"

namespace taleno::updater {
namespace {

using taleno::testing::base64;
using taleno::testing::bytes;

// Decodes the outer base64 of a signature, lets `edit` change the file's
// text and encodes it again.
template <class F>
std::string edit_signature(const std::string& signature, F edit) {
  // The buffer is as long as the base64 text, which is at least as long as what it decodes to, so
  // the decode has room.
  std::string text(signature.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), signature.data(), signature.size(),
                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  // Cuts the buffer to the decoded length reported in `len`, dropping the unused zero fill.
  text.resize(len);
  edit(text);
  // Encoded again so the edited text reaches the parser in the same outer form as a real
  // signature.
  return base64(text);
}

// Each test gets a fresh temporary folder and two keys made in it: "release" signs, and "other"
// makes signatures that must be refused.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    key = taleno::testing::make_signing_key(dir.path(), "release");
    other = taleno::testing::make_signing_key(dir.path(), "other");
  }
  taleno::testing::TempFolder dir;
  taleno::testing::SigningKey key, other;
  const std::string package = "paquete de prueba\n" + std::string(5000, 'x');
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  // The prehashed form is checked first, then the legacy one; `prehashed` must be the opposite of
  // `legacy`.
  for (bool legacy : {false, true}) {
    std::string sig = taleno::testing::sign(key, package, legacy);
    auto parsed = parse_signature(sig);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "taleno test release");
    auto ok = verify_update_signature(bytes(package), sig, key.pubkey);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().chain());
  }
}

TEST_F(Minisign, KeyIdIsTheOneMinisignPrints) {
  auto pk = parse_public_key(key.pubkey);
  ASSERT_TRUE(pk);
  std::string comment = taleno::testing::read_file(key.public_file);
  std::string id = key_id_text(pk->key_id);
  while (id.size() > 1 && id[0] == '0') id.erase(0, 1);  // minisign drops leading zeros
  EXPECT_NE(comment.find("minisign public key " + id), std::string::npos) << comment;
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
  std::string sig = taleno::testing::sign(key, package);
  std::string legacy_sig = taleno::testing::sign(key, package, true);
  std::string tampered = package;
  // Flipping the lowest bit of one byte is enough to break the signature.
  tampered[100] ^= 1;
  struct Row {
    const char* name;
    std::string data, signature, pubkey, error;
  } rows[] = {
      {"tampered package", tampered, sig, key.pubkey, "the package signature does not match"},
      {"tampered package, legacy", tampered, legacy_sig, key.pubkey, "the package signature does not match"},
      {"truncated package", package.substr(0, 4000), sig, key.pubkey, "the package signature does not match"},
      {"other key", package, taleno::testing::sign(other, package), key.pubkey, "the signature was made with key"},
      {"truncated signature", package, sig.substr(0, sig.size() / 8 * 4), key.pubkey, "invalid minisign signature"},
      {"garbled signature", package, "%%" + sig, key.pubkey, "the signature is not valid base64"},
      {"signature without its last lines", package,
       edit_signature(sig, [](std::string& t) { t.resize(t.find("trusted comment")); }), key.pubkey,
       "invalid minisign signature"},
      {"changed trusted comment", package,
       edit_signature(sig, [](std::string& t) { t.replace(t.find("test release"), 4, "best"); }), key.pubkey,
       "the trusted comment of the signature does not match"},
      {"empty signature", package, "", key.pubkey, "invalid minisign signature"},
      {"public key not base64", package, sig, "RWQ not a key", "the public key is not valid base64"},
      {"public key of another kind", package, sig, base64("untrusted comment: x\nAAAA\n"),
       "invalid minisign public key"},
  };
  // The truncated signature keeps half its length rounded down to a multiple of 4 (100 characters
  // become 48), so it still decodes and fails in parsing. The "%%" prefix fails in decoding. The
  // comment edit turns "test" into "best".
  for (const Row& r : rows) {
    auto checked = verify_update_signature(bytes(r.data), r.signature, r.pubkey);
    ASSERT_FALSE(checked) << r.name;
    // The chain must start with the expected message, so the first error reported decides the row.
    EXPECT_TRUE(checked.error().chain().starts_with(r.error)) << r.name << ": " << checked.error().chain();
  }
}

}  // namespace
}  // namespace taleno::updater
