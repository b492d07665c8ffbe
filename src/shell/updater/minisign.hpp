#pragma once
// minisign signatures, checked with libsodium. A key line is "Ed", an 8-byte key id and an
// Ed25519 key; a signature file has an untrusted comment, the signature line ("ED": over the
// file's BLAKE2b-512 hash; "Ed": the legacy form over the file itself, refused here), a
// trusted comment and the global signature over the signature and that comment.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quelmo::shell::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

using Hash = std::array<std::uint8_t, 64>;

/// The key file's text, its base64 form (as the configuration holds it) or the key line alone.
core::Result<PublicKey> parse_public_key(std::string_view text);
/// The signature file's text or its base64 form (as release manifests carry it).
core::Result<Signature> parse_signature(std::string_view text);

/// Checks a prehashed signature of the file whose BLAKE2b-512 hash is `file_hash`.
core::Status verify(const PublicKey& key, const Signature& signature, const Hash& file_hash);

/// BLAKE2b-512 computed piece by piece, as a download arrives.
class Blake2b512 {
public:
    Blake2b512();
    void update(std::string_view bytes);
    Hash finish();

private:
    alignas(64) unsigned char state_[384];
};

}  // namespace quelmo::shell::updater
