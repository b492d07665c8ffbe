/*
 * Shows a path in the desktop's file manager over the session bus, and opens its folder with the
 * system opener when that cannot be done. reveal_in_file_manager checks that the path is absolute,
 * then checks on the blocking pool that it exists. It then gets the shared session bus and starts
 * an asynchronous ShowItems call with the path's file URI. No bus, a throw while starting the
 * call, or an error reply each end in open_folder_of.
 */
#include "platform/desktop/reveal.hpp"

#include <boost/asio/post.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>

#include "core/blocking.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "platform/desktop/opener.hpp"
#include "platform/desktop/session_bus.hpp"

namespace quelmo::platform::desktop {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::platform::desktop";
constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
constexpr std::chrono::seconds kCallTimeout{3};

void open_folder_of(const std::filesystem::path& path) {
    // A path with a relative part opens its parent, so /home/a/b.txt opens /home/a. The root "/"
    // has none and opens itself.
    const std::string folder = path.has_relative_path() ? path.parent_path().string() : path.string();
    if (auto opened = open_with_system(folder); !opened)
        core::log::debug(kTarget, "could not open {}: {}", core::debug_str(folder), core::debug_str(opened.error()));
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Only letters, digits and / - _ . ~ pass through unchanged. Every other byte, each byte of a
    // UTF-8 sequence included, becomes %XX in uppercase hex; for example, a space gives %20.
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

core::Task<void> reveal_in_file_manager(std::string absolute_path) {
    const std::filesystem::path path(absolute_path);
    if (!path.is_absolute()) co_return;
    // A stat may wait on a slow file system: not on a worker of the run time.
    auto names_something = [&path] {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    };
    // The lambda holds path by reference, which stays valid because this frame waits for it. An
    // error from exists counts as naming nothing, so nothing opens.
    if (!co_await core::run_blocking(std::ref(names_something))) co_return;
    auto bus = co_await session_bus();
    if (!bus) {
        open_folder_of(path);
        co_return;
    }
    try {
        bus->with_proxy(kService, kObject, [&](sdbus::IProxy& proxy) {
            proxy.callMethodAsync("ShowItems")
                .onInterface(kService)
                .withTimeout(kCallTimeout)
                .withArguments(std::vector<std::string>{file_uri(absolute_path)}, std::string())
                // The bus only weakly: a call still pending does not keep the connection alive.
                .uponReplyInvoke([weak_bus = std::weak_ptr(bus), path](const sdbus::Error* error) {
                    // A successful reply needs nothing more; only an error leads to the folder
                    // fallback.
                    if (error == nullptr) return;
                    if (auto held = weak_bus.lock()) held->forget_if_gone(*error);
                    core::log::debug(kTarget, "the file manager did not show {}: {}", core::debug_str(path.string()),
                                     core::debug_str(error->getName() + ": " + error->getMessage()));
                    // Not on the bus's own thread: it only hands replies on.
                    boost::asio::post(core::executor(), [path] { open_folder_of(path); });
                });
        });
    } catch (const sdbus::Error& e) {
        // with_proxy throws once the connection is closed. A Disconnected or NoServer error marks
        // the bus gone, so the next session_bus() connects anew before the folder opens.
        bus->forget_if_gone(e);
        open_folder_of(path);
    }
}

}  // namespace quelmo::platform::desktop
