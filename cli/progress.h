// A one-line progress indicator on standard error for work that runs longer than a
// second, only when standard error is a terminal; nothing otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace brindle::cli {

class Progress {
public:
    explicit Progress(std::string verb);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Clears the line it drew.
    ~Progress();

    void update(std::size_t done, std::size_t total);

private:
    std::string verb_;
    std::chrono::steady_clock::time_point start_;
    bool terminal_;
    bool shown_ = false;
    std::size_t width_ = 0;
};

}  // namespace brindle::cli
