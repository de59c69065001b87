#pragma once
// Failures travel as message strings: Result<T> holds either a value or the
// message of what went wrong, with the kind of failure it is.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "types/limits.h"  // the messages of every size, depth and time limit

namespace verdamo_types {

// What a failure is to a handler that may carry on after it (a macro's On
// Error): a run-time error of the work itself, a refusal (something the
// system does not model or allow, which nothing may skip), or unclassified,
// left to the handler to judge by its text. Every other caller reads the
// message alone.
enum class FailureKind : uint8_t { Unclassified, RuntimeError, Refusal };

struct Failure {
    std::string message;
    FailureKind kind = FailureKind::Unclassified;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <typename... Args>
Failure failf(fmt::format_string<Args...> f, Args&&... args) {
    return Failure{fmt::format(f, std::forward<Args>(args)...)};
}

inline Failure refuse(std::string message) { return Failure{std::move(message), FailureKind::Refusal}; }

template <typename... Args>
Failure refusef(fmt::format_string<Args...> f, Args&&... args) {
    return Failure{fmt::format(f, std::forward<Args>(args)...), FailureKind::Refusal};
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
    FailureKind kind() const { return std::get<1>(v_).kind; }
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
    Result(Failure f) : failure_(std::make_unique<Failure>(std::move(f))) {}
    Result(const Result& o) : failure_(o.failure_ ? std::make_unique<Failure>(*o.failure_) : nullptr) {}
    Result& operator=(const Result& o) {
        if (this != &o) failure_ = o.failure_ ? std::make_unique<Failure>(*o.failure_) : nullptr;
        return *this;
    }
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    void value() const {}

    const std::string& error() const& { return failure_ ? failure_->message : no_message(); }
    std::string&& error() && {
        if (!failure_) failure_ = std::make_unique<Failure>();
        return std::move(failure_->message);
    }
    FailureKind kind() const { return failure_ ? failure_->kind : FailureKind::Unclassified; }
    Failure failure() && { return failure_ ? std::move(*failure_) : Failure{}; }

private:
    static const std::string& no_message() {
        static const std::string empty;
        return empty;
    }
    std::unique_ptr<Failure> failure_;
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
