// The GL thread of the engine: creates the surface, runs queued events and renders frame after frame.
package engine;

import java.util.ArrayDeque;

/**
 * Plays the part of the device's GL surface view and renderer: one Java thread owns the GL context and
 * every call into the engine; other threads hand work to it with {@link #queueEvent}.
 */
public final class EngineRenderer {
    /** Called on the GL thread around every frame; frames are numbered from 1. */
    public interface FrameListener {
        /** Before the queued events of the frame run, so events queued here apply to this frame. */
        void beforeFrame(int frame);

        void afterFrame(int frame);
    }

    // Native engine code runs on this thread; Java's default thread stack (1 MiB) is tight for it.
    private static final long GL_THREAD_STACK_BYTES = 8L << 20;

    // The surface's size: fixed, except that a resized window changes it (GL thread).
    private volatile int width;
    private volatile int height;
    private final ArrayDeque<Runnable> events = new ArrayDeque<>();
    private final Thread thread;
    private volatile boolean stopRequested;
    private volatile FrameListener listener;
    private volatile long frameIntervalNanos;
    private volatile Throwable failure;
    private volatile int framesRendered;
    private volatile int scriptErrors;
    /** Null: a headless pbuffer; else the title of the X11 window the surface is made on. */
    private volatile String windowTitle;
    private boolean windowOpen;

    public EngineRenderer(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("surface size must be positive: " + width + "x" + height);
        }
        this.width = width;
        this.height = height;
        thread = new Thread(null, this::runLoop, "GLThread", GL_THREAD_STACK_BYTES);
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    public void setFrameListener(FrameListener listener) {
        this.listener = listener;
    }

    /** Sleeps so that frames start this far apart; 0 renders frames back to back. */
    public void setFrameInterval(double seconds) {
        frameIntervalNanos = seconds > 0 ? Math.round(seconds * 1e9) : 0;
    }

    public void start() {
        thread.start();
    }

    /** The loop ends after the frame being rendered; events still queued are dropped. */
    public void requestStop() {
        stopRequested = true;
    }

    public void join() throws InterruptedException {
        thread.join();
    }

    public boolean isGLThread() {
        return Thread.currentThread() == thread;
    }

    /** What ended the loop other than a stop request (a failed surface, an exception in an event). */
    public Throwable getFailure() {
        return failure;
    }

    public int getFramesRendered() {
        return framesRendered;
    }

    /** Script errors the engine reported up to the last frame rendered (since the process started). */
    public int getScriptErrors() {
        return scriptErrors;
    }

    /** Runs the event on the GL thread before the next frame, in the order events were queued. */
    public void queueEvent(Runnable event) {
        if (event == null) throw new NullPointerException("event");
        synchronized (events) {
            events.addLast(event);
        }
    }

    // Input, from any thread. Arrays are copied: the caller may reuse its own.
    public void touchesBegin(int id, float x, float y) {
        queueEvent(() -> nativeTouchesBegin(id, x, y));
    }

    public void touchesMove(int[] ids, float[] xs, float[] ys) {
        int[] i = ids.clone();
        float[] x = xs.clone();
        float[] y = ys.clone();
        queueEvent(() -> nativeTouchesMove(i, x, y));
    }

    public void touchesEnd(int id, float x, float y) {
        queueEvent(() -> nativeTouchesEnd(id, x, y));
    }

    public void touchesCancel(int[] ids, float[] xs, float[] ys) {
        int[] i = ids.clone();
        float[] x = xs.clone();
        float[] y = ys.clone();
        queueEvent(() -> nativeTouchesCancel(i, x, y));
    }

    public void accelerometer(float x, float y, float z, long timestampNanos) {
        queueEvent(() -> nativeOnAccelerometer(x, y, z, timestampNanos));
    }

    public void insertText(String text) {
        queueEvent(() -> nativeInsertText(text));
    }

    public void deleteBackward() {
        queueEvent(EngineRenderer::nativeDeleteBackward);
    }

    public void setFixedDeltaTime(float seconds) {
        queueEvent(() -> nativeSetFixedDeltaTime(seconds));
    }

    /** Drops the GL context and creates the surface again, as a device does after losing its context. */
    public void loseSurface() {
        queueEvent(() -> {
            nativeOnSurfaceLost();
            createSurface();
        });
    }

    /**
     * Where a point of the screen (y from the top, in the scripts' points) lies on the surface, in pixels from
     * its top left, by the engine's own view; GL thread only (from a frame listener or a queued event).
     */
    public float[] pointsToPixels(float x, float yFromTop) {
        if (!isGLThread()) throw new IllegalStateException("pointsToPixels must run on the GL thread");
        return nativePointsToPixels(x, yFromTop);
    }

    /** Writes the current frame as a PNG; GL thread only (from a frame listener or a queued event). */
    public boolean saveFrame(String path) {
        if (!isGLThread()) throw new IllegalStateException("saveFrame must run on the GL thread");
        return nativeSaveFrame(path);
    }

    private void createSurface() {
        if (windowTitle != null && !windowOpen) openWindow();
        if (!nativeInitGL(width, height)) {
            throw new IllegalStateException("cannot create a " + width + "x" + height + " GL context");
        }
        nativeOnSurfaceCreated();
        nativeOnSurfaceChanged(width, height);
    }

    private void runQueuedEvents() {
        // Events queued by an event run in this same pass, as on the device.
        while (true) {
            Runnable event;
            synchronized (events) {
                event = events.pollFirst();
            }
            if (event == null) return;
            event.run();
        }
    }

