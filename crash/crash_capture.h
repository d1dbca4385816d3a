// Crash capture: the dump path, the crash handler, the minidump callback and the script-error dump
// (placeholder until crash capture lands: no minidump and no report file is written).
#pragma once

#include <string>

namespace crash {

namespace CrashDumpUtils {
// The writable path followed by "dumps" (no trailing "/").
std::string GetDumpPath();
}  // namespace CrashDumpUtils

// Where minidumps go: files in a folder, no file descriptor, no size limit.
class MinidumpDescriptor {
public:
    explicit MinidumpDescriptor(const std::string& directory) : m_directory(directory) {}
    const std::string& directory() const { return m_directory; }
    // The file of the minidump just written; empty when none was.
    const std::string& path() const { return m_path; }
    int fd() const { return -1; }
    long sizeLimit() const { return -1; }

private:
    std::string m_directory;
    std::string m_path;
};

using FilterCallback = bool (*)(void* context);
using MinidumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context, bool succeeded);

// The native crash handler. Installs nothing until crash capture lands.
class ExceptionHandler {
public:
    ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter, MinidumpCallback callback,
                     void* context, bool install, int serverFd);
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;
};

// Called after a minidump was written (or failed to be); context is null for a real crash, else a
// std::string that receives the Lua call stack text. Returns succeeded.
bool dumpCallback(const MinidumpDescriptor& descriptor, void* context, bool succeeded);

// Rebuilds the fixed lines of every Lua report (GameApplication::s_luaDumpReportDefaultInfo).
void UpdateLuaDumpReportDefaultInfo();

// Writes a minidump of the process into dumpPath for a script error and returns the Lua call stack
// text. Meant for its own thread while the Lua state's thread waits for it.
std::string WriteErrorMinidump(const std::string& dumpPath);

}  // namespace crash
