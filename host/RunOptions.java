// The command-line options of game-run, parsed and checked before anything starts.
package host;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

final class RunOptions {
    static final class UsageException extends Exception {
        private static final long serialVersionUID = 1L;

        UsageException(String message) {
            super(message);
        }
    }

    /** The kinds --crash accepts; the library knows them by the same names. */
    static final java.util.List<String> CRASH_KINDS = java.util.List.of(
            "null-write", "abort", "heap-corruption", "stack-overflow", "second-thread", "two-threads");

    static final String USAGE = String.join(System.lineSeparator(),
            "usage: game-run [options]",
            "  --package FILE      the game package: a zip with entries under assets/, named *.apk* or *.obb*",
            "  --data DIR          the writable directory, created when missing (default ./game-data)",
            "  --router URL        the patch router URL",
            "  --size WxH          the surface size in pixels (default 1280x720)",
            "  --frames N          render N frames, then exit (default: run until killed, or until",
            "                      the --window is closed)",
            "  --dt SECONDS        a fixed frame time for reproducible runs: frames run back to back, and",
            "                      the patch phase's frames wait for the patch run's next step",
            "                      (default: real time, 30 frames a second)",
            "  --screenshots DIR   write DIR/frame-NNNNNN.png after the last frame",
            "  --every K           and after every K-th frame (needs --screenshots)",
            "  --events FILE       replay events, one 'FRAME EVENT ARGS' a line, before that frame:",
            "                        touch-down|touch-move|touch-up ID X Y, key back|menu, accel X Y Z,",
            "                        text STRING, text-delete, text-done, background, foreground,",
            "                        memory-warning, surface-lost, resize W H,",
            "                        finish (the activity finishes: the run ends after that frame),",
            "                        crash KIND (as --crash, before that frame)",
            "  --crash KIND        crash the process natively before frame --crash-frame on the GL thread,",
            "                      for trying the crash capture: " + String.join(", ", CRASH_KINDS),
            "  --crash-frame N     the frame --crash happens before (default 1; needs --crash)",
            "  --scripts DIR       read the game's scripts from DIR first (what the package's script/ folder",
            "                      holds: main.lua, PatchScene.lua, modules), for development",
            "  --watch             restart the game with the new scripts when a file under DIR changes",
            "                      (needs --scripts)",
            "  --window            play in an X11 window (title game-run, of --size): the left button is",
            "                      touch 0 (Ctrl as it goes down adds touch 1 mirrored about the centre),",
            "                      Escape is key back (Backspace too while no field has the keyboard), F1",
            "                      and Menu are key menu; typing goes to the open soft keyboard (Backspace",
            "                      deletes, Return is done); without --frames it runs until the window closes",
            "  --record FILE       write the events played as an events file (needs --window)",
            "  --allow-script-errors  exit 0 even when script errors happened (by default such a run",
            "                      exits " + GameRunner.EXIT_SCRIPT_ERRORS + " after its last frame)",
            "  --expect-script-errors N  exit 0 only when exactly N script errors happened, else "
                    + GameRunner.EXIT_SCRIPT_ERRORS,
            "  --help              show this text");

    // Largest surface side: what the engine's images accept, so every frame can be saved.
    static final int MAX_SIDE = 16384;
    private static final Pattern SIZE = Pattern.compile("([0-9]{1,5})x([0-9]{1,5})");

    boolean help;
    String packagePath = "";
    Path dataDir = Paths.get("game-data");
    String routerUrl = "";
    int width = 1280;
    int height = 720;
    /** 0: run until killed. */
    int frames;
    /** 0: real time. */
    float deltaTime;
    Path screenshotDir;
    /** 0: only after the last frame. */
    int every;
    Path eventsFile;
    boolean allowScriptErrors;
    /** -1: not given. */
    int expectedScriptErrors = -1;
    boolean window;
    /** Null: no record. */
    Path recordFile;
    /** Empty: no crash. */
    String crashKind = "";
    int crashFrame = 1;
    /** Null: the scripts come from the patch store and the package only. */
    Path scriptsDir;
    boolean watchScripts;

