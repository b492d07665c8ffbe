#include "osc/avatar_parameters.hpp"

#include <atomic>
#include <map>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "osc/send.hpp"
#include "osc/vrchat_availability.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

struct Parameter {
    std::string address;
    core::Result<OscArgument> argument;
    std::string shown;  // as the log line gives it: "float => 0.5"
};

core::Guarded<std::vector<Parameter>>& parameters() {
    static core::Guarded<std::vector<Parameter>> list;
    return list;
}

// Told of each handover, so that without parameters the task waits for a list instead of
// waking every second for none.
core::Channel<bool>& handed_over() {
    static core::Channel<bool> channel(1);
    return channel;
}

core::Task<bool> has_parameters() { co_return !(co_await parameters().load()).empty(); }

// Rounds one at a time: the task's every second, and the one a handover runs at once. What each
// address was last sent, for the log's level, is kept under the same lock.
core::Guarded<std::map<std::string, std::string>>& rounds() {
    static core::Guarded<std::map<std::string, std::string>> last_sent;
    return last_sent;
}

std::string_view kind_name(SupportedOscType type) {
    switch (type) {
        case SupportedOscType::INT: return "int";
        case SupportedOscType::FLOAT: return "float";
        case SupportedOscType::BOOLEAN: return "boolean";
        case SupportedOscType::STRING: return "string";
    }
    return "?";
}

core::Result<OscArgument> read_argument(const std::string& address, SupportedOscType type, const std::string& value) {
    // An OSC address ends at its first NUL; one inside would send another address.
    if (address.find('\0') != std::string::npos) return core::err("INVALID_OSC_ADDRESS");
    auto converted = convert_values({type}, {value});
    if (!converted) return core::err(converted.error());
    return std::move(converted->front());
}

// When the last round began: a handover's round puts the task's next one off, so the rounds
// stay a second apart.
std::atomic<std::chrono::steady_clock::rep> g_last_round{0};

// One round: every parameter in order, while VRChat answers and its endpoint is known; ends at
// the first that fails.
core::Task<void> send_round() {
    auto last_sent = co_await rounds().lock();
    g_last_round.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (!co_await get_vrchat_osc_available()) co_return;
    const std::optional<Endpoint> to = co_await vrchat_osc_endpoint();
    if (!to) co_return;
    const std::vector<Parameter> list = co_await parameters().load();
    for (const Parameter& parameter : list) {
        auto [known, inserted] = last_sent->try_emplace(parameter.address, parameter.shown);
        const bool repeated = !inserted && known->second == parameter.shown;
        known->second = parameter.shown;
        const core::log::Level level = repeated ? core::log::Level::Debug : core::log::Level::Info;
        if (core::log::enabled(level)) {
            core::log::write(
                level, kTarget,
                "[OSC] Sending {" + core::escape_str(parameter.shown) + "} to " + core::escape_str(parameter.address));
        }
        if (!parameter.argument) co_return;
        const OscArgument arguments[] = {*parameter.argument};
        if (!co_await send(*to, parameter.address, arguments)) co_return;
    }
}

}  // namespace

core::Task<core::Result<bool>> set_vrchat_avatar_parameters(std::vector<std::string> addresses,
                                                            std::vector<SupportedOscType> types,
                                                            std::vector<std::string> values) {
    if (types.size() != addresses.size() || values.size() != addresses.size()) co_return core::err("INVALID_ARGUMENTS");
    std::vector<Parameter> list;
    list.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        list.push_back({addresses[i], read_argument(addresses[i], types[i], values[i]),
                        std::string(kind_name(types[i])) + " => " + values[i]});
    }
    co_await parameters().store(std::move(list));
    (void)handed_over().try_send(true);  // a wake already waiting is enough
    co_await send_round();
    co_return true;
}

core::Task<void> avatar_parameters_task() {
    for (;;) {
        co_await core::sleep_for(avatar_parameter_interval.get());
        for (;;) {
            const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(g_last_round.load())};
            const auto due = last + avatar_parameter_interval.get();
            if (due <= std::chrono::steady_clock::now()) break;
            co_await core::sleep_for(due - std::chrono::steady_clock::now());
        }
        co_await send_round();
        // Nothing goes out while there is nothing to send or VRChat does not answer: the task
        // waits for them, not for a timer.
        co_await core::wait_until(has_parameters, handed_over());
        co_await wait_for_vrchat_osc_available();
    }
}

}  // namespace quelmo::osc
