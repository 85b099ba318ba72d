/*
 * Shows a count of files on one terminal line, which each update draws over the last and the
 * destructor wipes with spaces.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace brindle::cli {

Progress::Progress(std::string verb)
    : verb_(std::move(verb)), start_(std::chrono::steady_clock::now()), terminal_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", int(width_), "");
    std::fflush(stderr);
}

void Progress::update(std::size_t done, std::size_t total) {
    if (!terminal_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    std::string line = verb_ + " " + std::to_string(done) + "/" + std::to_string(total) + " files";
    // Spaces cover what a longer line left: after 20 characters, one of 18 gets two more.
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = line.size();
    shown_ = true;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

}  // namespace brindle::cli
