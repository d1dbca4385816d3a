// The runner's --crash option: a native crash of the named kind, through the same handler as a real one.
#include <jni.h>

#include <string>

#include "crash/crash_drill.h"
#include "engine/jni_helper.h"
#include "engine/log.h"

extern "C" {

JNIEXPORT void JNICALL Java_host_GameRunner_nativeCrash(JNIEnv*, jclass, jstring kindName) {
    const std::string name = engine::JniHelper::jstring2string(kindName);
    crash::CrashKind kind;
    if (!crash::parseCrashKind(name, kind)) {
        engine::log("[crash] unknown crash kind '%s' (known: %s)", name.c_str(), crash::crashKindNames());
        return;
    }
    crash::crashNow(kind);
}

}  // extern "C"
