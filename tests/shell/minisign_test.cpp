/*
 * Tests the minisign verifier. parse_minisign_public_key and parse_minisign_signature read key and
 * signature text either raw or wrapped in base64. verify_minisign checks bytes in memory and
 * verify_minisign_file checks a file, and each failure comes back as an error message naming its
 * cause. MinisignKeys supplies a fresh key pair and signs in prehashed or legacy form, and each
 * test gets its own package file in a temporary folder.
 */
#include "shell/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "support/minisign_keys.hpp"

namespace lumavrik::shell {
namespace {

using testing::MinisignKeys;
using testing::TempFolder;
using testing::write_file;

// Encodes with libsodium's original alphabet. The encoded length it reports counts a trailing NUL,
// so 3 input bytes give a 5-byte buffer cut back to 4 characters.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Replaces the first line that starts with `prefix` (the trusted comment, say) by `line`.
std::string replace_line(const std::string& text, const std::string& prefix, const std::string& line) {
  // Starts at 0 when the text opens with the prefix, otherwise just after the newline before it.
  // The tail keeps the replaced line's own newline because it starts at that '\n'.
  auto at = text.starts_with(prefix) ? 0 : text.find("\n" + prefix) + 1;
  auto end = text.find('\n', at);
  return text.substr(0, at) + line + text.substr(end);
}

class Minisign : public ::testing::Test {
 protected:
  MinisignKeys keys;
  TempFolder folder;
  // Members initialise in declaration order, so folder exists before package is written into it.
  std::filesystem::path package = write_file(folder / "lumavrik", std::string(70000, 'L') + "new version");
};

// The full public key file, its second line alone and base64 of the whole file must all yield the
// same key and key id.
TEST_F(Minisign, KeyFormsAllReadTheSameKey) {
  auto from_file = parse_minisign_public_key(keys.public_text());
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  auto line = keys.public_text().substr(keys.public_text().find('\n') + 1);
  for (const auto& form : {line, base64(keys.public_text())}) {
    auto key = parse_minisign_public_key(form);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->key, from_file->key);
    EXPECT_EQ(key->key_id, from_file->key_id);
  }
  // minisign prints the key id in its comment line, as a number: without leading zeros.
  auto id = key_id_text(from_file->key_id);
  // Strips leading zeros but keeps at least one character: "0012ab" becomes "12ab", and an
  // all-zero "0000" stays "0".
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(keys.public_text().find("minisign public key " + id + "\n"), std::string::npos)
      << keys.public_text();
  // Empty text, a comment over a too-short payload and plain text are all rejected.
  for (const char* bad : {"", "untrusted comment: x\nAAAA", "not a key at all"})
    EXPECT_FALSE(parse_minisign_public_key(bad).has_value()) << bad;
}

TEST_F(Minisign, GoodSignaturesVerifyInBothFormats) {
  auto key = parse_minisign_public_key(keys.public_text()).value();
  // legacy false gives a prehashed signature. Each form must pass both the file check and the
  // in-memory check.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto text = keys.sign(package, "version 0.9.1", legacy);
    for (const auto& form : {text, base64(text)}) {
      auto signature = parse_minisign_signature(form);
      ASSERT_TRUE(signature.has_value()) << signature.error();
      EXPECT_EQ(signature->prehashed, !legacy);
      EXPECT_EQ(signature->trusted_comment, "version 0.9.1");
      auto file = verify_minisign_file(key, *signature, package);
      EXPECT_TRUE(file.has_value()) << file.error();
      auto bytes = verify_minisign(key, *signature, testing::read_file(package));
      EXPECT_TRUE(bytes.has_value()) << bytes.error();
    }
  }
}

TEST_F(Minisign, TamperingOrAnotherKeyIsRefused) {
  auto key = parse_minisign_public_key(keys.public_text()).value();
  auto text = keys.sign(package);
  auto signature = parse_minisign_signature(text).value();

  // One appended byte must be refused with a message about a modified file.
  auto tampered_file = write_file(folder / "tampered", testing::read_file(package) + "!");
  auto file = verify_minisign_file(key, signature, tampered_file);
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("modifié"), std::string::npos) << file.error();

  // A changed trusted comment still parses, but the check covering that comment fails and the
  // message names it.
  auto comment =
      parse_minisign_signature(replace_line(text, "trusted comment:", "trusted comment: version 9.9.9"));
  ASSERT_TRUE(comment.has_value());
  auto global = verify_minisign_file(key, *comment, package);
  ASSERT_FALSE(global.has_value());
  EXPECT_NE(global.error().find("commentaire de confiance"), std::string::npos) << global.error();

  // A different key is refused with a message about another key that also shows the signature's
  // key id as text.
  MinisignKeys other;
  auto other_key = parse_minisign_public_key(other.public_text()).value();
  auto wrong = verify_minisign_file(other_key, signature, package);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("autre clé"), std::string::npos) << wrong.error();
  EXPECT_NE(wrong.error().find(key_id_text(signature.key_id)), std::string::npos) << wrong.error();

  // Same key id, different key: the signature itself fails.
  other_key.key_id = key.key_id;
  EXPECT_FALSE(verify_minisign_file(other_key, signature, package).has_value());
}

TEST_F(Minisign, MalformedSignaturesAreUnreadable) {
  auto text = keys.sign(package);
  // lines(keep) returns the first keep lines with their newlines, so lines(2) drops everything
  // after the second line.
  auto lines = [&](int keep) {
    std::string out;
    std::size_t at = 0;
    for (int i = 0; i < keep; ++i) {
      auto end = text.find('\n', at);
      out += text.substr(at, end - at + 1);
      at = end + 1;
    }
    return out;
  };
  // Empty text, a truncated file, a renamed untrusted or trusted comment prefix and a lone short
  // base64 string must all fail to parse.
  for (const auto& bad : {std::string(), lines(2), replace_line(text, "untrusted", "comment: x"),
                          replace_line(text, "trusted comment:", "comment: x"), std::string("RWQ=")}) {
    auto parsed = parse_minisign_signature(bad);
    EXPECT_FALSE(parsed.has_value()) << bad;
  }
}

}  // namespace
}  // namespace lumavrik::shell
