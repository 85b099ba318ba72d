// The libraries only some commands need (SQLite and libarchive for the catalogue, libfuse3
// for mount) are opened the first time one of their functions is called, not when the
// program starts: loading and relocating them, and the libraries they pull in, cost every
// command several milliseconds and megabytes. Each function the program calls is a stand-in
// of the library's own name and signature that finds the library's function once (see
// sqlite_loader.cpp, archive_loader.cpp, cli/fuse_loader.cpp). A command asks `loaded()`
// before it starts and says `failure()` when the library is missing; a stand-in called
// without the library returns a failure value of the library's own kind.
#pragma once

#include <string>

namespace brindle {

class SharedLibrary {
public:
    // `soname`: the file the library's package installs (libsqlite3.so.0); `shown`: the
    // library's name in messages (SQLite). The library is opened here.
    SharedLibrary(const char* soname, const char* shown);
    // Never closed: its functions stay in use until the program ends.
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // "SQLite could not be loaded: libsqlite3.so.0: cannot open shared object file: ...".
    const std::string& failure() const { return failure_; }
    // The library's function of the name (of the symbol version, where one is given), or
    // null without the library.
    void* symbol(const char* name, const char* version = nullptr) const;

private:
    void* handle_ = nullptr;
    std::string failure_;
};

// The libraries, each opened on first use.
const SharedLibrary& sqliteLibrary();
const SharedLibrary& archiveLibrary();

// Test runs set BRINDLE_TEST_ABSENT_LIBRARIES to a list of sonames separated by colons; the
// loader takes each of them for a library that is not installed. It can only take a
// library away, never load another one in its place.
constexpr const char* kAbsentLibrariesVariable = "BRINDLE_TEST_ABSENT_LIBRARIES";

}  // namespace brindle

// The body of a stand-in: the library's function of this name, found once; `fallback`
// where there is none.
#define BRINDLE_FORWARD(library, name, version, fallback, ...)                                         \
    static auto* const function = reinterpret_cast<decltype(&name)>((library).symbol(#name, version)); \
    return function != nullptr ? function(__VA_ARGS__) : (fallback)
