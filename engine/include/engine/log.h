// The engine's printf-style log. Lines go to a sink: standard output by default, replaceable by hosts and tests.
#pragma once

#include <functional>
#include <string>

namespace engine {

// Writes one formatted line (a newline is added) to the current sink. Thread-safe.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string& line)>;
// Replaces the sink; an empty sink restores standard output. Returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace engine
