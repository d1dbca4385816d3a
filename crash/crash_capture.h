// Crash capture: the dump path, the minidump callback (Lua report) and the script-error dump.
#pragma once

#include <string>

#include "crash/exception_handler.h"

namespace crash {

namespace CrashDumpUtils {
// The writable path followed by "dumps" (no trailing "/").
std::string GetDumpPath();
}  // namespace CrashDumpUtils

// Called after a minidump was written (or failed to be); context is null for a real crash, else a
// std::string that receives the Lua call stack text. Returns succeeded.
bool dumpCallback(const MinidumpDescriptor& descriptor, void* context, bool succeeded);

// Rebuilds the fixed lines of every Lua report (GameApplication::s_luaDumpReportDefaultInfo).
void UpdateLuaDumpReportDefaultInfo();

// Writes a minidump of the process into dumpPath for a script error and returns the Lua call stack
// text. Meant for its own thread while the Lua state's thread waits for it.
std::string WriteErrorMinidump(const std::string& dumpPath);

}  // namespace crash
