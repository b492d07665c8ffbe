#include "openvr/tracking.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "core/worker_thread.hpp"
#include "game_input/settings.hpp"
#include "openvr/events.hpp"
#include "openvr/yaw.hpp"
#include "openvr_binding/binding.hpp"
#include "processes/process_list.hpp"

namespace quelmo::openvr {
namespace {

namespace vr = openvr_binding;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quelmo_lib::openvr";
constexpr auto kStopLimit = std::chrono::seconds(1);

core::Guarded<bool>& openvr_enabled() {
    static core::Guarded<bool> value(false);
    return value;
}

core::Guarded<std::optional<vr::VrContext>>& openvr_context() {
    static core::Guarded<std::optional<vr::VrContext>> value;
    return value;
}

core::Guarded<OpenVRStatus>& status_value() {
    static core::Guarded<OpenVRStatus> value(OpenVRStatus::Inactive);
    return value;
}

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// Runtime calls block for as long as the runtime takes: they run here, one at a time.
const core::WorkerThread& runtime_thread() {
    static const core::WorkerThread thread("vr-runtime");
    return thread;
}

// Whether the runtime is started. Only jobs on the runtime thread touch it, and they run one at a
// time in order: a start whose task was cancelled while the runtime took its time is still
// shut down by the shutdown queued after it.
bool g_runtime_started = false;

void shut_down_runtime() {
    if (std::exchange(g_runtime_started, false)) vr::vr_shutdown();
}

// What one pose read or event poll found.
struct RuntimeRead {
    bool interface_lost = false;
    std::optional<double> headset_yaw;
    std::optional<vr::abi::Event> event;
};

RuntimeRead read_headset(const vr::VrContext& context) {
    vr::abi::SystemInterface* system = vr::vr_system(context);
    if (system == nullptr) return {.interface_lost = true};
    const vr::Poses poses =
        vr::get_device_to_absolute_tracking_poses(*system, vr::abi::kTrackingUniverseStanding, 0.0f);
    const vr::abi::TrackedDevicePose& headset = poses[0];
    if (!headset.device_is_connected || !headset.pose_is_valid) return {};
    return {.headset_yaw = yaw_from_pose(headset.device_to_absolute_tracking)};
}

RuntimeRead poll_event(const vr::VrContext& context) {
    vr::abi::SystemInterface* system = vr::vr_system(context);
    if (system == nullptr) return {.interface_lost = true};
    return {.event = vr::poll_next_event(*system)};
}

// Each call under the context's lock, which the task holds only for the call.
core::Task<RuntimeRead> with_context(RuntimeRead (*read)(const vr::VrContext&)) {
    auto context = co_await openvr_context().lock();
    if (!*context) co_return RuntimeRead{.interface_lost = true};
    auto job = [read, held = **context] { return read(held); };
    co_return co_await runtime_thread().run(std::move(job));
}

class TrackingTask {
public:
    // While the runtime is not started the task has nothing to do between two checks, so it
    // sleeps until the next one instead of waking every poll interval.
    core::Task<void> run() {
        Clock::duration pause = poll_interval.get();
        for (;;) {
            co_await core::sleep_for(pause);
            pause = poll_interval.get();
            if (!co_await openvr_enabled().load()) continue;
            const bool initialised = (co_await openvr_context().load()).has_value();
            if (!initialised) {
                if (check_due()) {
                    if (!co_await monitor_running()) {
                        co_await set_openvr_status(OpenVRStatus::Inactive);
                    } else if (co_await start_runtime()) {
                        co_await read_pose_and_events();
                        continue;
                    }
                }
                pause = until_next_check();
                continue;
            }
            if (check_due() && !co_await monitor_running()) {
                co_await end_link("OpenVR runtime is gone. Shutting down OpenVR module");
                continue;
            }
            co_await read_pose_and_events();
        }
    }

private:
    // A check is due once the time of the next one is 1 ms past.
    Clock::duration until_next_check() const {
        return std::max<Clock::duration>(poll_interval.get(),
                                         next_check_ - Clock::now() + std::chrono::milliseconds(1));
    }

