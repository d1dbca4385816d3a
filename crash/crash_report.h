// The Lua crash report: its text line by line, what the minidump callback does with it, and the bounds
// of the dump folder.
#pragma once

#include <cstddef>
#include <string>

namespace crash {

// The call stack text when no Lua stack could be read (no script host, or no string trace).
constexpr const char* kNoLuaCallStack = "(native crash but cannot retrieve Lua callstack)";
// The report of the minidump X.dmp is X.dmp.luadump.
constexpr const char* kReportFileSuffix = ".luadump";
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

// Creates or replaces the report file at path with report; false (and no file) when it cannot be written.
bool WriteReportFile(const std::string& path, const std::string& report);

// The call stack text of a report made at upload time for a minidump whose own report was lost.
constexpr const char* kLostReportCallStack =
    "(the crash report was lost: this one was made when the minidump was uploaded; the lines above describe "
    "the uploading run, crashTime is the minidump's time)";
// The report for a minidump written at dumpTime whose own report is missing.
std::string GetLostReportString(unsigned long dumpTime);

// How long the report of a real crash waits for the Lua call stack (traced in a child process, so that
// a broken heap or a lock held by the dead thread cannot hold up the report) before it goes without.
constexpr int kCrashLuaStackWaitMs = 2000;
// Writes the report of a real crash beside the minidump at minidumpPath: the prepared fixed lines, the
// crash time and the user id, with plain system calls and no heap allocation, then the Lua call stack
// when it can be had within kCrashLuaStackWaitMs (else kNoLuaCallStack). Safe in a signal handler.
void WriteCrashReport(const char* minidumpPath);

// The work of the minidump callback for the dump file minidumpPath (empty when none was written):
// traces the current script host's Lua stack, writes minidumpPath + ".luadump" when succeeded, posts
// the report once per distinct call stack when context is not null (a script error; never from a real
// crash's context), and gives context (a std::string*) the call stack text. Returns succeeded. The
// report file is written before it returns; the post goes on in the background (see below).
// A real crash (null context) goes through WriteCrashReport. A script error whose call stack was seen
// before in this process keeps its first and latest crash in the folder only, and the folder is kept
// within its bounds.
bool HandleMinidump(const std::string& minidumpPath, void* context, bool succeeded);

// The dump folder keeps at most this many crashes (a minidump and its report each), and at most this
// many bytes of them: the oldest go first, the newest always stays.
constexpr size_t kMaxDumpFolderCrashes = 10;
constexpr long long kMaxDumpFolderBytes = 32ll * 1024 * 1024;
// Deletes the oldest crashes of folder ("/"-terminated) beyond the bounds above; returns how many went.
size_t BoundDumpFolder(const std::string& folder);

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
