// The diagnostic lines the engine and the operations write, captured while alive.
#pragma once

#include <string>
#include <vector>

#include "brindle/base/diagnostics.h"

namespace brindle::test {

class CapturedDiagnostics {
public:
    CapturedDiagnostics() {
        previous_ = setDiagnosticSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~CapturedDiagnostics() { setDiagnosticSink(std::move(previous_)); }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    // Every line, one after another.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines) all += line;
        return all;
    }

    std::vector<std::string> lines;

private:
    DiagnosticSink previous_;
};

}  // namespace brindle::test