    // The next check is set before the check itself, so checks start apart whatever they cost.
    bool check_due() {
        const auto now = Clock::now();
        if (now <= next_check_) return false;
        next_check_ = now + monitor_check_interval.get();
        return true;
    }

    static core::Task<bool> monitor_running() {
        co_return co_await processes::is_process_running(kMonitorProcess, false);
    }

    core::Task<bool> start_runtime() {
        co_await set_openvr_status(OpenVRStatus::Initializing);
        co_await core::sleep_for(init_delay.get());
        auto start = [] {
            auto started = vr::vr_init(vr::abi::kApplicationBackground);
            if (started) g_runtime_started = true;
            return started;
        };
        auto started = co_await runtime_thread().run(std::move(start));
        if (!started) {
            co_await openvr_context().store(std::nullopt);
            warn_start_failed(started.error());
            co_return false;
        }
        co_await openvr_context().store(started.value());
        warned_.clear();
        core::log::info(kTarget, "OpenVR Initialized");
        co_await set_openvr_status(OpenVRStatus::Initialized);
        co_return true;
    }

    // A start that keeps failing is told once per reason, not at every check.
    void warn_start_failed(const vr::VrInitError& error) {
        const int reason = error.kind == vr::VrInitError::Kind::Busy ? -1 : error.code;
        if (!warned_.insert(reason).second) return;
        if (error.detail.empty())
            core::log::warn(kTarget, "OpenVR could not be started: {}", error.debug_text());
        else
            core::log::warn(kTarget, "OpenVR could not be started: {}: {}", error.debug_text(),
                            core::debug_str(error.detail));
    }

    core::Task<void> read_pose_and_events() {
        RuntimeRead pose = co_await with_context(read_headset);
        if (pose.interface_lost) {
            co_await end_link("OpenVR runtime is gone. Shutting down OpenVR module");
            co_return;
        }
        if (pose.headset_yaw) co_await game_input::set_hmd_yaw(*pose.headset_yaw);
        for (;;) {
            RuntimeRead next = co_await with_context(poll_event);
            if (next.interface_lost) {
                co_await end_link("OpenVR runtime is gone. Shutting down OpenVR module");
                co_return;
            }
            if (!next.event) co_return;
            if (next.event->event_type == vr::abi::kEventQuit) {
                co_await end_link("OpenVR is Quitting. Shutting down OpenVR module");
                co_return;
            }
        }
    }

    core::Task<void> end_link(std::string_view why) {
        core::log::info(kTarget, "{}", why);
        co_await set_openvr_status(OpenVRStatus::Inactive);
        auto shutdown = [] { shut_down_runtime(); };
        co_await runtime_thread().run(std::move(shutdown));
        co_await openvr_context().store(std::nullopt);
        next_check_ = Clock::now() + quit_recheck_delay.get();
    }

    Clock::time_point next_check_{};  // the first check comes in the first cycle
    std::set<int> warned_;
};

core::Task<void> openvr_task() {
    TrackingTask task;
    co_await task.run();
}

}  // namespace

core::Task<void> start_openvr_task() {
    co_await openvr_enabled().store(true);  // nothing clears it
    tasks().spawn(openvr_task());
}

core::Task<void> stop_openvr_task() {
    // The runtime is shut down only once the tracking task has ended: a task still inside a
    // runtime call would go on with the context it copied, or store one it just started. The
    // way out abandons this stop at the module's limit; it then goes on by itself.
    bool told = false;
    while (!co_await tasks().stop(kStopLimit)) {
        if (!std::exchange(told, true))
            core::log::warn(kTarget, "The headset tracking task has not ended yet; the runtime is shut down after it");
    }
    auto shutdown = [] { shut_down_runtime(); };
    co_await runtime_thread().run(std::move(shutdown));
    co_await openvr_context().store(std::nullopt);
    co_await status_value().store(OpenVRStatus::Inactive);
}

core::Task<void> set_openvr_status(OpenVRStatus status) {
    // Emitted under the lock, so the emitted order is the stored order.
    auto stored = co_await status_value().lock();
    *stored = status;
    core::send_event(OpenVRStatusUpdatedEvent{status});
}

core::Task<OpenVRStatus> openvr_status() { co_return co_await status_value().load(); }

}  // namespace quelmo::openvr
