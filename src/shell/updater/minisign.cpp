/*
 * Parses minisign public keys and signatures and checks a signature against a file's BLAKE2b-512
 * hash with libsodium. Both parsers first normalise the input through file_text, split it into
 * non-empty lines with lines_of and decode base64 with from_base64; verify compares the algorithm
 * and key id, then checks the signature over the hash and the global signature over signature plus
 * trusted comment. Blake2b512 keeps libsodium's hash state in its own aligned buffer, so a
 * download can be hashed as it arrives and the result handed to verify.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/panic.hpp"

namespace quelmo::shell::updater {
namespace {

// Blake2b512 stores the state in a fixed 384-byte array; this fails the build if libsodium's state
// outgrows it.
static_assert(sizeof(crypto_generichash_state) <= 384, "room for libsodium's hash state");

void ensure_sodium() {
    // A function-local static runs sodium_init once per process; every public entry here calls
    // this first.
    static const bool ready = sodium_init() >= 0;
    if (!ready) core::panic("libsodium could not be initialised");
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Base64 decodes to fewer bytes than its text, so the text's length is always room enough; the
    // vector is trimmed to the decoded length afterwards.
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // Blanks and line breaks are skipped, and decoding must consume the whole text, so trailing
    // characters that are not base64 fail it rather than being ignored.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines, including ones that held only a carriage return, are dropped, so the fixed
        // line positions in parse_signature count only lines with text.
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The configuration and manifests carry the whole file in base64; accept the file itself too.
std::string file_text(std::string_view text) {
    // Text already holding the comment marker is the file itself; otherwise a base64 decode that
    // yields the file wins, and anything else, such as a bare key line, passes through unchanged.
    if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
    if (auto decoded = from_base64(text)) {
        std::string file(decoded->begin(), decoded->end());
        if (file.starts_with("untrusted comment:")) return file;
    }
    return std::string(text);
}

}  // namespace

core::Result<PublicKey> parse_public_key(std::string_view text) {
    ensure_sodium();
    const std::string file = file_text(text);
    std::optional<std::vector<std::uint8_t>> line;
    for (auto l : lines_of(file)) {
        if (l.starts_with("untrusted comment:")) continue;
        // Only the first line that is not an untrusted comment is decoded; later lines are
        // ignored.
        line = from_base64(l);
        break;
    }
    // 42 bytes: the "Ed" tag, the 8-byte key id and the 32-byte Ed25519 key, copied from offsets 2
    // and 10.
    if (!line || line->size() != 42 || (*line)[0] != 'E' || (*line)[1] != 'd')
        return core::err("the update public key is not a minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), line->data() + 2, 8);
    std::memcpy(key.key.data(), line->data() + 10, 32);
    return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
    ensure_sodium();
    const std::string file = file_text(text);
    const auto lines = lines_of(file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    // Lines by position: 0 untrusted comment, 1 signature line, 2 trusted comment, 3 global
    // signature; further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return core::err("the update signature is not a minisign signature");
    auto line = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // 74 bytes: 2 algorithm bytes, then the 8-byte key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (!line || line->size() != 74 || !global || global->size() != 64)
        return core::err("the update signature is not a minisign signature");
    Signature signature;
    std::memcpy(signature.algorithm.data(), line->data(), 2);
    std::memcpy(signature.key_id.data(), line->data() + 2, 8);
    std::memcpy(signature.signature.data(), line->data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

core::Status verify(const PublicKey& key, const Signature& signature, const Hash& file_hash) {
    ensure_sodium();
    // Only the prehashed "ED" form passes, so the signed message is the 64-byte hash that
    // Blake2b512 produces.
    if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd')
        return core::err("the update has a legacy signature, which is not accepted");
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
        return core::err("the update signature uses an unknown algorithm");
    if (signature.key_id != key.key_id) return core::err("the update was signed with another key");
    if (crypto_sign_verify_detached(signature.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) !=
        0)
        return core::err("the update's signature does not match the downloaded file");
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its "trusted comment: " prefix, binding that comment to this signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
        0)
        return core::err("the update signature's trusted comment does not verify");
    return {};
}

Blake2b512::Blake2b512() {
    ensure_sodium();
    // No key and a 64-byte output: plain BLAKE2b-512, the hash that verify expects for "ED"
    // signatures.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Blake2b512::update(std::string_view bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Hash Blake2b512::finish() {
    Hash hash{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), hash.data(), hash.size());
    return hash;
}

}  // namespace quelmo::shell::updater
