// The Lua crash report: its text line by line, and what the minidump callback does with it.
#pragma once

#include <cstddef>
#include <string>

namespace crash {

// The call stack text when no Lua stack could be read (no script host, or no string trace).
constexpr const char* kNoLuaCallStack = "(native crash but cannot retrieve Lua callstack)";
// A formatted line holds at most this many bytes minus one, its line end included (longer values are cut).
constexpr size_t kReportLineBuffer = 1024;

// Lines 1-5: "app:", "os:", "machine:", "deviceid:" ("null" when empty) and "startTime:".
std::string FormatReportDefaultInfo(const std::string& appRevision, const std::string& osVersion,
                                    const std::string& deviceModel, const std::string& deviceId,
                                    unsigned long startTime);
// Lines 6-9: "data:", "crashTime:", "uid:" and "error: " + the call stack (the last with no line end).
std::string FormatReportTail(const std::string& dataVersion, unsigned long crashTime, int uid,
                             const std::string& callStack);

// The fixed lines followed by lines 6-9 for error, at the current time.
std::string GetLuaDumpReportString(const std::string& error);

// The work of the minidump callback for the dump file minidumpPath (empty when none was written):
// traces the current script host's Lua stack, writes minidumpPath + ".luadump" when succeeded, posts
// the report once per distinct call stack when context is not null (a script error; never from a real
// crash's context), and gives context (a std::string*) the call stack text. Returns succeeded. The
// report file is written before it returns; the post goes on in the background (see below).
bool HandleMinidump(const std::string& minidumpPath, void* context, bool succeeded);

// The immediate posts run one at a time on a worker thread, so a crash server that does not answer
// never holds the thread that saw the error. At most this many are taken at once (the running one and
// those waiting behind it); a report beyond them is not posted (its file goes up with the next archive).
constexpr size_t kMaxReportPostsInFlight = 4;
// How long the process's exit waits for a running post, which it first asks to stop.
constexpr int kReportPostExitWaitMs = 2000;
// True when no post waits or runs, within timeoutMs.
bool WaitForReportPosts(int timeoutMs);
// Drops the waiting posts and asks the running one to stop; true when none runs any more within
// timeoutMs. Later reports are posted as usual.
bool CancelReportPosts(int timeoutMs);

}  // namespace crash
