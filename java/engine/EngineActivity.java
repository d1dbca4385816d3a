// The activity stand-in: paths of the game, lifecycle and keys forwarded to the GL thread, message boxes, keyboard,
// finish requests.
package engine;

import java.util.ArrayList;
import java.util.List;

/**
 * Plays the part of the device's activity. Lifecycle calls arrive on the caller's thread and are handed to
 * the renderer's GL thread, where the engine runs.
 */
public class EngineActivity {
    public static final int KEYCODE_BACK = 4;
    public static final int KEYCODE_MENU = 82;

    private static final List<String> messageBoxes = new ArrayList<>();
    private static final List<String> keyboardChanges = new ArrayList<>();
    private static boolean keyboardOpen;
    private static final Object finishLock = new Object();
    private static int finishRequests;
    /** The activity whose onCreate ran last: the one finish requests reach. */
    private static EngineActivity current;

    private final String packagePath;
    private final String writablePath;
    private final EngineRenderer renderer;
    private final SoftKeyboard keyboard;
    private volatile boolean finishing;

    /** packagePath may be empty (no package); writablePath is the data directory. */
    public EngineActivity(String packagePath, String writablePath, EngineRenderer renderer) {
        if (renderer == null) throw new NullPointerException("renderer");
        this.packagePath = packagePath == null ? "" : packagePath;
        this.writablePath = writablePath == null ? "" : writablePath;
        this.renderer = renderer;
        this.keyboard = new SoftKeyboard(renderer);
    }

    public String getPackagePath() {
        return packagePath;
    }

    public String getWritablePath() {
        return writablePath;
    }

    public EngineRenderer getRenderer() {
        return renderer;
    }

    public SoftKeyboard getKeyboard() {
        return keyboard;
    }

    /** Before the renderer starts: the engine learns its paths here. */
    public void onCreate() {
        synchronized (finishLock) {
            current = this;
        }
        soundInit();
        nativeSetPaths(packagePath, writablePath);
    }

    public void onPause() {
        renderer.queueEvent(EngineRenderer::nativeOnPause);
    }

    public void onResume() {
        renderer.queueEvent(EngineRenderer::nativeOnResume);
    }

    public void onLowMemory() {
        renderer.queueEvent(EngineRenderer::nativeOnMemoryWarning);
    }

    public void onConnectivityChanged() {
        renderer.queueEvent(EngineRenderer::nativeOnConnectivityChanged);
    }

    /** The engine answers on the GL thread; a key it leaves goes to {@link #onKeyNotHandled}. */
    public void onKeyDown(int keyCode) {
        renderer.queueEvent(() -> {
            if (!EngineRenderer.nativeKeyDown(keyCode)) onKeyNotHandled(keyCode);
        });
    }

    /** Runs on the GL thread. The device would take its default action (back closes the activity). */
    protected void onKeyNotHandled(int keyCode) {
        System.out.println("activity: key " + keyCode + " not handled by the game");
    }

    /** Called from native code, on whichever thread showed the message box. */
    public static void showMessageBox(String title, String message) {
        String line = title + ": " + message;
        synchronized (messageBoxes) {
            messageBoxes.add(line);
        }
        System.out.println("[message box] " + line);
    }

    /** Every message box shown so far, oldest first, as "title: message". */
    public static String[] shownMessageBoxes() {
        synchronized (messageBoxes) {
            return messageBoxes.toArray(new String[0]);
        }
    }

    /**
     * Called from native code when the game asks to be closed in an orderly way (no crash report). The
     * request is counted and the current activity, if any, finishes.
     */
    public static void finishActivity() {
        EngineActivity activity;
        synchronized (finishLock) {
            ++finishRequests;
            activity = current;
        }
        System.out.println("[activity] finish requested");
        if (activity != null) activity.finish();
    }

    /** How many finish requests this process has made. */
    public static int finishRequestCount() {
        synchronized (finishLock) {
            return finishRequests;
        }
    }

    /**
     * The device would pause and destroy the activity; here the renderer's loop ends after the frame being
     * rendered, and the events still queued are dropped.
     */
    public void finish() {
        finishing = true;
        renderer.requestStop();
    }

    public boolean isFinishing() {
        return finishing;
    }

    /**
     * The device destroys the activity once the GL thread has stopped: the engine stops its patch run
     * (waiting for it briefly) so that nothing of it outlives the activity.
     */
    public void onDestroy() {
        nativeOnDestroy();
    }

    /**
     * For a process about to exit (the desktop runner): waits up to the given time for a patch thread that
     * onDestroy's brief wait left running (a disk sync on a loaded machine), so the process does not end
     * under it. True when no patch thread is left.
     */
    public boolean awaitBackgroundWork(int milliseconds) {
        return nativeAwaitBackgroundWork(milliseconds);
    }

    /**
     * Called from native code on the GL thread when a text field attaches to the keyboard (open, with the
     * field's text and input type) or the keyboard closes. The device shows or hides its keyboard here. The
     * text is handed to the keyboard and never printed: it may be a password.
     */
    public static void setKeyboardState(boolean open, String text, int inputType) {
        String line = !open ? "closed" : (inputType & SoftKeyboard.INPUT_PASSWORD) != 0 ? "open (password)" : "open";
        EngineActivity activity;
        synchronized (keyboardChanges) {
            keyboardOpen = open;
            keyboardChanges.add(line);
        }
        synchronized (finishLock) {
            activity = current;
        }
        if (activity != null) activity.keyboard.setState(open, text, inputType);
        System.out.println("[keyboard] " + line);
    }

    /** Called from native code on the GL thread when the attached field's text changed other than by typing. */
    public static void setKeyboardText(String text) {
        EngineActivity activity;
        synchronized (finishLock) {
            activity = current;
        }
        if (activity != null) activity.keyboard.setText(text);
    }

    /** The activity whose onCreate ran last, or null: the platform classes reach the GL thread through it. */
    public static EngineActivity current() {
        synchronized (finishLock) {
            return current;
        }
    }

    public static boolean isKeyboardOpen() {
        synchronized (keyboardChanges) {
            return keyboardOpen;
        }
    }

    /** Every keyboard change so far, oldest first, as "open", "open (password)" or "closed". */
    public static String[] keyboardChanges() {
        synchronized (keyboardChanges) {
            return keyboardChanges.toArray(new String[0]);
        }
    }

    // Instance methods: the engine's sound set-up receives the activity itself.
    private native void soundInit();
    private native void nativeSetPaths(String packagePath, String writablePath);
    private native void nativeOnDestroy();
    private native boolean nativeAwaitBackgroundWork(int milliseconds);
}
