// The desktop runner: loads libgame.so, plays the activity and the GL thread, replays events, saves frames.
package host;

import engine.EngineActivity;
import engine.EngineRenderer;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

public final class GameRunner {
    /** Absolute path of libgame.so, set by the game-run wrapper. */
    static final String LIBRARY_PROPERTY = "game.library";
    /** Where the patch router URL waits for the engine. */
    static final String ROUTER_PROPERTY = "game.router";
    /** The scripts folder (--scripts) and whether it is watched (--watch), for the engine. */
    static final String SCRIPTS_PROPERTY = "game.scripts";
    static final String WATCH_SCRIPTS_PROPERTY = "game.scripts.watch";
    // The engine's animation interval: real-time runs render 30 frames a second.
    static final double FRAME_INTERVAL_SECONDS = 1.0 / 30;
    /**
     * Exit code of a run that rendered its frames but had script errors (without --allow-script-errors), or
     * not the number --expect-script-errors asked for.
     */
    static final int EXIT_SCRIPT_ERRORS = 3;
    /** The title of the --window window. */
    static final String WINDOW_TITLE = "game-run";

    private GameRunner() {}

    public static void main(String[] args) {
        int code = run(args);
        System.out.flush();
        System.exit(code);
    }

    static int run(String[] args) {
        RunOptions options;
        EventScript events = EventScript.EMPTY;
        try {
            options = RunOptions.parse(args);
            if (options.help) {
                System.out.println(RunOptions.USAGE);
                return 0;
            }
        } catch (RunOptions.UsageException e) {
            System.err.println("game-run: " + e.getMessage());
            System.err.println(RunOptions.USAGE);
            return 2;
        }
        try {
            if (options.eventsFile != null) events = EventScript.load(options.eventsFile);
        } catch (EventScript.FormatException e) {
            System.err.println("game-run: " + e.getMessage());
            return 2;
        }
        Path dataDir = options.dataDir.toAbsolutePath().normalize();
        Path screenshotDir = options.screenshotDir == null ? null : options.screenshotDir.toAbsolutePath().normalize();
        try {
            Files.createDirectories(dataDir);
            if (screenshotDir != null) Files.createDirectories(screenshotDir);
        } catch (IOException e) {
            System.err.println("game-run: cannot create the directory " + e.getMessage());
            return 2;
        }

        if (options.window && !hasDisplay()) {
            System.err.println("game-run: --window needs an X display (DISPLAY is not set)");
            return 1;
        }
        String library = System.getProperty(LIBRARY_PROPERTY, "");
        if (library.isEmpty()) {
            System.err.println("game-run: -D" + LIBRARY_PROPERTY + "=/path/to/libgame.so is missing;"
                    + " start the runner through the game-run wrapper");
            return 1;
        }
        if (!options.routerUrl.isEmpty()) System.setProperty(ROUTER_PROPERTY, options.routerUrl);
        if (options.scriptsDir != null) {
            System.setProperty(SCRIPTS_PROPERTY, options.scriptsDir.toAbsolutePath().normalize().toString());
            if (options.watchScripts) System.setProperty(WATCH_SCRIPTS_PROPERTY, "true");
        }
        try {
            System.load(library);
        } catch (UnsatisfiedLinkError e) {
            System.err.println("game-run: cannot load " + library + ": " + e.getMessage());
            return 1;
        }

        if (options.frames > 0) {
            int unused = events.countAfter(options.frames);
            if (unused > 0) {
                System.out.println("game-run: warning: " + unused + " event(s) come after frame "
                        + options.frames + " and are not applied");
            }
        }
        System.out.println("game-run: " + options.width + "x" + options.height
                + (options.window ? ", window" : "")
                + (options.frames > 0 ? ", " + options.frames + " frames"
                        : options.window ? ", until the window closes" : ", until killed")
                + (options.deltaTime > 0 ? ", dt " + options.deltaTime + " s" : ", real time")
                + (options.packagePath.isEmpty() ? "" : ", package " + options.packagePath)
                + ", data " + dataDir);

        EngineRenderer renderer = new EngineRenderer(options.width, options.height);
        EngineActivity activity = new EngineActivity(
                options.packagePath.isEmpty() ? "" : Path.of(options.packagePath).toAbsolutePath().toString(),
                dataDir.toString(), renderer);
        EventRecorder recorder = null;
        if (options.window) {
            renderer.useWindow(WINDOW_TITLE);
            try {
                if (options.recordFile != null) recorder = EventRecorder.create(options.recordFile);
            } catch (IOException e) {
                System.err.println("game-run: cannot write the record " + options.recordFile + " (" + e + ")");
                return 1;
            }
        }
        Session session = new Session(options, events, activity, renderer, screenshotDir,
                options.window ? new WindowInput(renderer, activity.getKeyboard()) : null, recorder);
        renderer.setFrameListener(session);
        if (options.deltaTime > 0) {
            renderer.setFixedDeltaTime(options.deltaTime);
        } else {
            renderer.setFrameInterval(FRAME_INTERVAL_SECONDS);
        }
        activity.onCreate();
        renderer.start();
        try {
            renderer.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return 1;
        }
        // The loop has ended (frames done, finished, or failed): the patch run stops before the process
        // exits under it.
        activity.onDestroy();
        closeRecord(recorder);
        if (!activity.awaitBackgroundWork(30000)) {
            System.err.println("game-run: the patch thread has not ended after 30 s; exiting under it");
        }
        Throwable failure = renderer.getFailure();
        if (failure != null) {
            System.err.println("game-run: stopped after " + renderer.getFramesRendered() + " frames: "
                    + describe(failure));
            return 1;
        }
        if (session.crashRefused) return EXIT_SCRIPT_ERRORS;
        if (activity.isFinishing()) {
            System.out.println("game-run: the activity finished at frame " + renderer.getFramesRendered());
        }
        System.out.println("game-run: " + renderer.getFramesRendered() + " frames rendered");
        int scriptErrors = renderer.getScriptErrors();
        System.out.println("game-run: script errors: " + scriptErrors);
        if (options.expectedScriptErrors >= 0) {
            if (scriptErrors == options.expectedScriptErrors) return 0;
            System.err.println("game-run: the run had " + scriptErrors + " script error(s), not the "
                    + options.expectedScriptErrors + " that --expect-script-errors asked for");
            return EXIT_SCRIPT_ERRORS;
        }
        if (scriptErrors > 0 && !options.allowScriptErrors) {
            System.err.println("game-run: the run had script errors (see [LUA ERROR] in the log);"
                    + " --allow-script-errors accepts them");
            return EXIT_SCRIPT_ERRORS;
        }
        return 0;
    }

