#include "game_input/gamepad.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "core/timeout.hpp"
#include "core/worker_thread.hpp"
#include "game_input/input_pair.hpp"
#include "game_input/vigem_client.hpp"

namespace quelmo::game_input {
namespace {

namespace bus = platform::gamepad_bus;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "quelmo_lib::game_input::vigem";
constexpr std::size_t kRequestCapacity = 100;
// A failing report is told once a minute, not 62 times a second.
constexpr auto kReportWarnInterval = std::chrono::minutes(1);
constexpr auto kStopLimit = std::chrono::seconds(1);

// The one answer a waiting side expects. The waiter may give up; whoever answers first claims
// the slot, so a request whose sender gave up is dropped instead of being carried out late, and
// a sender that timed out knows nobody will act on its request.
template <class T>
class ReplySlot {
public:
    /// The answering side, before acting: false when the waiter gave up.
    bool claim() { return exchange_from(kWaiting, kClaimed); }
    /// The waiting side, when its time ran out: false when the answering side acts already.
    bool abandon() { return exchange_from(kWaiting, kAbandoned); }
    core::Channel<T>& channel() { return channel_; }

private:
    static constexpr int kWaiting = 0, kClaimed = 1, kAbandoned = 2;
    bool exchange_from(int from, int to) { return state_.compare_exchange_strong(from, to); }
    std::atomic<int> state_{kWaiting};
    core::Channel<T> channel_{1};
};

using ConnectAnswer = core::Result<void, ConnectGamepadError>;
using InitReply = ReplySlot<ConnectAnswer>;

struct PendingRequest {
    VigemRequest request;
    std::shared_ptr<ReplySlot<bool>> reply;
};
using RequestChannel = core::Channel<PendingRequest>;

core::Guarded<VirtualGamepadState>& gamepad_state() {
    static core::Guarded<VirtualGamepadState> value(VirtualGamepadState::NotConnected);
    return value;
}

// Held from before a request is queued until its reply or its failure: one request at a time.
core::Guarded<std::shared_ptr<RequestChannel>>& request_sender() {
    static core::Guarded<std::shared_ptr<RequestChannel>> value;
    return value;
}

// Whether the log has told, in words, that the gamepad bus is missing: once when it goes
// missing and once when it comes back, not at every try of the INPUT switch.
core::Guarded<bool>& bus_missing_told() {
    static core::Guarded<bool> value(false);
    return value;
}
constexpr std::string_view kBusMissing =
    "XInput mode cannot plug in its virtual gamepad: there is no write access to /dev/uinput (or its kernel module is "
    "not loaded). docs/controller-emulation.md says how to allow it";
constexpr std::string_view kBusBack = "/dev/uinput can be written again: XInput mode can plug in its virtual gamepad";

core::Task<void> tell_bus_missing(bool missing) {
    auto told = co_await bus_missing_told().lock();
    if (*told == missing) co_return;
    if (missing)
        core::log::warn(kTarget, "{}", kBusMissing);
    else
        core::log::info(kTarget, "{}", kBusBack);
    *told = missing;
}

// Connects and disconnects one at a time.
core::AsyncMutex& link_changes() {
    static core::AsyncMutex mutex;
    return mutex;
}

// Read once per task start, set by tests from their own thread: a plain lock, never held
// across a suspension.
struct ChosenBus {
    std::mutex mutex;
    std::shared_ptr<bus::GamepadBus> bus;
};
ChosenBus& chosen_bus() {
    static ChosenBus chosen;
    return chosen;
}

std::shared_ptr<bus::GamepadBus> bus_to_open() {
    ChosenBus& chosen = chosen_bus();
    std::lock_guard lock(chosen.mutex);
    return chosen.bus ? chosen.bus : bus::system_bus();
}

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// The bus and the pad, made and dropped on the task's own thread: dropping unplugs the pad and
// closes the bus, which are bus calls too.
struct Pad {
    explicit Pad(VigemBus opened) : bus(std::move(opened)), target(bus) {}
    ~Pad() { centre_stick(); }
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;

    // Before the pad goes, however it goes: its last report is the last the game hears of it, and
    // a stick left forward there keeps the avatar walking. Nothing is sent for a centred stick.
    void centre_stick() {
        if (report.thumb_lx == 0 && report.thumb_ly == 0) return;
        report.thumb_lx = 0;
        report.thumb_ly = 0;
        (void)submit_target_report(target, report);
    }

