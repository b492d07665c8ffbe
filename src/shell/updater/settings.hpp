#pragma once
// Where releases are announced, the key they are signed with, and the limits of the exchange.
// The endpoint and key are fixed when the program is built (QUELMO_UPDATER_ENDPOINT and
// QUELMO_UPDATER_PUBKEY); variables of the same names in the environment override them, and
// QUELMO_UPDATER_CA_FILE adds trusted certificates (tests).
#include <chrono>
#include <cstdint>
#include <string>

#include "core/tunable.hpp"

namespace quelmo::shell::updater {

struct Settings {
    std::string endpoint;  // https address of the release manifest; empty: no updates
    std::string pubkey;    // minisign public key, base64 of the key file
    std::string ca_file;
    std::string current_version;
    std::string platform;  // the manifest's key for this system, "linux-x86_64"
};

Settings configured_settings();

// Without limits a hung endpoint keeps the window blank: start-up waits for the check.
inline core::Tunable<std::chrono::milliseconds> check_connect_limit{std::chrono::seconds(5)};
inline core::Tunable<std::chrono::milliseconds> check_total_limit{std::chrono::seconds(15)};
/// A download is dropped when it stays below `download_min_speed` bytes a second this long.
inline core::Tunable<std::chrono::seconds> download_stall_limit{std::chrono::seconds(30)};
inline core::Tunable<long> download_min_speed{1024};
inline core::Tunable<std::uint64_t> download_max_bytes{512ull << 20};
/// How long the page has to log its last line before the relaunch.
inline core::Tunable<std::chrono::milliseconds> relaunch_delay{std::chrono::seconds(1)};

}  // namespace quelmo::shell::updater
