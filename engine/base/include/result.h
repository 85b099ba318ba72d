// The engine's failure carrier: a failure holds its text, and is handed back to the
// caller as a value; nothing of it is kept anywhere else.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindle {

class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string_view text) {
        Status s;
        s.error_ = std::string(text);
        return s;
    }

    // The same failure, with the lower-level text that caused it (a system error behind
    // "can not make new file system"); callers that explain a failure show it.
    Status because(std::string_view cause) && {
        cause_ = std::string(cause);
        return std::move(*this);
    }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // The text of what caused the failure; empty when it has none of its own.
    const std::string& cause() const { return cause_; }
    // The failure's text; only for a failure.
    const std::string& text() const {
        assert(error_);
        return *error_;
    }
    // The text as an optional: none on success.
    const std::optional<std::string>& error() const { return error_; }

private:
    std::optional<std::string> error_;
    std::string cause_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }

    bool ok() const { return status_.ok(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }
    const std::string& text() const { return status_.text(); }
    // The failure's text as an optional: none on success.
    const std::optional<std::string>& error() const { return status_.error(); }
    T& value() {
        assert(ok());
        return *value_;
    }
    const T& value() const {
        assert(ok());
        return *value_;
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::optional<T> value_;
    Status status_ = Status::success();
};

}  // namespace brindle
