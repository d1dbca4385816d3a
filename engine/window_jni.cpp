// The JNI entry points of the runner's window: the X11 window the GL view draws into, and its events, all on
// the GL thread.
#include <jni.h>

#include <string>

#include "engine/gl_view.h"
#include "engine/jni_helper.h"
#include "engine/log.h"
#include "engine/x11_window.h"

using namespace engine;

namespace {

// The window is made before the first context and kept across lost contexts, which are made on it again.
X11Window& theWindow() {
    static X11Window window;
    return window;
}

// The fields of an event handed to Java, in this order.
enum Field { kType, kX, kY, kButton, kModifiers, kKeysym, kFieldCount };

}  // namespace

extern "C" {

// Null when the window is open (the GL view's later contexts draw into it), else why it is not.
JNIEXPORT jstring JNICALL Java_engine_EngineRenderer_nativeOpenWindow(JNIEnv*, jclass, jint width, jint height,
                                                                    jstring title) {
    X11Window& window = theWindow();
    std::string error;
    if (width <= 0 || height <= 0) return JniHelper::string2jstring("the window needs a positive size");
    if (!window.open(width, height, JniHelper::jstring2string(title), error)) return JniHelper::string2jstring(error);
    GLView::shared()->setX11Window(window.display(), window.window(), window.visualId());
    log("window: %dx%d on the X display", static_cast<int>(width), static_cast<int>(height));
    return nullptr;
}

// The next pending event's fields (type, x, y, button, modifiers, key symbol) and its typed text; null when
// no event is pending.
JNIEXPORT jstring JNICALL Java_engine_EngineRenderer_nativeNextWindowEvent(JNIEnv* env, jclass, jintArray fields) {
    if (!fields || env->GetArrayLength(fields) < kFieldCount) return nullptr;
    WindowEvent event;
    if (!theWindow().nextEvent(event)) return nullptr;
    const jint values[kFieldCount] = {static_cast<jint>(event.type), event.x, event.y, event.button,
                                      static_cast<jint>(event.modifiers), static_cast<jint>(event.keysym)};
    env->SetIntArrayRegion(fields, 0, kFieldCount, values);
    if (JniHelper::clearException(env)) return nullptr;
    return JniHelper::string2jstring(event.text);
}

// The surface takes the new size: the window is resized (its EGL surface follows it), a headless pbuffer is
// made again at that size on the same context. False when that fails.
JNIEXPORT jboolean JNICALL Java_engine_EngineRenderer_nativeResizeSurface(JNIEnv*, jclass, jint width, jint height) {
    if (width <= 0 || height <= 0) return JNI_FALSE;
    if (theWindow().isOpen()) {
        theWindow().resize(width, height);
        return JNI_TRUE;
    }
    return GLView::shared()->resizePbuffer(width, height) ? JNI_TRUE : JNI_FALSE;
}

// The context and its EGL display go before the window and its X connection.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeCloseWindow(JNIEnv*, jclass) {
    if (!theWindow().isOpen()) return;
    GLView::shared()->setX11Window(nullptr, 0, 0);
    theWindow().close();
}

}  // extern "C"