    private static boolean hasDisplay() {
        String display = System.getenv("DISPLAY");
        return display != null && !display.isEmpty();
    }

    private static void closeRecord(EventRecorder recorder) {
        if (recorder == null) return;
        try {
            recorder.close();
        } catch (IOException e) {
            System.err.println("game-run: cannot close the record: " + e.getMessage());
        }
    }

    /** Crashes the process natively, of the kind named (one of RunOptions.CRASH_KINDS); does not return. */
    private static native void nativeCrash(String kind);

    private static String describe(Throwable t) {
        String message = t.getMessage();
        return message == null ? t.toString() : message;
    }

    /** The frame listener of one run: applies the events of each frame and saves the screenshots. */
    private static final class Session implements EngineRenderer.FrameListener {
        private final RunOptions options;
        private final EventScript events;
        private final EngineActivity activity;
        private final EngineRenderer renderer;
        private final Path screenshotDir;
        /** A crash not carried out, as the script errors were not those expected. */
        boolean crashRefused;
        /** Null without --window. */
        private final WindowInput window;
        /** Null without --record. */
        private final EventRecorder recorder;

        Session(RunOptions options, EventScript events, EngineActivity activity, EngineRenderer renderer,
                Path screenshotDir, WindowInput window, EventRecorder recorder) {
            this.options = options;
            this.events = events;
            this.activity = activity;
            this.renderer = renderer;
            this.screenshotDir = screenshotDir;
            this.window = window;
            this.recorder = recorder;
        }