    private void runLoop() {
        try {
            createSurface();
            long frameStart = System.nanoTime();
            for (int frame = 1; !stopRequested; ++frame) {
                FrameListener current = listener;
                if (current != null) current.beforeFrame(frame);
                runQueuedEvents();
                nativeRender();
                framesRendered = frame;
                scriptErrors = nativeScriptErrorCount();
                // The listener reads the frame (screenshots) before the swap: a window's back buffer is
                // undefined after it.
                if (current != null) current.afterFrame(frame);
                nativeSwapBuffers();
                frameStart = pace(frameStart);
            }
        } catch (Throwable t) {
            failure = t;
        } finally {
            if (windowOpen) nativeCloseWindow();
        }
    }

    private long pace(long frameStart) throws InterruptedException {
        long interval = frameIntervalNanos;
        if (interval <= 0 || stopRequested) return System.nanoTime();
        long next = frameStart + interval;
        long now = System.nanoTime();
        // After a stall, start counting again rather than rendering a burst of frames to catch up.
        if (now - next > interval) return now;
        if (next > now) Thread.sleep((next - now) / 1_000_000, (int) ((next - now) % 1_000_000));
        return next;
    }

    // --- the desktop runner's window ---

    /** An event of the runner's X11 window, in window pixels from the top-left. */
    public static final class WindowEvent {
        public static final int BUTTON_DOWN = 1, BUTTON_UP = 2, POINTER_MOVE = 3, KEY_DOWN = 4, RESIZE = 5,
                CLOSE = 6;
        /** Modifier bits. */
        public static final int SHIFT = 1, CONTROL = 2, ALT = 4, LEFT_BUTTON = 8;
        public static final int LEFT = 1;

        public final int type;
        /** The pointer; for RESIZE the new width and height. */
        public final int x, y;
        public final int button;
        public final int modifiers;
        /** The X key symbol of a KEY_DOWN (shift applied). */
        public final int keysym;
        /** The character a KEY_DOWN types, "" when none. */
        public final String text;

        WindowEvent(int[] fields, String text) {
            type = fields[0];
            x = fields[1];
            y = fields[2];
            button = fields[3];
            modifiers = fields[4];
            keysym = fields[5];
            this.text = text;
        }
    }

    /** Before start: the surface is made on an X11 window of the surface's size with this title. */
    public void useWindow(String title) {
        if (title == null) throw new NullPointerException("title");
        windowTitle = title;
    }

    public boolean hasWindow() {
        return windowTitle != null;
    }

    /** The window's next pending event, or null; GL thread only (from a frame listener). */
    public WindowEvent nextWindowEvent() {
        if (!isGLThread()) throw new IllegalStateException("nextWindowEvent must run on the GL thread");
        if (!windowOpen) return null;
        int[] fields = new int[6];
        String text = nativeNextWindowEvent(fields);
        return text == null ? null : new WindowEvent(fields, text);
    }

    /**
     * Gives the surface a new size before the next frame (the window is resized; a headless surface is made
     * again on the same context), then the engine refits its view as at start.
     */
    public void resizeSurface(int newWidth, int newHeight) {
        if (newWidth <= 0 || newHeight <= 0) throw new IllegalArgumentException("surface size must be positive");
        queueEvent(() -> {
            if (!nativeResizeSurface(newWidth, newHeight)) {
                throw new IllegalStateException("cannot resize the surface to " + newWidth + "x" + newHeight);
            }
            width = newWidth;
            height = newHeight;
            nativeOnSurfaceChanged(newWidth, newHeight);
        });
    }

    private void openWindow() {
        String error = nativeOpenWindow(width, height, windowTitle);
        if (error != null) throw new IllegalStateException("--window needs an X display (" + error + ")");
        windowOpen = true;
    }

    static native String nativeOpenWindow(int width, int height, String title);
    /** Fills type, x, y, button, modifiers and key symbol, and returns the typed text; null when none is pending. */
    static native String nativeNextWindowEvent(int[] fields);
    /** Drops the GL context, then the window. */
    static native void nativeCloseWindow();
    static native boolean nativeResizeSurface(int width, int height);

    // The engine's side; called on the GL thread only.
    static native boolean nativeInitGL(int width, int height);
    static native void nativeOnSurfaceCreated();
    static native void nativeOnSurfaceChanged(int width, int height);
    static native void nativeOnSurfaceLost();
    /** Draws a frame; nativeSwapBuffers shows it. */
    static native void nativeRender();
    static native void nativeSwapBuffers();
    static native void nativeOnPause();
    static native void nativeOnResume();
    static native void nativeOnMemoryWarning();
    static native void nativeOnConnectivityChanged();
    static native void nativeTouchesBegin(int id, float x, float y);
    static native void nativeTouchesMove(int[] ids, float[] xs, float[] ys);
    static native void nativeTouchesEnd(int id, float x, float y);
    static native void nativeTouchesCancel(int[] ids, float[] xs, float[] ys);
    static native boolean nativeKeyDown(int keyCode);
    static native void nativeOnAccelerometer(float x, float y, float z, long timestampNanos);
    static native void nativeInsertText(String text);
    /** The keyboard's whole new text, for the attached field. */
    static native void nativeSetText(String text);
    /** The keyboard has shown (covering the lower heightInPixels of the surface) or hidden. */
    static native void nativeOnKeyboardChanged(boolean shown, float heightInPixels);
    static native void nativeDeleteBackward();
    static native void nativeSetFixedDeltaTime(float seconds);
    static native boolean nativeSaveFrame(String path);
    static native float[] nativePointsToPixels(float x, float yFromTop);
    static native int nativeScriptErrorCount();
}