    VigemBus bus;
    Xbox360Target target;
    XusbReport report;
};
using PadHandle = std::shared_ptr<Pad>;

PadHandle adopt_on(const core::WorkerThread& thread, Pad* pad) {
    return PadHandle(pad, [ex = thread.executor()](Pad* p) { core::asio::post(ex, [p] { delete p; }); });
}

core::Result<void, VigemBusError> carry_out(Pad& pad, const VigemRequest& request) {
    switch (request.kind) {
        case VigemRequest::Kind::PlugIn: return plug_in_target(pad.target);
        case VigemRequest::Kind::Unplug: {
            pad.centre_stick();
            return unplug_target(pad.target);
        }
        case VigemRequest::Kind::Report:
            pad.report.thumb_lx = stick_value(request.pair.horizontal);
            pad.report.thumb_ly = stick_value(request.pair.vertical);
            return submit_target_report(pad.target, pad.report);
    }
    return {};
}

// What plugging in and unplugging log and change; an error that means the pad is already where
// the request wanted it counts as done.
struct Transition {
    std::string_view doing, done, failed;
    VirtualGamepadState after;
    VigemBusError::Kind already_there;
};
constexpr Transition kPlugIn{"Plugging in virtual gamepad", "Virtual gamepad plugged in",
                             "Failed to plug in virtual gamepad: ", VirtualGamepadState::PluggedIn,
                             VigemBusError::Kind::AlreadyConnected};
constexpr Transition kUnplug{"Unplugging virtual gamepad", "Virtual gamepad unplugged",
                             "Failed to unplug virtual gamepad: ", VirtualGamepadState::BusConnected,
                             VigemBusError::Kind::NotPluggedIn};

class RequestHandler {
public:
    RequestHandler(const core::WorkerThread& thread, PadHandle pad) : thread_(thread), pad_(std::move(pad)) {}

    core::Task<bool> handle(const VigemRequest& request) {
        if (request.kind == VigemRequest::Kind::Report) {
            auto done = co_await run(request);
            if (!done) warn_report_failed(done.error());
            co_return true;  // a report is answered as done whatever the bus said
        }
        const Transition& step = request.kind == VigemRequest::Kind::PlugIn ? kPlugIn : kUnplug;
        core::log::info(kTarget, "{}", step.doing);
        auto done = co_await run(request);
        if (!done) {
            core::log::error(kTarget, "{}{}", step.failed, done.error().debug_text());
            co_return done.error().kind == step.already_there;
        }
        co_await gamepad_state().store(step.after);
        core::log::info(kTarget, "{}", step.done);
        co_return true;
    }

private:
    core::Task<core::Result<void, VigemBusError>> run(VigemRequest request) {
        auto job = [pad = pad_, request] { return carry_out(*pad, request); };
        co_return co_await thread_.run(std::move(job));
    }

    void warn_report_failed(const VigemBusError& error) {
        const auto now = std::chrono::steady_clock::now();
        if (last_warned_ && now - *last_warned_ < kReportWarnInterval) return;
        last_warned_ = now;
        core::log::warn(kTarget, "Failed to send virtual gamepad report: {}", error.debug_text());
    }

