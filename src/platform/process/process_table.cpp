#include "platform/process/process_table.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quelmo::platform {
namespace fs = std::filesystem;
namespace {

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name: from the exe link when readable, else from the first command
// line word (other users' processes), else the kernel's short name.
std::string process_name(const fs::path& dir) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string name = base_name(exe.string());
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
        return name;
    }
    std::ifstream cmdline(dir / "cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (!first.empty()) return base_name(first);
    std::ifstream comm(dir / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.empty() || !std::all_of(pid_text.begin(), pid_text.end(), ::isdigit)) continue;
        std::string name = process_name(entry.path());
        if (name.empty()) continue;
        table.push_back({std::stoi(pid_text), std::move(name)});
    }
    return table;
}

}  // namespace quelmo::platform
