// Crash capture: the dump path, the minidump callback and the script-error dump.
#include "crash/crash_capture.h"

#include "crash_report.h"
#include "engine/file_utils.h"
#include "engine/log.h"

namespace crash {

std::string CrashDumpUtils::GetDumpPath() { return engine::FileUtils::getInstance()->getWritablePath() + "dumps"; }

bool dumpCallback(const MinidumpDescriptor& descriptor, void* context, bool succeeded) {
    return HandleMinidump(descriptor.path(), context, succeeded);
}

std::string WriteErrorMinidump(const std::string& dumpPath) {
    std::string callStack;
    // The callback runs whether or not the dump was written, so the call stack always comes back.
    ExceptionHandler::WriteMinidump(dumpPath, dumpCallback, &callStack);
    engine::log("[LUA ERROR] %s", callStack.c_str());
    return callStack;
}

}  // namespace crash
