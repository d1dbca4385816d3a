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
    const std::string line = printf_format::vformat(format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        g_sink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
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
