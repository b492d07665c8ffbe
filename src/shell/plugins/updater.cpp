// The updater for the main window: check answers the newer release ({version, date, body}) or
// null; download, install and download_and_install act on the release the last check found.
// Download progress goes to the calling page on the event name it gave. After an install the
// page is answered, and a second later the application ends through its normal exit path and
// starts the installed program with the same arguments.
#include "shell/updater/updater.hpp"

#include <filesystem>
#include <mutex>

#include "core/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;
constexpr std::string_view kTarget = "quelmo_lib::updater";

std::mutex slot_mutex;
std::optional<updater::Release> found_release;
std::optional<updater::Downloaded> downloaded_release;

std::optional<updater::Release> release_for(const Json& args) {
    std::lock_guard lock(slot_mutex);
    if (!found_release) return std::nullopt;
    // The page names the version it means; a later check may have found another.
    if (auto version = text_arg(args, "version"); version && *version != found_release->version) return std::nullopt;
    return found_release;
}

CommandOutcome nothing_to_install() { return CommandOutcome::reject("no update has been found to install"); }

core::Task<void> relaunch_later(std::weak_ptr<ShellApp> app, std::filesystem::path program) {
    co_await core::sleep_for(updater::relaunch_delay.get());
    on_main_thread([app, program] {
        if (auto shell = app.lock()) shell->request_relaunch(program);
    });
}

core::Task<CommandOutcome> check(Json) {
    auto task = updater::check(updater::configured_settings());
    auto found = co_await std::move(task);
    if (!found) co_return CommandOutcome::reject(found.error());
    std::lock_guard lock(slot_mutex);
    found_release = *found;
    if (!*found) co_return CommandOutcome::ok();
    co_return CommandOutcome::ok((*found)->to_page());
}

// The release the page names (the last check's), downloaded and verified, with its progress
// on the event name the page gave; or why not.
core::Task<core::Result<updater::Downloaded, CommandOutcome>> fetch_named_release(const Caller& caller,
                                                                                  const Json& args) {
    auto release = release_for(args);
    if (!release) co_return core::Err{nothing_to_install()};
    auto event = event_name_arg(args, "onEvent");
    if (!event) co_return core::Err{invalid_argument("onEvent")};
    updater::OnEvent on_event = [caller, name = *event](const Json& report) { caller.emit(name, report); };
    auto task = updater::download(*release, updater::configured_settings(), updater::install_target(), on_event);
    auto fetched = co_await std::move(task);
    if (!fetched) co_return core::Err{CommandOutcome::reject(fetched.error())};
    co_return std::move(fetched).value();
}

core::Task<CommandOutcome> install_and_relaunch(const Caller& caller, const updater::Downloaded& downloaded) {
    if (auto installed = updater::install(downloaded); !installed) co_return CommandOutcome::reject(installed.error());
    core::log::info(kTarget, "Installed the update at {}", core::debug_str(downloaded.target.string()));
    core::spawn(relaunch_later(caller.app, downloaded.target));
    co_return CommandOutcome::ok();
}

core::Task<CommandOutcome> download(Caller caller, Json args) {
    auto fetched = co_await fetch_named_release(caller, args);
    if (!fetched) co_return fetched.error();
    std::lock_guard lock(slot_mutex);
    if (downloaded_release) updater::discard(*downloaded_release);
    downloaded_release = fetched.value();
    co_return CommandOutcome::ok();
}

core::Task<CommandOutcome> install(Caller caller, Json) {
    std::optional<updater::Downloaded> downloaded;
    {
        std::lock_guard lock(slot_mutex);
        downloaded = std::exchange(downloaded_release, std::nullopt);
    }
    if (!downloaded) co_return nothing_to_install();
    co_return co_await install_and_relaunch(caller, *downloaded);
}

core::Task<CommandOutcome> download_and_install(Caller caller, Json args) {
    auto fetched = co_await fetch_named_release(caller, args);
    if (!fetched) co_return fetched.error();
    co_return co_await install_and_relaunch(caller, fetched.value());
}

}  // namespace

std::vector<PluginOperation> updater_operations() {
    return {
        {"plugin:updater|check", kMainWindowOnly, answer_later(check)},
        {"plugin:updater|download", kMainWindowOnly, answer_later(download)},
        {"plugin:updater|install", kMainWindowOnly, answer_later(install)},
        {"plugin:updater|download_and_install", kMainWindowOnly, answer_later(download_and_install)},
    };
}

}  // namespace quelmo::shell::plugins
