// minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash), checked with
// libsodium. The updater trusts a download only once verify_minisign_file has passed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::shell {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 hash
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // covers signature + trusted comment
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const MinisignKeyId& id);

// The key line, the two-line public key text, or the base64 form of that text.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The four-line .minisig text, or the base64 form of that text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the file's signature, then the trusted comment's signature.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

}  // namespace lumavrik::shell
