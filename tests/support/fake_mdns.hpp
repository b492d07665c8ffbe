#pragma once
// Test helper: the fake mDNS helper (tests/fixtures/fake_mdns_helper) and the runs it recorded.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_forms.hpp"

namespace quelmo::test {

inline const std::string kFakeMdnsHelper = QUELMO_SOURCE_DIR "/tests/fixtures/fake_mdns_helper/fake_mdns_helper";

/// One JSON object per run ({"pid", "pgid", "ppid", "argv", "fds"}), in start order, from the
/// file that FAKE_MDNS_RECORD named.
inline std::vector<core::Json> fake_mdns_runs(const std::filesystem::path& record) {
    std::vector<core::Json> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) out.push_back(core::Json::parse(line));
    return out;
}

}  // namespace quelmo::test
