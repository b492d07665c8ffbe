#include "treadmill/ftms/control_point.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "core/way_out.hpp"
#include "treadmill/ftms/identifiers.hpp"

namespace quelmo::ftms {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kResponseCode = 0x80;
constexpr std::uint8_t kResultSuccess = 0x01;
constexpr std::uint8_t kResultControlNotPermitted = 0x05;
// Signals queued for the procedure in flight; more are not kept (each write starts afresh anyway).
constexpr std::size_t kSignalCapacity = 64;

bool is_stop(const ble::Bytes& message) {
    return message.size() == 2 && message[0] == kOpStopOrPause && message[1] == kStopParameter;
}

ProcedureKind kind_of(const ble::Bytes& message) {
    if (is_stop(message)) return ProcedureKind::Stop;
    return message.front() == kOpSetTargetSpeed ? ProcedureKind::Speed : ProcedureKind::Other;
}

// As the "Sending ... Command" lines name them.
std::string_view procedure_name(const ble::Bytes& message) {
    switch (message.front()) {
        case kOpReset: return "Reset Command";
        case kOpSetTargetSpeed: return "Set Target Speed Command";
        case kOpStartOrResume: return "Start Command";
        case kOpStopOrPause: return is_stop(message) ? "Stop Command" : "Pause Command";
        default: return "Control Point Command";
    }
}

bool is_answer(const ble::Bytes& value) { return value.size() >= 3 && value[0] == kResponseCode; }

// An ATT error response to a write; BlueZ reports it only in its text, "Operation failed with ATT
// error: 0x%02x". 0xFD (Client Characteristic Configuration Descriptor Improperly Configured): the
// treadmill takes control-point writes only while their indications are on. 0xFE (Procedure
// Already In Progress): it takes one procedure at a time.
bool refused_with(const ble::Error& error, std::string_view att_code) {
    std::string text = error.text;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("att error: " + std::string(att_code)) != std::string::npos;
}

const ble::Bytes kRequestControl = {kOpRequestControl};

// The first mend of a cause at Info; those after it (a stop refused over and over) at Debug.
template <class... Args>
void log_mend(bool first, fmt::format_string<Args...> format, Args&&... args) {
    const core::log::Level level = first ? core::log::Level::Info : core::log::Level::Debug;
    if (core::log::enabled(level))
        core::log::write(level, kOperationsTarget, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

// One run of a procedure: its writes (Request Control first while control is not held), the
// waits for their answers, and the mends of the refusals the app can mend.
class ControlPoint::Procedure {
public:
    Procedure(ControlPoint& control, ble::Characteristic& characteristic, ble::Bytes message,
              Clock::duration answer_limit, BeltMotion* motion)
        : control_(control),
          characteristic_(characteristic),
          message_(std::move(message)),
          name_(procedure_name(message_)),
          stop_(is_stop(message_)),
          limit_(answer_limit),
          motion_(motion),
          turn_(control.procedures_.join(kind_of(message_), name_)) {}

    core::Task<core::Status> run();

private:
    enum class Cause { IndicationsOff, Busy, NoControl };
    enum class Reply { Accepted, Refused, IndicationsOff, Busy, Failed, Cut };
    struct Outcome {
        Reply reply;
        std::uint8_t result = kResultSuccess;
    };
    // What ends a wait, besides a stop that came after this procedure and the wait's limit.
    enum class Until { IndicationsSettled, AnyAnswer, Nothing };

    bool refused_on_way_out() const;
    bool superseded() const;
    struct Mend {
        bool allowed;
        bool first;  // of its cause, for this procedure
    };
    Mend mend(Cause cause);
    core::Task<Outcome> exchange(bool request_control);
    core::Task<std::optional<Signal>> next_signal(std::shared_ptr<Signals> signals, Clock::time_point deadline);
    core::Task<void> wait(Until until, std::optional<Clock::time_point> deadline);
    core::Task<bool> indications_mended();

    ControlPoint& control_;
    ble::Characteristic& characteristic_;
    const ble::Bytes message_;
    const std::string_view name_;
    const bool stop_;
    const Clock::duration limit_;
    BeltMotion* const motion_;
    ProcedureQueue::Turn turn_;
    // The channel of the latest write: what came after it.
    std::shared_ptr<Signals> signals_;
    std::string failure_;
    bool mended_[3] = {false, false, false};
};

ControlPoint::ControlPoint(std::shared_ptr<AnswersOn> answers_on)
    : answers_on_(std::move(answers_on)), signals_(std::make_shared<Signals>(kSignalCapacity)) {}

std::shared_ptr<ControlPoint::Signals> ControlPoint::fresh_signals() {
    auto fresh = std::make_shared<Signals>(kSignalCapacity);
    std::lock_guard lock(mutex_);
    // The old channel goes with whatever it still holds: answers to earlier procedures.
    signals_ = fresh;
    return fresh;
}

void ControlPoint::signal(Signal value) {
    std::lock_guard lock(mutex_);
    signals_->try_send(std::move(value));
}

void ControlPoint::turn_on(TurnOnFrom from) {
    std::uint64_t subscription = 0;
    {
        std::lock_guard lock(mutex_);
        const bool starts = indications_ == Indications::Off ||
                            (indications_ == Indications::Unavailable && from != TurnOnFrom::Off) ||
                            (indications_ == Indications::On && from == TurnOnFrom::Any);
        if (!starts) return;
        if (!answers_on_) {
            indications_ = Indications::Unavailable;
            return;
        }
        indications_ = Indications::TurningOn;
        subscription = ++subscription_;
    }
    answers_on_->start(shared_from_this(), subscription);
}

void ControlPoint::turn_answers_on() { turn_on(TurnOnFrom::OffOrUnavailable); }

ControlPoint::Indications ControlPoint::indications() {
    std::lock_guard lock(mutex_);
    return indications_;
}

bool ControlPoint::control_held() {
    std::lock_guard lock(mutex_);
    return control_held_;
}

void ControlPoint::set_control_held(bool held) {
    std::lock_guard lock(mutex_);
    control_held_ = held;
}

bool ControlPoint::answers_expected() { return answering_ && indications() == Indications::On; }

void ControlPoint::answers_turned_on(std::uint64_t subscription, bool on) {
    std::lock_guard lock(mutex_);
    if (subscription != subscription_ || indications_ != Indications::TurningOn) return;
    indications_ = on ? Indications::On : Indications::Unavailable;
    signals_->try_send(Signal{Signal::Kind::Indications, {}});
}

bool ControlPoint::received(std::uint64_t subscription, ble::Bytes value) {
    std::lock_guard lock(mutex_);
    if (subscription != subscription_) return false;
    if (!is_answer(value)) return true;
    // Any answer, a late one too, shows that the treadmill answers: waiting resumes. What it
    // says of control holds whichever procedure waits for it.
    answering_ = true;
    if (value[2] == kResultControlNotPermitted) {
        control_held_ = false;
    } else if (value[2] == kResultSuccess && value[1] == kOpRequestControl) {
        control_held_ = true;
    } else if (value[2] == kResultSuccess && value[1] == kOpReset) {
        // A Reset takes control away.
        control_held_ = false;
    }
    signals_->try_send(Signal{Signal::Kind::Answer, std::move(value)});
    return true;
}

void ControlPoint::answers_ended(std::uint64_t subscription) {
    std::lock_guard lock(mutex_);
    if (subscription != subscription_) return;
    indications_ = Indications::Off;
    signals_->try_send(Signal{Signal::Kind::Indications, {}});
}

core::Task<core::Status> ControlPoint::run(ble::Characteristic& characteristic, ble::Bytes message,
                                           Clock::duration answer_limit, BeltMotion* motion) {
    // Once a way out has begun only stops reach the treadmill (asked again before each write, as
    // the way out may begin while this one waits its turn).
    if (!is_stop(message) && core::only_stops()) {
        core::log::debug(kOperationsTarget, "Dropped {}: only stops go out on the way out", procedure_name(message));
        co_return core::err("STOPS_ONLY");
    }
    Procedure procedure(*this, characteristic, std::move(message), answer_limit, motion);
    co_return co_await procedure.run();
}

bool ControlPoint::Procedure::refused_on_way_out() const {
    if (stop_ || !core::only_stops()) return false;
    core::log::debug(kOperationsTarget, "Dropped {}: only stops go out on the way out", name_);
    return true;
}

bool ControlPoint::Procedure::superseded() const {
    if (!turn_.stop_came()) return false;
    core::log::debug(kOperationsTarget, "Dropped {}: {}", name_,
                     stop_ ? "a newer stop took over" : "a stop came after it");
    return true;
}

ControlPoint::Procedure::Mend ControlPoint::Procedure::mend(Cause cause) {
    const auto index = static_cast<std::size_t>(cause);
    const bool first = !mended_[index];
    mended_[index] = true;
    return Mend{stop_ || first, first};
}

core::Task<std::optional<ControlPoint::Signal>> ControlPoint::Procedure::next_signal(std::shared_ptr<Signals> signals,
                                                                                     Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) co_return std::nullopt;
    auto receive = signals->receive();
    auto got = co_await core::with_timeout(std::move(receive), deadline - now);
    if (!got || !*got) co_return std::nullopt;
    co_return std::move(**got);
}

core::Task<void> ControlPoint::Procedure::wait(Until until, std::optional<Clock::time_point> deadline) {
    // Answers that come between a refused write and this wait end it too.
    std::shared_ptr<Signals> signals = until == Until::AnyAnswer ? signals_ : control_.fresh_signals();
    for (;;) {
        if (turn_.stop_came()) co_return;
        if (until == Until::IndicationsSettled && control_.indications() != Indications::TurningOn) co_return;
        std::optional<Signal> signal;
        if (deadline) {
            signal = co_await next_signal(signals, *deadline);
            if (!signal) co_return;
        } else {
            auto receive = signals->receive();
            signal = co_await std::move(receive);
            if (!signal) co_return;
        }
        if (until == Until::AnyAnswer && signal->kind == Signal::Kind::Answer) co_return;
    }
}

core::Task<bool> ControlPoint::Procedure::indications_mended() {
    // The turn-on under way, or a new one: indications that were on have ended.
    control_.turn_on(TurnOnFrom::Any);
    co_await wait(Until::IndicationsSettled, std::nullopt);
    co_return control_.indications() == Indications::On;
}

core::Task<ControlPoint::Procedure::Outcome> ControlPoint::Procedure::exchange(bool request_control) {
    const ble::Bytes& bytes = request_control ? kRequestControl : message_;
    // Before the write, so its answer cannot slip past; answers to earlier procedures stay in the
    // old channel.
    signals_ = control_.fresh_signals();
    ble::Bytes sent = bytes;
    auto written = co_await characteristic_.write(std::move(sent), ble::WriteType::WithResponse);
    if (!written) {
        if (refused_with(written.error(), "0xfd")) co_return Outcome{Reply::IndicationsOff};
        if (refused_with(written.error(), "0xfe")) co_return Outcome{Reply::Busy};
        failure_ = written.error().text;
        co_return Outcome{Reply::Failed};
    }
    if (!request_control && motion_) motion_->written(message_);
    if (!control_.answers_expected()) co_return Outcome{Reply::Accepted};
    if (turn_.stop_came()) co_return Outcome{Reply::Cut};

    const std::uint8_t op_code = bytes.front();
    const Clock::time_point deadline = Clock::now() + limit_;
    for (;;) {
        std::optional<Signal> signal = co_await next_signal(signals_, deadline);
        if (!signal) {
            control_.answering_ = false;
            if (!control_.silence_reported_.exchange(true))
                core::log::warn(
                    kOperationsTarget,
                    "The treadmill does not answer on the control point; acknowledged writes count as done");
            co_return Outcome{Reply::Accepted};
        }
        switch (signal->kind) {
            case Signal::Kind::Answer:
                if (auto result = response_result(signal->answer, op_code))
                    co_return Outcome{*result == kResultSuccess ? Reply::Accepted : Reply::Refused, *result};
                break;
            case Signal::Kind::StopCame:
                if (turn_.stop_came()) co_return Outcome{Reply::Cut};
                break;
            case Signal::Kind::Indications:
                // They ended: no answer comes.
                if (control_.indications() != Indications::On) co_return Outcome{Reply::Accepted};
                break;
        }
    }
}

core::Task<core::Status> ControlPoint::Procedure::run() {
    // After joining, which told the procedure in flight: it ends its answer wait, or sees the
    // stop before its next write.
    if (stop_) control_.signal(Signal{Signal::Kind::StopCame, {}});
    if (!co_await turn_.wait()) co_return core::err("SUPERSEDED");

    // A treadmill that keeps to the standard refuses the write until the indications are on; a
    // stop goes without them after a moment, as a treadmill that takes it stops at once.
    control_.turn_on(TurnOnFrom::Off);
    co_await wait(Until::IndicationsSettled, Clock::now() + (stop_ ? kStopWaitForIndications : limit_));
    if (superseded()) co_return core::err("SUPERSEDED");
    if (control_.indications() == Indications::TurningOn)
        core::log::debug(kOperationsTarget,
                         "The control point's indications are not on yet; writing the {} without them", name_);
    for (;;) {
        if (superseded()) co_return core::err("SUPERSEDED");
        if (refused_on_way_out()) co_return core::err("STOPS_ONLY");

        const bool request_control = !control_.control_held();
        const Outcome outcome = co_await exchange(request_control);
        const std::uint8_t op_code = request_control ? kOpRequestControl : message_.front();
        switch (outcome.reply) {
            case Reply::Accepted:
                // Granted: answered so, or acknowledged by a treadmill that does not answer.
                if (request_control) {
                    control_.set_control_held(true);
                    continue;
                }
                if (op_code == kOpReset) control_.set_control_held(false);
                co_return core::Status{};
            case Reply::Cut:
                // A stop came after it: its acknowledged write counts as done.
                if (request_control) continue;
                co_return core::Status{};
            case Reply::Refused:
                if (outcome.result == kResultControlNotPermitted) {
                    control_.set_control_held(false);
                    if (const Mend mended = mend(Cause::NoControl); mended.allowed) {
                        log_mend(mended.first,
                                 "The treadmill refused the {} without control; asking for control and writing it "
                                 "again",
                                 name_);
                        continue;
                    }
                }
                core::log::error(kOperationsTarget, "CONTROL_POINT_REJECTED: op code 0x{:02X}, result code 0x{:02X}",
                                 op_code, outcome.result);
                co_return core::err("CONTROL_POINT_REJECTED");
            case Reply::IndicationsOff: {
                const Mend mended = mend(Cause::IndicationsOff);
                if (!mended.allowed) {
                    core::log::error(kOperationsTarget,
                                     "WRITE_COMMAND_FAILED: the control point's indications are off (ATT error 0xFD)");
                    co_return core::err("WRITE_COMMAND_FAILED");
                }
                log_mend(mended.first,
                         "The treadmill refused the {} with the control point's indications off; turning them on and "
                         "writing it again",
                         name_);
                // Without them a treadmill that keeps to the standard refuses it again at once.
                if (!co_await indications_mended()) co_await wait(Until::Nothing, Clock::now() + limit_);
                continue;
            }
            case Reply::Busy: {
                const Mend mended = mend(Cause::Busy);
                if (!mended.allowed) {
                    core::log::error(kOperationsTarget,
                                     "WRITE_COMMAND_FAILED: another procedure is in progress (ATT error 0xFE)");
                    co_return core::err("WRITE_COMMAND_FAILED");
                }
                log_mend(mended.first,
                         "The treadmill refused the {} while a procedure was in progress; writing it again once that "
                         "one is answered",
                         name_);
                co_await wait(Until::AnyAnswer, Clock::now() + limit_);
                continue;
            }
            case Reply::Failed:
                core::log::error(kOperationsTarget, "WRITE_COMMAND_FAILED: {}", failure_);
                co_return core::err("WRITE_COMMAND_FAILED");
        }
    }
}

std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range) {
    // Zero and below mean "no speed": never raised to the range's minimum.
    if (std::isnan(kmh) || kmh <= 0.0) return 0;
    // A range whose ends are the wrong way round says nothing usable.
    if (range && range->min_speed <= range->max_speed) kmh = std::clamp(kmh, range->min_speed, range->max_speed);
    const double hundredths = std::round(kmh * 100.0);
    return static_cast<std::uint16_t>(std::clamp(hundredths, 0.0, 65535.0));
}

ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters) {
    ble::Bytes message{op_code};
    message.insert(message.end(), parameters.begin(), parameters.end());
    return message;
}

std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code) {
    if (value.size() < 3 || value[0] != kResponseCode || value[1] != op_code) return std::nullopt;
    return value[2];
}

}  // namespace quelmo::ftms