    const core::WorkerThread& thread_;
    PadHandle pad_;
    std::optional<std::chrono::steady_clock::time_point> last_warned_;
};

// Answers the start once, unless the connect gave up waiting; false then.
bool answer_start(InitReply& init, ConnectAnswer answer) {
    if (!init.claim()) return false;
    init.channel().try_send(std::move(answer));
    return true;
}

core::Task<void> vigem_task(std::shared_ptr<InitReply> init, std::shared_ptr<RequestChannel> requests,
                            std::shared_ptr<bus::GamepadBus> port) {
    // Declared first, dropped last: the pad's deleter still needs the thread.
    core::WorkerThread thread{"gamepad-bus"};
    // However the task ends, a connect still waiting and every sender learn of it at once.
    struct Ends {
        std::shared_ptr<InitReply> init;
        std::shared_ptr<RequestChannel> requests;
        ~Ends() {
            init->channel().close();
            requests->close();
        }
    } ends{init, requests};

    core::log::info(kTarget, "Connecting to ViGEmBus");
    auto open = [port]() -> core::Result<Pad*, VigemBusError> {
        auto opened = open_vigem_bus(port);
        if (!opened) return core::Err{opened.error()};
        return new Pad(std::move(opened).value());
    };
    auto opened = co_await thread.run(std::move(open));
    if (!opened) {
        const VigemBusError& error = opened.error();
        core::log::error(kTarget, "Failed to connect to ViGEmBus: {}", error.debug_text());
        const bool missing = error.kind == VigemBusError::Kind::BusNotFound;
        if (missing) co_await tell_bus_missing(true);
        answer_start(*init, core::Err{missing ? ConnectGamepadError::not_installed()
                                              : ConnectGamepadError::init_error(error.debug_text())});
        co_return;
    }
    PadHandle pad = adopt_on(thread, *opened);
    core::log::info(kTarget, "Connected to ViGEmBus");
    co_await tell_bus_missing(false);
    core::log::info(kTarget, "Creating virtual gamepad");
    core::log::info(kTarget, "Virtual gamepad created");
    if (!init->claim()) co_return;  // the connect gave up: the pad goes away with the task
    co_await gamepad_state().store(VirtualGamepadState::BusConnected);
    init->channel().try_send(ConnectAnswer{});

    RequestHandler handler(thread, std::move(pad));
    for (;;) {
        co_await core::sleep_for(vigem_task_pause.get());
        std::optional<PendingRequest> next = co_await requests->receive();
        if (!next) continue;
        if (!next->reply->claim()) continue;  // its sender gave up: not carried out late
        const bool ok = co_await handler.handle(next->request);
        next->reply->channel().try_send(ok);
    }
}

// Waits for the task's first answer, at most the init limit.
core::Task<ConnectAnswer> await_start(std::shared_ptr<InitReply> init) {
    auto receive = init->channel().receive();
    std::optional<std::optional<ConnectAnswer>> answer =
        co_await core::with_timeout(std::move(receive), vigem_init_limit.get());
    if (!answer) {
        if (init->abandon()) co_return core::Err{ConnectGamepadError::init_error("Timeout")};
        // The task answered as the time ran out; its answer is on its way.
        auto late = init->channel().receive();
        answer.emplace(co_await std::move(late));
    }
    if (!*answer) co_return core::Err{ConnectGamepadError::init_error("Timeout")};  // ended without answering
    co_return std::move(**answer);
}

core::Task<ConnectAnswer> start_gamepad_task() {
    auto init = std::make_shared<InitReply>();
    auto requests = std::make_shared<RequestChannel>(kRequestCapacity);
    tasks().spawn(vigem_task(init, requests, bus_to_open()));
    ConnectAnswer answer = co_await await_start(init);
    if (!answer) {
        requests->close();
        co_await gamepad_state().store(VirtualGamepadState::NotConnected);
        co_return answer;
    }
    co_await request_sender().store(std::move(requests));
    co_return answer;
}

}  // namespace

core::Task<core::Result<void, ConnectGamepadError>> connect_virtual_gamepad() {
    auto one_at_a_time = co_await link_changes().lock();
    bool start = false;
    {
        auto state = co_await gamepad_state().lock();
        if (*state == VirtualGamepadState::NotConnected) {
            *state = VirtualGamepadState::Connecting;
            start = true;
        }
    }
    if (start) {
        ConnectAnswer started = co_await start_gamepad_task();
        if (!started) co_return started;
    }
    if (co_await gamepad_state().load() != VirtualGamepadState::BusConnected) co_return ConnectAnswer{};
    auto plugged = co_await send_vigem_request(VigemRequest{VigemRequest::Kind::PlugIn, {}});
    if (!plugged) co_return core::Err{ConnectGamepadError::init_error("Unknown")};
    co_return ConnectAnswer{};
}

core::Task<void> disconnect_virtual_gamepad() {
    auto one_at_a_time = co_await link_changes().lock();
    if (co_await gamepad_state().load() != VirtualGamepadState::PluggedIn) co_return;
    (void)co_await send_vigem_request(VigemRequest{VigemRequest::Kind::Unplug, {}});
}

core::Task<core::Result<void, VigemRequestError>> send_vigem_request(VigemRequest request) {
    auto sender = co_await request_sender().lock();
    if (!*sender) co_return core::Err{VigemRequestError::Unknown};
    const auto limit = vigem_request_timeout.get();
    auto reply = std::make_shared<ReplySlot<bool>>();
    // A full channel means a stuck task: waiting for room is bounded by the same limit.
    auto queue = (*sender)->send(PendingRequest{request, reply});
    std::optional<bool> queued = co_await core::with_timeout(std::move(queue), limit);
    if (!queued || !*queued) co_return core::Err{VigemRequestError::Unknown};
    auto receive = reply->channel().receive();
    std::optional<std::optional<bool>> answer = co_await core::with_timeout(std::move(receive), limit);
    if (!answer) {
        reply->abandon();  // not carried out once the task comes to it
        co_return core::Err{VigemRequestError::Unknown};
    }
    if (!*answer || !**answer) co_return core::Err{VigemRequestError::Unknown};
    co_return core::Result<void, VigemRequestError>{};
}

core::Task<VirtualGamepadState> virtual_gamepad_state() { co_return co_await gamepad_state().load(); }

void use_gamepad_bus(std::shared_ptr<bus::GamepadBus> bus) {
    ChosenBus& chosen = chosen_bus();
    std::lock_guard lock(chosen.mutex);
    chosen.bus = std::move(bus);
}

core::Task<void> stop_virtual_gamepad() {
    auto one_at_a_time = co_await link_changes().lock();
    co_await tasks().stop(kStopLimit);
    std::shared_ptr<RequestChannel> none;
    co_await request_sender().store(std::move(none));
    co_await gamepad_state().store(VirtualGamepadState::NotConnected);
}

}  // namespace quelmo::game_input
