// The JNI entry points of the engine's platform layer: lifecycle, frames, input and paths from the Java side.
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/accelerometer.h"
#include "engine/application.h"
#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/ime_dispatcher.h"
#include "engine/jni_helper.h"
#include "engine/keypad_dispatcher.h"
#include "engine/log.h"
#include "engine/script_engine.h"
#include "engine/signal_stack.h"
#include "engine/touch_dispatcher.h"

using namespace engine;

namespace {

// Lifecycle calls only mean something once the application runs, i.e. after the first surface.
Application* runningApplication() {
    // The GL view stands for a started application: without one this returns null and the callers
    // drop the event.
    if (!Director::getInstance()->getOpenGLView()) return nullptr;
    return Application::shared();
}

// One pointer per index, cut to the shortest array: the three arrays come from separate Java objects.
struct TouchArrays {
    // After readTouchArrays() returns true, the three vectors have the same nonzero length, and
    // entry i of each describes the same pointer.
    std::vector<int> ids;
    std::vector<float> xs, ys;
};

// Copies the Java arrays into out. Returns false for a null array, for no touches or for a failed
// copy. The coordinates are filled before the ids, so after a false result out may be half written
// and must not be used.
bool readTouchArrays(JNIEnv* env, jintArray ids, jfloatArray xs, jfloatArray ys, TouchArrays& out) {
    if (!ids || !xs || !ys) return false;
    jsize count = env->GetArrayLength(ids);
    const jsize xCount = env->GetArrayLength(xs);
    const jsize yCount = env->GetArrayLength(ys);
    if (xCount != count || yCount != count) {
        log("touches: %d ids with %d x and %d y values", static_cast<int>(count), static_cast<int>(xCount),
            static_cast<int>(yCount));
        // With 3 ids, 2 x and 3 y values, two touches are kept. Asking a shorter Java array for
        // more elements than it has would raise an exception.
        count = std::min(count, std::min(xCount, yCount));
    }
    if (count <= 0) return false;
    // JNI fills jint elements, so the ids go through this buffer and are converted to int at the
    // end.
    std::vector<jint> idValues(static_cast<size_t>(count));
    out.xs.resize(static_cast<size_t>(count));
    out.ys.resize(static_cast<size_t>(count));
    env->GetIntArrayRegion(ids, 0, count, idValues.data());
    // A pending Java exception has to be cleared before the next JNI call, since most JNI
    // functions may not be called while one is pending.
    if (JniHelper::clearException(env)) return false;
    env->GetFloatArrayRegion(xs, 0, count, out.xs.data());
    if (JniHelper::clearException(env)) return false;
    env->GetFloatArrayRegion(ys, 0, count, out.ys.data());
    if (JniHelper::clearException(env)) return false;
    out.ids.assign(idValues.begin(), idValues.end());
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_engine_EngineActivity_nativeSetPaths(JNIEnv*, jobject, jstring packagePath,
                                                               jstring writablePath) {
    const std::string package = JniHelper::jstring2string(packagePath);
    // An empty path leaves the earlier setting alone, so either path can be set without the other.
    if (!package.empty()) FileUtils::getInstance()->setResourcePath(package);
    const std::string writable = JniHelper::jstring2string(writablePath);
    if (!writable.empty()) FileUtils::getInstance()->setWritablePath(writable);
}

JNIEXPORT jboolean JNICALL Java_engine_EngineRenderer_nativeInitGL(JNIEnv*, jclass, jint width, jint height) {
    // A surface without area is refused before the signal stack or the GL view is touched.
    if (width <= 0 || height <= 0) return JNI_FALSE;
    // The GL thread's first call: a stack overflow in the game's code still reaches the crash handler.
    ensureThreadSignalStack();
    return GLView::shared()->initContext(width, height) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnSurfaceLost(JNIEnv*, jclass) {
    GLView::shared()->destroyContext();
}

// A frame is drawn, then shown by its own call: a window's back buffer is read for screenshots in between.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeRender(JNIEnv*, jclass) {
    Director::getInstance()->mainLoop();
    // Comes after the main loop so that it is drawn over the finished scene.
    GLView::shared()->drawKeyboardArea();
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeSwapBuffers(JNIEnv*, jclass) { GLView::shared()->swapBuffers(); }

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnPause(JNIEnv*, jclass) {
    if (Application* app = runningApplication()) app->applicationDidEnterBackground();
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnResume(JNIEnv*, jclass) {
    if (Application* app = runningApplication()) app->applicationWillEnterForeground();
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnMemoryWarning(JNIEnv*, jclass) {
    // Asks for the application directly instead of through runningApplication(), so a memory
    // warning is delivered even while there is no GL view.
    if (Application* app = Application::shared()) app->applicationDidReceiveMemoryWarning();
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnConnectivityChanged(JNIEnv*, jclass) {
    if (Application* app = runningApplication()) app->applicationReachabilityChanged();
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeTouchesBegin(JNIEnv*, jclass, jint id, jfloat x, jfloat y) {
    // A touch that arrives while the director has no dispatcher is dropped. Begin and end carry a
    // single pointer, whereas move and cancel carry arrays.
    if (TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher()) touches->handleTouchesBegin(id, x, y);
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeTouchesMove(JNIEnv* env, jclass, jintArray ids,
                                                                  jfloatArray xs, jfloatArray ys) {
    TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher();
    TouchArrays arrays;
    // The dispatcher is tested first, so without one the Java arrays are not read at all.
    if (!touches || !readTouchArrays(env, ids, xs, ys, arrays)) return;
    // These pointers lead into the local arrays and are valid only during the call; whatever is
    // needed later has to be copied.
    touches->handleTouchesMove(static_cast<int>(arrays.ids.size()), arrays.ids.data(), arrays.xs.data(),
                               arrays.ys.data());
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeTouchesEnd(JNIEnv*, jclass, jint id, jfloat x, jfloat y) {
    if (TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher()) touches->handleTouchesEnd(id, x, y);
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeTouchesCancel(JNIEnv* env, jclass, jintArray ids,
                                                                    jfloatArray xs, jfloatArray ys) {
    TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher();
    TouchArrays arrays;
    if (!touches || !readTouchArrays(env, ids, xs, ys, arrays)) return;
    // As with moves, all cancelled pointers go over in one call, and the buffers end with this
    // function.
    touches->handleTouchesCancel(static_cast<int>(arrays.ids.size()), arrays.ids.data(), arrays.xs.data(),
                                 arrays.ys.data());
}

JNIEXPORT jboolean JNICALL Java_engine_EngineRenderer_nativeKeyDown(JNIEnv*, jclass, jint keyCode) {
    KeypadDispatcher* keypad = Director::getInstance()->getKeypadDispatcher();
    // The && binds tighter than the ?:, so JNI_FALSE is returned both when there is no keypad
    // dispatcher and when handleKeyDown() returns false.
    return keypad && keypad->handleKeyDown(keyCode) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnAccelerometer(JNIEnv*, jclass, jfloat x, jfloat y,
                                                                      jfloat z, jlong timestampNanos) {
    if (AccelerometerDispatcher* accelerometer = Director::getInstance()->getAccelerometerDispatcher()) {
        // Nanoseconds become seconds: 1500000000 gives 1.5. The double matters, because a float
        // holding 16384 seconds can only move in steps of about 2 ms.
        accelerometer->dispatch(x, y, z, static_cast<double>(timestampNanos) / 1e9);
    }
}

// The renderer calls these on the GL thread, where the IME dispatcher and its delegates live. Typed text is
// never logged: it may be a password.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeInsertText(JNIEnv*, jclass, jstring text) {
    const std::string typed = JniHelper::jstring2string(text);
    // The length is passed along with the data, so the text is not measured by a terminating zero.
    // A false result means nobody took it, and only its size is logged.
    if (!IMEDispatcher::getInstance()->dispatchInsertText(typed.data(), typed.size())) {
        log("no text field attached, dropped %zu bytes of text input", typed.size());
    }
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeSetText(JNIEnv*, jclass, jstring text) {
    const std::string whole = JniHelper::jstring2string(text);
    // An empty string is dispatched like any other, with no early return for it.
    if (!IMEDispatcher::getInstance()->dispatchSetText(whole)) {
        log("no text field attached, dropped the keyboard's text (%zu bytes)", whole.size());
    }
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeDeleteBackward(JNIEnv*, jclass) {
    if (!IMEDispatcher::getInstance()->dispatchDeleteBackward()) {
        log("no text field attached, dropped text input: delete backward");
    }
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnKeyboardChanged(JNIEnv*, jclass, jboolean shown,
                                                                        jfloat heightInPixels) {
    // Only JNI_TRUE counts as shown. The height is passed on in pixels, without conversion to
    // points.
    IMEDispatcher::getInstance()->dispatchPlatformKeyboard(shown == JNI_TRUE, heightInPixels);
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeSetFixedDeltaTime(JNIEnv*, jclass, jfloat seconds) {
    Director::getInstance()->setFixedDeltaTime(seconds);
}

JNIEXPORT jint JNICALL Java_engine_EngineRenderer_nativeScriptErrorCount(JNIEnv*, jclass) {
    return ScriptEngineManager::shared().scriptErrorCount();
}

// A point of the screen (y from the top) in surface pixels from the top left: the inverse of how touches
// are taken in, so the host's events in points follow whatever design and display mode are in force.
JNIEXPORT jfloatArray JNICALL Java_engine_EngineRenderer_nativePointsToPixels(JNIEnv* env, jclass, jfloat x,
                                                                           jfloat yFromTop) {
    const Director* director = Director::getInstance();
    // The engine's y axis points up, so the distance from the top is subtracted from the window
    // height: with a height of 320, 20 from the top becomes y = 300 before the conversion.
    const Point pixels = director->convertToUI(Point(x, director->getWinSize().height - yFromTop));
    jfloatArray result = env->NewFloatArray(2);
    // A failed allocation leaves an OutOfMemoryError pending, so return at once without further
    // JNI calls; Java sees the error when this returns.
    if (!result) return nullptr;
    const jfloat values[2] = {pixels.x, pixels.y};
    env->SetFloatArrayRegion(result, 0, 2, values);
    return result;
}

// Reads back the current frame and writes it to a file. Has to run on the GL thread after
// nativeRender() and before nativeSwapBuffers(), because the back buffer's contents are not
// dependable after a swap.
JNIEXPORT jboolean JNICALL Java_engine_EngineRenderer_nativeSaveFrame(JNIEnv*, jclass, jstring path) {
    const std::string file = JniHelper::jstring2string(path);
    GLView* view = GLView::shared();
    const int width = static_cast<int>(view->getFrameSize().width);
    const int height = static_cast<int>(view->getFrameSize().height);
    // Checked before any GL call and before the buffers are sized, so a missing context or an
    // empty frame ends here.
    if (file.empty() || !view->isContextReady() || width <= 0 || height <= 0) return JNI_FALSE;

    // Four bytes per RGBA pixel. Widening to size_t first keeps the buffer size from being
    // computed in int.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<unsigned char> pixels(rowBytes * static_cast<size_t>(height));
    // Errors left over from the frame would be taken for a failed read below; GL keeps a handful of flags.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    // Makes the rows tightly packed, as the buffer expects. Under an alignment of 8, a frame 5
    // pixels wide would have its 20-byte rows padded to 24 and be written past the end of the
    // buffer. The setting is not restored afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Nothing needs releasing yet: the image is created later and the vector frees itself.
    if (glGetError() != GL_NO_ERROR) return JNI_FALSE;
    // GL's first row is the bottom one; images start at the top.
    std::vector<unsigned char> flipped(pixels.size());
    // With a height of 3, output rows 0, 1 and 2 come from rows 2, 1 and 0 of the read.
    for (int row = 0; row < height; ++row) {
        std::copy_n(pixels.data() + static_cast<size_t>(height - 1 - row) * rowBytes, rowBytes,
                    flipped.data() + static_cast<size_t>(row) * rowBytes);
    }
    auto* image = new Image();
    // The && skips saving when the image could not be set up; the release below runs in both
    // cases.
    const bool saved = image->initWithRawData(flipped.data(), width, height, 8, false) && image->saveToFile(file, true);
    image->release();
    if (!saved) log("cannot save the frame to %s", file.c_str());
    return saved ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
