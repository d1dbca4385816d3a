// The events file of game-run: input and lifecycle events by frame, checked whole before the run starts.
package host;

import engine.EngineActivity;
import engine.EngineRenderer;

import java.io.IOException;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.regex.Pattern;

final class EventScript {
    static final class FormatException extends Exception {
        private static final long serialVersionUID = 1L;

        FormatException(String message) {
            super(message);
        }
    }

    enum Kind {
        TOUCH_DOWN("touch-down", 3), TOUCH_MOVE("touch-move", 3), TOUCH_UP("touch-up", 3),
        KEY("key", 1), ACCEL("accel", 3), TEXT("text", -1), TEXT_DELETE("text-delete", 0), TEXT_DONE("text-done", 0),
        BACKGROUND("background", 0), FOREGROUND("foreground", 0),
        MEMORY_WARNING("memory-warning", 0), SURFACE_LOST("surface-lost", 0), RESIZE("resize", 2),
        FINISH("finish", 0),
        CRASH("crash", 1);

        final String word;
        /** Number of arguments; -1 for the rest of the line. */
        final int arguments;

        Kind(String word, int arguments) {
            this.word = word;
            this.arguments = arguments;
        }

        boolean isTouch() {
            return this == TOUCH_DOWN || this == TOUCH_MOVE || this == TOUCH_UP;
        }

        static Kind of(String word) {
            for (Kind kind : values()) {
                if (kind.word.equals(word)) return kind;
            }
            return null;
        }
    }

    /** What the touch coordinates of an events file count: surface pixels, or points of the design. */
    enum Units { PIXELS, POINTS }

    static final class Event {
        final int line;
        final int frame;
        final Kind kind;
        final int id;  // touch id or key code
        final float[] values;  // x y, or x y z, or width height
        final String text;
        /** The event as written, without its frame, for the log (a text only by its length). */
        final String source;
        /** Set by load from the file's units line. */
        Units units = Units.PIXELS;
        /** The event as written, without its frame, text and all: what a record of the run holds. */
        final String written;

        Event(int line, int frame, Kind kind, int id, float[] values, String text, String source) {
            this.line = line;
            this.frame = frame;
            this.kind = kind;
            this.id = id;
            this.values = values;
            this.text = text;
            this.source = source;
            this.written = kind == Kind.TEXT ? kind.word + " " + text : source;
        }
    }

    static final EventScript EMPTY = new EventScript(Collections.emptyList());

