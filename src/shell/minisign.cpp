// minisign's formats: a public key line is base64("Ed" + key id + key); a signature file holds an
// untrusted comment, base64(algorithm + key id + signature), the trusted comment and
// base64(global signature).
#include "shell/minisign.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The buffer is as long as the text, which always holds the shorter decoded bytes. No characters
// are ignored, so whitespace or any other non-base64 character fails. Empty text is refused before
// the call.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Splits on '\n' and drops one '\r' from each line. A final newline adds no empty last line,
// because the loop stops on an empty rest. Example: "a\r\nb\n" gives {"a", "b"}. The views point
// into `text`, so callers keep that string alive while they use them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A text that does not start as minisign's own may be the base64 form of it (the form the update
// feed and the build option carry).
std::string unwrap(std::string_view text) {
  text = unicode::trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  // A text holding a space or a newline cannot be one base64 token, so it is taken as minisign's
  // own text.
  if (text.find_first_of(" \n") != std::string_view::npos) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded) return std::string(text);
  std::string inner(decoded->begin(), decoded->end());
  // A bare key line is also valid base64, but its bytes do not spell the comment prefix, so it is
  // returned undecoded.
  if (!std::string_view(inner).starts_with(kUntrusted)) return std::string(text);
  return inner;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t from) {
  // The caller must have checked that `bytes` holds at least from + N bytes. The size checks
  // against 42, 74 and 64 in the parsers ensure this.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

bool ready() {
  // sodium_init answers 0 the first time, 1 once already done and -1 on failure, so each public
  // entry may call it again.
  return sodium_init() >= 0;
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // The global signature covers the 64-byte file signature followed by the trusted comment's text.
  // Editing the comment therefore fails here even when the file signature passes.
  std::string covered(signature.signature.begin(), signature.signature.end());
  covered += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0)
    return fail("Signature de la mise à jour invalide : le commentaire de confiance a été modifié");
  return {};
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id)
    return fail(fmt::format("Mise à jour signée par une autre clé ({}, attendue {})",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  return {};
}

Status check_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                       const unsigned char* message, std::size_t size) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
    return fail(
        "Signature de la mise à jour invalide : le fichier a été modifié ou ne vient pas de l'éditeur");
  return {};
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  std::string out;
  // The bytes are printed last to first: an id stored as {0x01, ..., 0x08} prints as
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!ready()) return fail("libsodium indisponible");
  auto whole = unwrap(text);
  auto lines = lines_of(whole);
  std::string_view line = lines.empty() ? std::string_view() : lines.front();
  // With the two-line form, the key is on the line after the untrusted comment.
  if (line.starts_with(kUntrusted)) line = lines.size() > 1 ? lines[1] : std::string_view();
  auto bytes = from_base64(unicode::trim(line));
  // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the Ed25519 key, so the id starts at 2
  // and the key at 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("Clé publique de mise à jour illisible (clé minisign attendue)");
  MinisignPublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!ready()) return fail("libsodium indisponible");
  auto whole = unwrap(text);
  auto lines = lines_of(whole);
  auto unreadable = [] {
    return fail("Signature de la mise à jour illisible (signature minisign attendue)");
  };
  // Lines past the fourth are ignored; the trusted comment must be the third line.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return unreadable();
  auto main = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature; the global signature
  // is 64 bytes alone.
  if (!main || main->size() != 74 || !global || global->size() != 64) return unreadable();
  MinisignSignature signature;
  if ((*main)[0] != 'E') return unreadable();
  // "ED" marks a signature over the file's hash, "Ed" one over the file itself; any other pair is
  // refused.
  if ((*main)[1] == 'D')
    signature.prehashed = true;
  else if ((*main)[1] != 'd')
    return unreadable();
  copy_into(signature.key_id, *main, 2);
  copy_into(signature.signature, *main, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
  if (!ready()) return fail("libsodium indisponible");
  // The key id is compared before any cryptography, so a file signed with another key gets the
  // message naming both ids.
  if (auto same = check_key_id(key, signature); !same) return same;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  Status checked;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // This is an unkeyed BLAKE2b with 64-byte output. It is the same digest verify_minisign_file
    // builds by streaming, so both paths check the same bytes.
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    checked = check_signature(key, signature, hash.data(), hash.size());
  } else {
    checked = check_signature(key, signature, bytes, data.size());
  }
  if (!checked) return checked;
  // The trusted comment is only checked once the data's own signature has passed.
  return check_global(key, signature);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file) {
  if (!ready()) return fail("libsodium indisponible");
  if (auto same = check_key_id(key, signature); !same) return same;
  if (!signature.prehashed) {
    // The legacy form signs the file itself, which the check needs whole: it is read through a
    // mapping, so it takes page cache the system can take back, never memory of the program's own.
    auto mapped = platform::MappedFile::open(file);
    if (!mapped) return fail(fmt::format("{} : {}", file.string(), mapped.error()));
    return verify_minisign(key, signature, mapped->bytes());
  }
  // The prehashed form never needs the whole file: it is hashed in 64 KiB chunks (1 << 16 bytes),
  // so memory use stays the same whatever the file's size.
  platform::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened) return fail(fmt::format("{} : {}", file.string(), os_error_text(errno)));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    auto got = ::read(opened.get(), buffer.data(), buffer.size());
    // A read cut short by a signal is retried. A read of 0 bytes ends the loop at end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(fmt::format("{} : {}", file.string(), os_error_text(errno)));
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (auto checked = check_signature(key, signature, hash.data(), hash.size()); !checked) return checked;
  return check_global(key, signature);
}

}  // namespace lumavrik::shell
