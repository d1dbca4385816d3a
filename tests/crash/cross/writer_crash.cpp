// A crashing program around the minidump writer and its signal handler, built by the cross compilers for
// ARM and ARM64 and run under an emulator by crash_tests: writer_crash FOLDER KIND (null-write, abort).
// Before crashing it writes FOLDER/addresses: the crashing function's address and one inside main's frame.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash/exception_handler.h"
#include "engine/log.h"

namespace engine {

// The writer's log, without the engine.
void log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

}  // namespace engine

namespace {

__attribute__((noinline)) void writeThroughNull() {
    int* volatile pointer = nullptr;
    *static_cast<volatile int*>(pointer) = 42;
}

bool noteDump(const crash::MinidumpDescriptor&, void*, bool succeeded) { return succeeded; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: writer_crash FOLDER null-write|abort\n");
        return 2;
    }
    const std::string kind = argv[2];
    if (kind != "null-write" && kind != "abort") {
        std::fprintf(stderr, "writer_crash: unknown kind %s\n", kind.c_str());
        return 2;
    }
    crash::ExceptionHandler handler(crash::MinidumpDescriptor(argv[1]), nullptr, noteDump, nullptr, true, -1);
    volatile int inMainFrame = 0;
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "%llx %llx\n",
                                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&writeThroughNull)),
                                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&inMainFrame)));
    const std::string addresses = std::string(argv[1]) + "/addresses";
    const int fd = open(addresses.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, line, static_cast<size_t>(length)) != length) return 1;
    close(fd);
    if (kind == "abort") std::abort();
    writeThroughNull();
    return inMainFrame;
}
