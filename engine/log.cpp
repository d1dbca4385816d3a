// Log formatting and the replaceable sink.
#include "engine/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "format/printf_format.h"

namespace engine {

namespace {
std::mutex g_logMutex;
LogSink g_sink;
}  // namespace

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = printf_format::vformat(format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        g_sink(line);
    } else {
        // One write per line, flushed at once: other threads and the Java side write the same descriptor,
        // and a line left in the buffer would come out after theirs, or not at all if the process dies.
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    LogSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

}  // namespace engine
