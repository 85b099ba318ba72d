// Diagnostic lines on the error stream (the copy routines and the Amstrad reader write
// one per failure, beside the failure they return). The sink is the engine's one
// process-wide seam: a program that shows diagnostics elsewhere, or a test that wants to
// see exactly what was written, installs its own; failures themselves are always values.
#pragma once

#include <functional>
#include <string>

namespace brindle {

using DiagnosticSink = std::function<void(const std::string&)>;

void diagnostic(const std::string& line);
// Installs a sink (empty: the standard error stream again); returns the previous one.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

}  // namespace brindle
