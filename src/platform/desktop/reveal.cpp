#include "platform/desktop/reveal.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "platform/process/spawn.hpp"

namespace quelmo::platform::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
constexpr std::chrono::seconds kCallTimeout{3};

bool show_items(const std::string& uri) {
    try {
        auto bus = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*bus, kService, kObject);
        proxy->callMethod("ShowItems")
            .onInterface(kService)
            .withTimeout(kCallTimeout)
            .withArguments(std::vector<std::string>{uri}, std::string());
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path) {
        const bool keep = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

bool reveal_in_file_manager(const std::string& absolute_path) {
    const std::filesystem::path path(absolute_path);
    if (!path.is_absolute()) return false;
    if (show_items(file_uri(absolute_path))) return true;
    const std::string parent = path.has_relative_path() ? path.parent_path().string() : absolute_path;
    return process::start_detached({.argv = {"xdg-open", parent}, .null_stdout = true}).ok();
}

}  // namespace quelmo::platform::desktop
