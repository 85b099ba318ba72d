// Running the brindle command as a user does: its outputs, the texts on standard error and
// its exit status, with dates shown in UTC.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace brindle {

struct CommandRun {
    int status;
    std::string out, err;
};

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// With `input`, standard input is that text.
inline CommandRun brindle(const std::vector<std::string>& args, const std::string& cwd = ".",
                          const std::string* input = nullptr) {
    test::TempDir scratch;
    // A command that hangs (on a FIFO, say) ends as a failure of its test, not of the suite.
    std::string cmd = "cd " + quote(cwd) + " && TZ=UTC timeout 30 " + quote(BRINDLE_BINARY);
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(scratch.file("out")) + " 2>" + quote(scratch.file("err"));
    if (input) {
        std::ofstream(scratch.file("in"), std::ios::binary) << *input;
        cmd += " <" + quote(scratch.file("in"));
    }
    int raw = std::system(cmd.c_str());
    auto text = [](const std::string& path) {
        auto b = test::readFileBytes(path);
        return std::string(b.begin(), b.end());
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(scratch.file("out")), text(scratch.file("err"))};
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace brindle
