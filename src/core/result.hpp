#pragma once
// A value or an error, for the edges of modules: device and socket operations return
// upper-case code texts, a few operations small enums.
#include <string>
#include <utility>
#include <variant>

namespace quelmo::core {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string code) { return Err<std::string>{std::move(code)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Err<F> e) : error_(E(std::move(e.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return error_; }

private:
    E error_{};
    bool failed_ = false;
};

/// Success or an error code text.
using Status = Result<void, std::string>;

}  // namespace quelmo::core
