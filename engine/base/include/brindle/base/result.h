// The engine's failure carrier: a failure holds its kind, its text and what caused it,
// and is handed back to the caller as a value; nothing of it is kept anywhere else.
// Programs decide on the kind; the text is for people.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindle {

// What kind of failure a text reports. Callers branch on these, never on the words.
enum class ErrorKind {
    Other,             // none of the kinds below: only the text says what went wrong
    NotFound,          // no file of the name, or none matches it
    NoSuchPath,        // the place asked for is no folder of the disk
    NotADirectory,     // a file was asked for as a folder
    Exists,            // a file of the name is there already
    IllegalName,       // not a name CP/M can hold, or no user area of the disk
    NotRegular,        // the file is no regular file
    PermissionDenied,  // the file is read-only
    DeviceFull,        // no free block is left
    DirectoryFull,     // no free directory entry is left
    TooLarge,          // the file would outgrow what CP/M or the format's entries hold
    ShortImage,        // the image holds less than its format
    OutsideGeometry,   // a sector outside the disk was asked for
    UnknownFormat,     // no definition has the name
    InUse,             // another program holds the image's lock
    CpmFile,           // opening, reading or writing a CP/M file failed; the cause says why
    HostFile,          // opening, reading, writing or closing a host file failed; the cause says why
    NoTimes,           // the disk keeps no time stamps for the file
    NoPasswordMode,    // the disk keeps no CP/M 3 password mode for the file
    WrongPassword,     // the password given is not the one the file's password entry keeps
    IllegalPassword,   // not a password CP/M 3 can keep
    System,            // a call of the host system failed; systemError() says which
};

template <class T>
class Result;

class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string_view text) { return failure(ErrorKind::Other, text); }
    static Status failure(ErrorKind kind, std::string_view text) {
        Status s;
        s.error_ = std::string(text);
        s.kind_ = kind;
        return s;
    }
    // A failed call of the host system, by its errno and the text that says it.
    static Status systemFailure(int error, std::string_view text) {
        Status s = failure(ErrorKind::System, text);
        s.systemError_ = error;
        return s;
    }

    // The same failure, with the lower-level text that caused it (a system error behind
    // "can not make new file system"); callers that explain a failure show it.
    Status because(std::string_view cause) && {
        cause_ = std::string(cause);
        return std::move(*this);
    }
    // The same, with a lower-level failure as the cause: its text, its kind and the file
    // it names.
    Status because(const Status& cause) && {
        cause_ = cause.text();
        causeKind_ = cause.kind();
        if (systemError_ == 0) systemError_ = cause.systemError();
        if (subject_.empty()) subject_ = cause.subject();
        return std::move(*this);
    }
    template <class T>
    Status because(const Result<T>& cause) && {
        return std::move(*this).because(cause.status());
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
    // The failure's kind; Other on success too.
    ErrorKind kind() const { return kind_; }
    // The kind of the failure given as the cause; Other when the cause is a bare text.
    ErrorKind causeKind() const { return causeKind_; }
    // Whether the failure, or the failure that caused it, is of the kind.
    bool involves(ErrorKind kind) const { return !ok() && (kind_ == kind || causeKind_ == kind); }
    // The errno of a failed system call behind the failure; 0 for none.
    int systemError() const { return systemError_; }
    // The same failure, saying which file (an image, a definitions file) its text names
    // already, so that a caller who would name the file does not name it twice.
    Status naming(std::string_view path) && {
        subject_ = std::string(path);
        return std::move(*this);
    }
    // The file the failure's text names; empty when it names none.
    const std::string& subject() const { return subject_; }

private:
    std::optional<std::string> error_;
    std::string cause_;
    ErrorKind kind_ = ErrorKind::Other;
    ErrorKind causeKind_ = ErrorKind::Other;
    int systemError_ = 0;
    std::string subject_;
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
    ErrorKind kind() const { return status_.kind(); }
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
