// The runner window's input, turned into the runner's own events (the kinds of the events file).
package host;

import engine.EngineRenderer;
import engine.SoftKeyboard;

import java.util.ArrayList;
import java.util.List;

/**
 * Reads the window's events on the GL thread before each frame and gives them as events-file lines without
 * their frame, in surface pixels from the top-left: the left button is touch 0 (with Ctrl held as it goes
 * down, a second touch 1 mirrored about the window's centre follows it, for pinches); Escape is the back key,
 * as is Backspace while no text field has the keyboard; F1 and the Menu key are the menu key. While the soft
 * keyboard is open, typed characters go to it as text, Backspace deletes its last character and Return is its
 * done key. A resized window is a resize of the surface, and its close finishes the activity. Pointer moves
 * are taken once a frame, at their latest place.
 */
final class WindowInput {
    // X key symbols.
    static final int XK_BACKSPACE = 0xff08;
    static final int XK_RETURN = 0xff0d;
    static final int XK_ESCAPE = 0xff1b;
    static final int XK_MENU = 0xff67;
    static final int XK_KP_ENTER = 0xff8d;
    static final int XK_F1 = 0xffbe;

    private final EngineRenderer renderer;
    private final SoftKeyboard keyboard;
    private boolean pressed;
    private boolean pinch;
    private int x;
    private int y;
    private boolean moved;
    private final StringBuilder typed = new StringBuilder();

    WindowInput(EngineRenderer renderer, SoftKeyboard keyboard) {
        this.renderer = renderer;
        this.keyboard = keyboard;
    }

    /** The events of the window since the last call, in order. */
    List<String> take() {
        List<String> lines = new ArrayList<>();
        for (EngineRenderer.WindowEvent event = renderer.nextWindowEvent(); event != null;
                event = renderer.nextWindowEvent()) {
            if (event.type != EngineRenderer.WindowEvent.POINTER_MOVE) flushMove(lines);
            if (!(event.type == EngineRenderer.WindowEvent.KEY_DOWN && typesText(event))) flushText(lines);
            switch (event.type) {
                case EngineRenderer.WindowEvent.BUTTON_DOWN:
                    if (event.button != EngineRenderer.WindowEvent.LEFT || pressed) break;
                    pressed = true;
                    pinch = (event.modifiers & EngineRenderer.WindowEvent.CONTROL) != 0;
                    place(event.x, event.y);
                    touches(lines, "touch-down");
                    break;
                case EngineRenderer.WindowEvent.POINTER_MOVE:
                    if (!pressed) break;
                    place(event.x, event.y);
                    moved = true;
                    break;
                case EngineRenderer.WindowEvent.BUTTON_UP:
                    if (event.button != EngineRenderer.WindowEvent.LEFT || !pressed) break;
                    place(event.x, event.y);
                    touches(lines, "touch-up");
                    pressed = false;
                    break;
                case EngineRenderer.WindowEvent.KEY_DOWN:
                    key(event, lines);
                    break;
                case EngineRenderer.WindowEvent.RESIZE:
                    lines.add("resize " + event.x + " " + event.y);
                    break;
                case EngineRenderer.WindowEvent.CLOSE:
                    lines.add("finish");
                    break;
                default:
                    break;
            }
        }
        flushMove(lines);
        flushText(lines);
        return lines;
    }

    private boolean typesText(EngineRenderer.WindowEvent event) {
        return keyboard.isOpen() && !event.text.isEmpty();
    }

    private void key(EngineRenderer.WindowEvent event, List<String> lines) {
        boolean open = keyboard.isOpen();
        switch (event.keysym) {
            case XK_ESCAPE:
                lines.add("key back");
                return;
            case XK_BACKSPACE:
                lines.add(open ? "text-delete" : "key back");
                return;
            case XK_F1:
            case XK_MENU:
                lines.add("key menu");
                return;
            case XK_RETURN:
            case XK_KP_ENTER:
                if (open) lines.add("text-done");
                return;
            default:
                if (typesText(event)) typed.append(event.text);
        }
    }

    // Inside the surface: a drag that leaves the window stays on its edge.
    private void place(int pointerX, int pointerY) {
        x = Math.max(0, Math.min(renderer.getWidth() - 1, pointerX));
        y = Math.max(0, Math.min(renderer.getHeight() - 1, pointerY));
    }

    private void touches(List<String> lines, String kind) {
        lines.add(kind + " 0 " + x + " " + y);
        if (pinch) lines.add(kind + " 1 " + (renderer.getWidth() - 1 - x) + " " + (renderer.getHeight() - 1 - y));
    }

    private void flushMove(List<String> lines) {
        if (!moved) return;
        moved = false;
        if (pressed) touches(lines, "touch-move");
    }

    private void flushText(List<String> lines) {
        if (typed.length() == 0) return;
        lines.add("text " + typed);
        typed.setLength(0);
    }
}
