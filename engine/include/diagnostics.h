// Diagnostic lines on the error stream (the copy routines and the Amstrad reader write
// one per failure). Tests replace the sink to see exactly what was written.
#pragma once

#include <functional>
#include <string>

namespace brindle {

using DiagnosticSink = std::function<void(const std::string&)>;

void diagnostic(const std::string& line);
// Installs a sink (empty: the standard error stream again); returns the previous one.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

}  // namespace brindle