        @Override
        public void beforeFrame(int frame) {
            if (crashRefused) return;
            if (!options.crashKind.isEmpty() && frame == options.crashFrame && !crash(frame, options.crashKind)) {
                return;
            }
            List<EventScript.Event> due = events.takeFrame(frame);
            List<String> played = window == null ? List.of() : window.take();
            if (due.isEmpty() && played.isEmpty()) return;
            // With a fixed frame time, sensor timestamps follow the simulated clock so runs repeat exactly.
            long timestamp = options.deltaTime > 0
                    ? Math.round((double) frame * options.deltaTime * 1e9) : System.nanoTime();
            for (EventScript.Event event : due) {
                if (event.kind == EventScript.Kind.CRASH && !crash(frame, event.text)) return;
                System.out.println("game-run: frame " + frame + ": " + event.source);
                record(frame, event, event.written);
                EventScript.apply(event, activity, renderer, timestamp);
            }
            playWindowEvents(frame, played, timestamp);
        }

        /**
         * Writes the event to the record, in pixels. Text typed into a password field is recorded as as many
         * stars, so the record never holds a password; a replay types the same number of characters.
         */
        private void record(int frame, EventScript.Event event, String written) {
            if (recorder == null) return;
            if (event.kind == EventScript.Kind.TEXT && activity.getKeyboard().isPassword()) {
                written = "text " + "*".repeat(event.text.codePointCount(0, event.text.length()));
            } else if (event.units == EventScript.Units.POINTS && event.kind.isTouch()) {
                // The record is in pixels, as the window's own events are.
                float[] at = EventScript.touchPixels(event, renderer);
                written = event.kind.word + " " + event.id + " " + at[0] + " " + at[1];
            }
            recorder.record(frame, written);
        }

        /** The window's events of this frame, applied, logged and recorded as the events file's are. */
        private void playWindowEvents(int frame, List<String> played, long timestamp) {
            for (String line : played) {
                EventScript.Event event;
                try {
                    event = EventScript.parse(frame, line);
                } catch (EventScript.FormatException e) {
                    throw new IllegalStateException("the window's event '" + line + "': " + e.getMessage());
                }
                System.out.println("game-run: frame " + frame + ": " + event.source);
                record(frame, event, line);
                EventScript.apply(event, activity, renderer, timestamp);
            }
        }

        /**
         * Logs the crash first, since the process dies in it. A run that ends in a crash never reaches its
         * last frame: the script errors are counted here instead, and a count that --expect-script-errors
         * does not accept stops the run after this frame, without the crash (returns false then).
         */
        private boolean crash(int frame, String kind) {
            int scriptErrors = renderer.getScriptErrors();
            System.out.println("game-run: script errors before the crash: " + scriptErrors);
            if (options.expectedScriptErrors >= 0 && scriptErrors != options.expectedScriptErrors) {
                System.err.println("game-run: the run had " + scriptErrors + " script error(s), not the "
                        + options.expectedScriptErrors + " that --expect-script-errors asked for;"
                        + " no crash");
                crashRefused = true;
                renderer.requestStop();
                return false;
            }
            System.out.println("game-run: frame " + frame + ": crash " + kind);
            System.out.flush();
            nativeCrash(kind);
            return true;
        }

        @Override
        public void afterFrame(int frame) {
            // A finished activity renders no more frames: this one is the last.
            boolean last = activity.isFinishing() || (options.frames > 0 && frame >= options.frames);
            if (screenshotDir != null && (last || (options.every > 0 && frame % options.every == 0))) {
                Path file = screenshotDir.resolve(String.format("frame-%06d.png", frame));
                if (!renderer.saveFrame(file.toString())) {
                    throw new IllegalStateException("cannot write the screenshot " + file);
                }
            }
            if (last) renderer.requestStop();
        }
    }
}
