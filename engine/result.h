// The engine's failure carrier. A failure holds its text; making one also leaves the
// text in the process-wide errorText slot, so callers that follow the classic
// "0 or -1 and errorText" contract see the same text.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindle {

// The one process-wide slot holding the text of the engine's last failure.
std::string& errorText();

class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string_view text) {
        errorText() = std::string(text);
        Status s;
        s.error_ = std::string(text);
        return s;
    }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // The failure's text; only for a failure.
    const std::string& text() const {
        assert(error_);
        return *error_;
    }
    // The text as an optional: none on success.
    const std::optional<std::string>& error() const { return error_; }

private:
    std::optional<std::string> error_;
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
