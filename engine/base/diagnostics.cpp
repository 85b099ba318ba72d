/*
 * Sends each diagnostic line to the installed sink, or to standard error while the sink is empty.
 */
#include "brindle/base/diagnostics.h"

#include <cstdio>
#include <string>

#include "brindle/base/result.h"

namespace brindle {

namespace {
// Built on first use, so it is ready even during static initialisation.
DiagnosticSink& sink() {
    static DiagnosticSink s;
    return s;
}
}  // namespace

void diagnostic(const std::string& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

DiagnosticSink setDiagnosticSink(DiagnosticSink s) {
    DiagnosticSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

}  // namespace brindle
