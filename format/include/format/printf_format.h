// printf-style formatting into a std::string, header-only so that the engine's log and the publisher SDK's debug
// log share it: the SDK is a library of its own that must not link the engine, and the engine links no SDK.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace printf_format {

// The text of format with args, however long. A format the C library cannot render gives the format itself,
// which still says where the line came from. The caller still ends args with va_end.
__attribute__((format(printf, 1, 0))) inline std::string vformat(const char* format, va_list args) {
    char stackBuffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0) return format;
    const size_t length = static_cast<size_t>(needed);
    if (length < sizeof stackBuffer) return std::string(stackBuffer, length);
    std::string text(length + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(length);
    return text;
}

}  // namespace printf_format
