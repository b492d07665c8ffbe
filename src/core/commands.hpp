#pragma once
// UI command dispatch, independent of any transport: a command name and its JSON arguments in,
// one JSON answer out (resolved or rejected). Each command runs as its own task on the run time.
//
// A command binds its declared arguments to its handler's parameters, in order and by type:
//
//   Task<core::Status> set_speed(float speed);
//   core::command("walking_pad_set_speed", set_speed, core::arg<float>("speed"))
//
// A handler whose parameters differ from the declaration in number or type does not compile.
// The handler may answer with void (null), any value with a JSON form, an optional of one
// (null when empty), a Result (rejected with the error's JSON form) or a CommandOutcome.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/arg_codecs.hpp"
#include "core/json_forms.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {

/// What a handler answers: resolved or rejected with a JSON value.
struct CommandOutcome {
    bool resolved = true;
    Json value = nullptr;
    static CommandOutcome ok(Json value = nullptr) { return {true, std::move(value)}; }
    static CommandOutcome reject(Json value) { return {false, std::move(value)}; }
};

/// One declared argument: its camelCase JSON key and, through its type, how it is read.
template <class T>
struct Arg {
    std::string_view key;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
    return {key};
}

/// An argument as the dispatcher checks and describes it.
struct ArgSpec {
    std::string_view key;
    /// A missing member is allowed (optional arguments); null is then read as absent too.
    bool may_be_absent = false;
    std::optional<std::string> (*check)(const Json& value) = nullptr;
    Json (*describe)() = nullptr;
};

struct Command {
    std::string_view name;
    std::vector<ArgSpec> args;
    /// Runs the handler with the checked arguments (a JSON object holding every declared key
    /// that was given).
    std::function<Task<CommandOutcome>(Json args)> invoke;
};

namespace detail {

template <class T>
Json answer_json(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (NamedEnum<T>) {
        return std::string(variant_name(value));
    } else if constexpr (requires { names_json(value); }) {
        return names_json(value);
    } else if constexpr (requires { value.to_json(); }) {
        return value.to_json();
    } else {
        return Json(value);
    }
}

template <class T>
Json answer_json(const std::optional<T>& value) {
    return value ? answer_json(*value) : Json(nullptr);
}

template <class R>
CommandOutcome to_outcome(R&& result) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, CommandOutcome>) {
        return std::forward<R>(result);
    } else if constexpr (requires {
                             result.ok();
                             result.error();
                         }) {
        if (!result.ok()) return CommandOutcome::reject(answer_json(result.error()));
        if constexpr (requires { result.value(); }) return CommandOutcome::ok(answer_json(result.value()));
        return CommandOutcome::ok();
    } else {
        return CommandOutcome::ok(answer_json(result));
    }
}

template <class T>
T read_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if constexpr (is_optional_v<T>) {
        if (it == object.end()) return std::nullopt;
    }
    return ArgCodec<T>::read(*it);
}

template <class T>
ArgSpec spec_of(Arg<T> declared) {
    return {declared.key, is_optional_v<T>, &ArgCodec<T>::check, &ArgCodec<T>::describe};
}

template <class Params, class Declared>
inline constexpr bool kParamsMatch = false;
template <class... Ps, class... Ts>
    requires(sizeof...(Ps) == sizeof...(Ts))
inline constexpr bool kParamsMatch<std::tuple<Ps...>, std::tuple<Ts...>> =
    (std::is_same_v<std::remove_cvref_t<Ps>, Ts> && ...);

}  // namespace detail

template <class Handler>
struct HandlerSignature {};
template <class R, class... Ps>
struct HandlerSignature<Task<R> (*)(Ps...)> {
    using Params = std::tuple<Ps...>;
};
template <class Handler>
using HandlerParams = typename HandlerSignature<decltype(+std::declval<Handler>())>::Params;

/// True when a handler's parameters are exactly the declared argument types, in order.
template <class Handler, class... Ts>
concept HandlerTakes = requires {
    typename HandlerParams<Handler>;
}
&&detail::kParamsMatch<HandlerParams<Handler>, std::tuple<Ts...>>;

/// Declares a command; its handler takes the declared arguments' types, in order.
template <class Handler, class... Ts>
    requires HandlerTakes<Handler, Ts...> Command command(std::string_view name, Handler handler, Arg<Ts>... args) {
        auto* fn = +handler;
        std::vector<ArgSpec> specs{detail::spec_of(args)...};
        const std::array<std::string_view, sizeof...(Ts)> keys{args.key...};
        auto invoke = [fn, keys](Json object) -> Task<CommandOutcome> {
            return
                [](auto* call, Json json, std::array<std::string_view, sizeof...(Ts)> names) -> Task<CommandOutcome> {
                    // The arguments are read before the handler's first suspension, in declaration order.
                    auto bound = [&]<std::size_t... I>(std::index_sequence<I...>) {
                        return std::tuple<Ts...>{detail::read_member<Ts>(json, names[I])...};
                    }
                    (std::index_sequence_for<Ts...>{});
                    using R = typename decltype(std::apply(call, std::move(bound)))::value_type;
                    if constexpr (std::is_void_v<R>) {
                        co_await std::apply(call, std::move(bound));
                        co_return CommandOutcome::ok();
                    } else {
                        R result = co_await std::apply(call, std::move(bound));
                        co_return detail::to_outcome(std::move(result));
                    }
                }(fn, std::move(object), keys);
        };
        return Command{name, std::move(specs), std::move(invoke)};
    }

/// A request's payload: JSON, or raw bytes when the page sent a byte buffer.
using CommandPayload = std::variant<Json, std::vector<std::uint8_t>>;
/// Answers the page once: (resolved, value).
using CommandResponder = std::function<void(bool resolved, const Json& value)>;

class Dispatcher {
public:
    explicit Dispatcher(std::vector<Command> table);

    /// Starts the command's task and returns true; false (nothing started) when no command has
    /// this exact name: the transport then rejects with `not_found_text(name)`.
    bool dispatch(std::string_view name, CommandPayload payload, CommandResponder respond) const;

    const std::vector<Command>& table() const { return table_; }

    static std::string not_found_text(std::string_view name);
    /// The decoding step alone: an empty optional when every argument is usable, else the text.
    static std::optional<std::string> check_args(const Command& command, const CommandPayload& payload);

private:
    std::vector<Command> table_;
};

}  // namespace quelmo::core
