// Crash capture: the dump path, the minidump callback (Lua report) and the script-error dump.
#pragma once

#include <string>

#include "crash/exception_handler.h"

struct lua_State;

namespace patcher {
class TransferStop;
}

namespace crash {

// What the application hands the crash reports: its revision and start time, the router URL the crash
// endpoints derive from, and the function that turns the error on top of a Lua stack into its trace.
struct ReportSettings {
    std::string appRevision;
    unsigned long appStartTime = 0;
    std::string routerUrl;
    // Replaces the message on top of L (below it an optional thread) with its traceback; null: the
    // message is the call stack.
    void (*luaStackTrace)(lua_State* L) = nullptr;
};

// Replaces the settings (any thread) and rebuilds the fixed report lines.
void SetReportSettings(const ReportSettings& settings);

namespace CrashDumpUtils {
// The writable path followed by "dumps" (no trailing "/").
std::string GetDumpPath();
}  // namespace CrashDumpUtils

// Called after a minidump was written (or failed to be); context is null for a real crash, else a
// std::string that receives the Lua call stack text. Returns succeeded.
bool dumpCallback(const MinidumpDescriptor& descriptor, void* context, bool succeeded);

// Rebuilds the fixed lines of every Lua report from the settings and the device information, and the
// lines a native crash's report is written from (those also hold the data version and the user id).
void UpdateLuaDumpReportDefaultInfo();
// The same at most once a second (a frame hook: the user may log in, the data version change, at any time).
void RefreshReportFactsIfDue();

// The patch run's crash upload step: packs each minidump of folder ("/"-terminated) with its Lua report
// into a tar.gz archive, posts it to the crash server of routerUrl, and deletes what the server took.
// Uploads that fail are kept for the next run (at most ten crashes and a byte cap, the oldest dropped). A
// minidump still without its report after a minute lost it: a report saying so is made for it, and the
// two go up as any other crash. A stop (when given) ends the post under way and leaves the rest for the
// next run. Returns how many archives were posted.
int SendCrashDumps(const std::string& folder, const std::string& packageName, const std::string& routerUrl,
                   patcher::TransferStop* stop = nullptr);

// Writes a minidump of the process into dumpPath for a script error and returns the Lua call stack
// text. Called on the Lua state's thread, which the dump records as the one that asked; the dump and
// its report are made on a thread of their own while this one waits.
std::string WriteErrorMinidump(const std::string& dumpPath);

}  // namespace crash