    static RunOptions parse(String[] args) throws UsageException {
        RunOptions options = new RunOptions();
        Set<String> seen = new HashSet<>();
        for (int i = 0; i < args.length; ++i) {
            String name = args[i];
            if (name.equals("--help") || name.equals("-h")) {
                options.help = true;
                continue;
            }
            if (!name.startsWith("--")) throw new UsageException("unexpected argument '" + name + "'");
            if (!seen.add(name)) throw new UsageException(name + " given twice");
            if (name.equals("--allow-script-errors")) {
                options.allowScriptErrors = true;
                continue;
            }
            if (name.equals("--watch")) {
                options.watchScripts = true;
                continue;
            }
            if (name.equals("--window")) {
                options.window = true;
                continue;
            }
            if (i + 1 >= args.length) {
                if (isKnown(name)) throw new UsageException(name + " needs a value");
                throw new UsageException("unknown option " + name);
            }
            String value = args[++i];
            switch (name) {
                case "--package": options.packagePath = path(name, value).toString(); break;
                case "--data": options.dataDir = path(name, value); break;
                case "--router": options.routerUrl = value; break;
                case "--size": options.parseSize(value); break;
                case "--frames": options.frames = positiveInt(name, value); break;
                case "--dt": options.deltaTime = positiveSeconds(name, value); break;
                case "--screenshots": options.screenshotDir = path(name, value); break;
                case "--every": options.every = positiveInt(name, value); break;
                case "--events": options.eventsFile = path(name, value); break;
                case "--crash": options.crashKind = crashKind(value); break;
                case "--crash-frame": options.crashFrame = positiveInt(name, value); break;
                case "--scripts": options.scriptsDir = path(name, value); break;
                case "--expect-script-errors": options.expectedScriptErrors = count(name, value); break;
                case "--record": options.recordFile = path(name, value); break;
                default: throw new UsageException("unknown option " + name);
            }
        }
        if (seen.contains("--crash-frame") && options.crashKind.isEmpty()) {
            throw new UsageException("--crash-frame needs --crash");
        }
        if (options.allowScriptErrors && options.expectedScriptErrors >= 0) {
            throw new UsageException("--expect-script-errors and --allow-script-errors exclude each other");
        }
        if (options.recordFile != null && !options.window) throw new UsageException("--record needs --window");
        if (options.every > 0 && options.screenshotDir == null) {
            throw new UsageException("--every needs --screenshots");
        }
        if (options.watchScripts && options.scriptsDir == null) throw new UsageException("--watch needs --scripts");
        if (options.scriptsDir != null && !Files.isDirectory(options.scriptsDir)) {
            throw new UsageException("--scripts " + options.scriptsDir + ": no such directory");
        }
        if (!options.packagePath.isEmpty()) options.checkPackage();
        return options;
    }

    private static boolean isKnown(String name) {
        switch (name) {
            case "--package": case "--data": case "--router": case "--size": case "--frames":
            case "--dt": case "--screenshots": case "--every": case "--events": case "--crash":
            case "--crash-frame": case "--scripts": case "--expect-script-errors": case "--record":
                return true;
            default:
                return false;
        }
    }

    private void parseSize(String value) throws UsageException {
        Matcher m = SIZE.matcher(value);
        if (!m.matches()) throw new UsageException("--size wants WxH, e.g. 1280x720, not '" + value + "'");
        int w = Integer.parseInt(m.group(1));
        int h = Integer.parseInt(m.group(2));
        if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) {
            throw new UsageException("--size sides must be 1 to " + MAX_SIDE + ", not " + value);
        }
        width = w;
        height = h;
    }

    // The engine takes a package only by its name; checking here gives the user the reason up front.
    private void checkPackage() throws UsageException {
        String fileName = Paths.get(packagePath).getFileName().toString();
        if (!fileName.contains(".apk") && !fileName.contains(".obb")) {
            throw new UsageException("--package " + packagePath + ": the name must contain .apk or .obb");
        }
        if (!Files.isRegularFile(Paths.get(packagePath))) {
            throw new UsageException("--package " + packagePath + ": no such file");
        }
    }

    private static Path path(String name, String value) throws UsageException {
        if (value.isEmpty()) throw new UsageException(name + " needs a path");
        try {
            return Paths.get(value);
        } catch (java.nio.file.InvalidPathException e) {
            throw new UsageException(name + ": bad path '" + value + "'");
        }
    }

    private static String crashKind(String value) throws UsageException {
        if (CRASH_KINDS.contains(value)) return value;
        throw new UsageException("--crash wants one of " + String.join(", ", CRASH_KINDS) + ", not '" + value + "'");
    }

    private static int positiveInt(String name, String value) throws UsageException {
        try {
            int n = Integer.parseInt(value);
            if (n > 0) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageException(name + " wants a positive whole number, not '" + value + "'");
    }

    private static int count(String name, String value) throws UsageException {
        try {
            int n = Integer.parseInt(value);
            if (n >= 0) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageException(name + " wants a whole number, 0 or more, not '" + value + "'");
    }

    private static float positiveSeconds(String name, String value) throws UsageException {
        if (EventScript.isDecimal(value)) {
            float seconds = Float.parseFloat(value);
            if (seconds > 0 && Float.isFinite(seconds)) return seconds;
        }
        throw new UsageException(name + " wants a positive number of seconds, not '" + value + "'");
    }
}
