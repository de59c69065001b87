#pragma once
// Failures travel as message strings: Result<T> holds either a value or the
// message of what went wrong.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "types/limits.h"  // the messages of every size, depth and time limit

namespace verdamo_types {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <typename... Args>
Failure failf(fmt::format_string<Args...> f, Args&&... args) {
    return Failure{fmt::format(f, std::forward<Args>(args)...)};
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <typename U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Failure> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    const std::string& error() const& { return std::get<1>(v_).message; }
    std::string&& error() && { return std::move(std::get<1>(v_).message); }
    Failure failure() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Failure> v_;
};

// Success is one null pointer: interpreters return a Status from every
// statement and expression, so success must cost next to nothing.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : message_(std::make_unique<std::string>(std::move(f.message))) {}
    Result(const Result& o) : message_(o.message_ ? std::make_unique<std::string>(*o.message_) : nullptr) {}
    Result& operator=(const Result& o) {
        if (this != &o) message_ = o.message_ ? std::make_unique<std::string>(*o.message_) : nullptr;
        return *this;
    }
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;

    bool ok() const { return !message_; }
    explicit operator bool() const { return ok(); }
    void value() const {}

    const std::string& error() const& { return message_ ? *message_ : no_message(); }
    std::string&& error() && {
        if (!message_) message_ = std::make_unique<std::string>();
        return std::move(*message_);
    }
    Failure failure() && { return Failure{message_ ? std::move(*message_) : std::string()}; }

private:
    static const std::string& no_message() {
        static const std::string empty;
        return empty;
    }
    std::unique_ptr<std::string> message_;
};

using Status = Result<void>;

}  // namespace verdamo_types

// Propagate a failure to the caller; on success the expression yields the value.
// (GNU statement expressions: both g++ and clang accept them.)
#define VD_TRY(...)                                                              \
    ({                                                                           \
        auto&& vd_try_r_ = (__VA_ARGS__);                                        \
        if (!vd_try_r_.ok()) return std::move(vd_try_r_).failure();              \
        std::move(vd_try_r_).value();                                            \
    })

// For Status-returning expressions, used as a statement.
#define VD_CHECK(...)                                                            \
    do {                                                                         \
        auto&& vd_chk_r_ = (__VA_ARGS__);                                        \
        if (!vd_chk_r_.ok()) return std::move(vd_chk_r_).failure();              \
    } while (0)