    private static final Pattern DECIMAL = Pattern.compile("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    private static final Pattern WHITESPACE = Pattern.compile("\\s+");

    private final List<Event> events;
    private int next;

    private EventScript(List<Event> events) {
        this.events = events;
    }

    /** Plain decimal numbers only: no NaN, no infinity, no hexadecimal, no type suffix. */
    static boolean isDecimal(String s) {
        return DECIMAL.matcher(s).matches();
    }

    static EventScript load(Path file) throws FormatException {
        List<String> lines;
        try {
            lines = Files.readAllLines(file, StandardCharsets.UTF_8);
        } catch (CharacterCodingException e) {
            throw new FormatException(file + ": not UTF-8 text");
        } catch (IOException e) {
            throw new FormatException(file + ": cannot read the events file (" + e.getMessage() + ")");
        }
        List<Event> events = new ArrayList<>();
        Event previous = null;
        Units units = null;
        for (int i = 0; i < lines.size(); ++i) {
            String line = lines.get(i).stripLeading();
            if (line.isEmpty() || line.startsWith("#")) continue;
            Event event;
            try {
                Units given = parseUnits(line, units, previous);
                if (given != null) {
                    units = given;
                    continue;
                }
                event = parseLine(i + 1, line);
            } catch (FormatException e) {
                throw new FormatException(file + ":" + (i + 1) + ": " + e.getMessage());
            }
            if (units != null) event.units = units;
            if (previous != null && event.frame < previous.frame) {
                throw new FormatException(file + ":" + (i + 1) + ": frame " + event.frame + " comes after frame "
                        + previous.frame + " of line " + previous.line + "; events go in frame order");
            }
            events.add(event);
            previous = event;
        }
        return new EventScript(events);
    }

    /**
     * The units of a "units pixels" or "units points" line, given once before the first event; null when the line
     * is no units line.
     */
    private static Units parseUnits(String line, Units earlier, Event firstEvent) throws FormatException {
        String[] words = WHITESPACE.split(line.strip());
        if (!words[0].equals("units")) return null;
        if (firstEvent != null) {
            throw new FormatException("the units line goes before the first event (line " + firstEvent.line + ")");
        }
        if (earlier != null) throw new FormatException("units are given twice");
        if (words.length == 2 && words[1].equals("pixels")) return Units.PIXELS;
        if (words.length == 2 && words[1].equals("points")) return Units.POINTS;
        throw new FormatException("units are pixels or points, not '" + line.strip().substring(5).strip() + "'");
    }

    /**
     * A touch event's position on the renderer's surface, in pixels from its top left; points are converted by
     * the engine's view as it is when the event is applied (GL thread).
     */
    static float[] touchPixels(Event event, EngineRenderer renderer) {
        if (event.units == Units.PIXELS) return event.values;
        return renderer.pointsToPixels(event.values[0], event.values[1]);
    }

    private static Event parseLine(int lineNumber, String line) throws FormatException {
        String[] head = WHITESPACE.split(line, 3);
        if (head.length < 2) throw new FormatException("expected 'FRAME EVENT ARGS', got '" + line.strip() + "'");
        int frame = parseInt("frame", head[0]);
        if (frame < 1) throw new FormatException("frames count from 1, not " + frame);
        Kind kind = Kind.of(head[1]);
        if (kind == null) throw new FormatException("unknown event '" + head[1] + "'");
        String rest = head.length > 2 ? head[2] : "";
        String source = line.strip().substring(head[0].length()).strip();
        if (kind == Kind.TEXT) {
            rest = textOf(line, head[0], head[1]);
            if (rest.isEmpty()) throw new FormatException("text needs a string");
            // What is typed may be a password: the run's log shows only how long it is.
            String shown = "text (" + rest.codePointCount(0, rest.length()) + " characters)";
            return new Event(lineNumber, frame, kind, 0, null, rest, shown);
        }
        String[] args = rest.isBlank() ? new String[0] : WHITESPACE.split(rest.strip());
        if (args.length != kind.arguments) {
            throw new FormatException(kind.word + " takes " + describeArguments(kind) + ", got '" + source + "'");
        }
        switch (kind) {
            case TOUCH_DOWN:
            case TOUCH_MOVE:
            case TOUCH_UP: {
                int id = parseInt("touch id", args[0]);
                if (id < 0) throw new FormatException("touch ids are not negative: " + id);
                return new Event(lineNumber, frame, kind, id,
                        new float[] {parseFloat("x", args[1]), parseFloat("y", args[2])}, null, source);
            }
            case KEY: {
                int code;
                if (args[0].equals("back")) {
                    code = EngineActivity.KEYCODE_BACK;
                } else if (args[0].equals("menu")) {
                    code = EngineActivity.KEYCODE_MENU;
                } else {
                    throw new FormatException("key is back or menu, not '" + args[0] + "'");
                }
                return new Event(lineNumber, frame, kind, code, null, null, source);
            }
            case ACCEL:
                return new Event(lineNumber, frame, kind, 0, new float[] {parseFloat("x", args[0]),
                        parseFloat("y", args[1]), parseFloat("z", args[2])}, null, source);
            case CRASH:
                if (!RunOptions.CRASH_KINDS.contains(args[0])) {
                    throw new FormatException("crash wants one of " + String.join(", ", RunOptions.CRASH_KINDS)
                            + ", not '" + args[0] + "'");
                }
                return new Event(lineNumber, frame, kind, 0, null, args[0], source);
            case RESIZE: {
                int width = parseInt("width", args[0]);
                int height = parseInt("height", args[1]);
                if (width < 1 || height < 1 || width > RunOptions.MAX_SIDE || height > RunOptions.MAX_SIDE) {
                    throw new FormatException("resize sides must be 1 to " + RunOptions.MAX_SIDE + ", got '"
                            + source + "'");
                }
                return new Event(lineNumber, frame, kind, 0, new float[] {width, height}, null, source);
            }
            default:
                return new Event(lineNumber, frame, kind, 0, null, null, source);
        }
    }

    /**
     * The string of a text line: all after the one space (or tab) that follows the word, so that typed
     * spaces at its start are kept.
     */
    private static String textOf(String line, String frame, String word) {
        int at = line.indexOf(word, frame.length()) + word.length();
        return at < line.length() ? line.substring(at + 1) : "";
    }

    /** One event of the given frame from its text as an events file writes it ("touch-down 0 10 20"). */
    static Event parse(int frame, String event) throws FormatException {
        return parseLine(0, frame + " " + event);
    }

    private static String describeArguments(Kind kind) {
        switch (kind) {
            case KEY: return "back or menu";
            case ACCEL: return "X Y Z";
            case CRASH: return "KIND";
            case RESIZE: return "W H";
            case TOUCH_DOWN: case TOUCH_MOVE: case TOUCH_UP: return "ID X Y";
            default: return "no arguments";
        }
    }

    private static int parseInt(String what, String s) throws FormatException {
        try {
            return Integer.parseInt(s);
        } catch (NumberFormatException e) {
            throw new FormatException(what + " is not a whole number: '" + s + "'");
        }
    }

    private static float parseFloat(String what, String s) throws FormatException {
        if (isDecimal(s)) {
            float value = Float.parseFloat(s);
            if (Float.isFinite(value)) return value;
        }
        throw new FormatException(what + " is not a number: '" + s + "'");
    }

    int size() {
        return events.size();
    }

    /** Events of frames after the last one, which a run of lastFrame frames never applies. */
    int countAfter(int lastFrame) {
        int count = 0;
        for (Event event : events) {
            if (event.frame > lastFrame) ++count;
        }
        return count;
    }

    /** The events of this frame, in file order; frames are asked for in increasing order. */
    List<Event> takeFrame(int frame) {
        List<Event> taken = new ArrayList<>();
        while (next < events.size() && events.get(next).frame <= frame) {
            taken.add(events.get(next++));
        }
        return taken;
    }

    /** Hands the event to the activity or the renderer, which queue it for the GL thread. */
    static void apply(Event event, EngineActivity activity, EngineRenderer renderer, long timestampNanos) {
        switch (event.kind) {
            case TOUCH_DOWN: {
                float[] at = touchPixels(event, renderer);
                renderer.touchesBegin(event.id, at[0], at[1]);
                break;
            }
            case TOUCH_MOVE: {
                float[] at = touchPixels(event, renderer);
                renderer.touchesMove(new int[] {event.id}, new float[] {at[0]}, new float[] {at[1]});
                break;
            }
            case TOUCH_UP: {
                float[] at = touchPixels(event, renderer);
                renderer.touchesEnd(event.id, at[0], at[1]);
                break;
            }
            case KEY:
                activity.onKeyDown(event.id);
                break;
            case ACCEL:
                renderer.accelerometer(event.values[0], event.values[1], event.values[2], timestampNanos);
                break;
            case TEXT:
                // Typed on the soft keyboard, which hands the attached field its whole text.
                if (!activity.getKeyboard().type(event.text)) {
                    System.out.println("game-run: the keyboard is closed; the typed text goes nowhere");
                }
                break;
            case TEXT_DELETE:
                if (!activity.getKeyboard().deleteLast()) {
                    System.out.println("game-run: the keyboard is closed; the delete key goes nowhere");
                }
                break;
            case TEXT_DONE:
                if (!activity.getKeyboard().done()) {
                    System.out.println("game-run: the keyboard is closed; the done key goes nowhere");
                }
                break;
            case BACKGROUND:
                activity.onPause();
                break;
            case FOREGROUND:
                activity.onResume();
                break;
            case MEMORY_WARNING:
                activity.onLowMemory();
                break;
            case SURFACE_LOST:
                renderer.loseSurface();
                break;
            case RESIZE:
                renderer.resizeSurface((int) event.values[0], (int) event.values[1]);
                activity.getKeyboard().surfaceResized();
                break;
            case FINISH:
                // What the game's own finish request calls, on the GL thread as well.
                EngineActivity.finishActivity();
                break;
            case CRASH:
                // The runner crashes the process itself, before handing on anything else.
                throw new IllegalArgumentException("crash events are the runner's");
        }
    }
}
