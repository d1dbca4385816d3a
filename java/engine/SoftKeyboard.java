// The device's soft keyboard stand-in: an edit box that holds the text being typed and reports it whole.
package engine;

/**
 * Plays the part of the device's soft keyboard with its edit box. The engine opens it with the attached
 * field's text and input type, and sets its text when the field's text changes otherwise; typing on it
 * appends to its text and hands the field the whole new text on the GL thread. While it shows it covers
 * the lower {@link #HEIGHT_SHARE} of the surface, which it reports to the engine once it has shown and
 * once it has hidden. Nothing it holds is ever printed: the text may be a password.
 */
public final class SoftKeyboard {
    /** The share of the surface's height the keyboard covers, as on a phone held sideways. */
    public static final float HEIGHT_SHARE = 0.4f;
    /** Input type bit of password fields. */
    public static final int INPUT_PASSWORD = 1;

    private final EngineRenderer renderer;
    private boolean open;
    private String text = "";
    private int inputType;

    SoftKeyboard(EngineRenderer renderer) {
        this.renderer = renderer;
    }

    /** Called on the GL thread when the engine opens the keyboard for a field or closes it. */
    synchronized void setState(boolean open, String text, int inputType) {
        boolean changed = open != this.open;
        this.open = open;
        this.text = open && text != null ? text : "";
        this.inputType = open ? inputType : 0;
        if (!changed) return;
        // A device reports its keyboard after its animation; here before the next frame is drawn.
        float height = renderer.getHeight() * HEIGHT_SHARE;
        renderer.queueEvent(() -> EngineRenderer.nativeOnKeyboardChanged(open, height));
    }

    /** The surface changed size: an open keyboard covers its share of the new height. */
    public synchronized void surfaceResized() {
        if (!open) return;
        // Queued after the resize itself, so the height read is the new one.
        renderer.queueEvent(() -> EngineRenderer.nativeOnKeyboardChanged(true, renderer.getHeight() * HEIGHT_SHARE));
    }

    /** The field's text changed other than by typing: the edit box shows the new text. */
    synchronized void setText(String text) {
        if (open) this.text = text == null ? "" : text;
    }

    /**
     * Types the text at the end of the edit box, which hands the field its whole new text; false when the
     * keyboard is closed (the text goes nowhere).
     */
    public synchronized boolean type(String typed) {
        if (!open || typed == null) return false;
        text = text + typed;
        String whole = text;
        renderer.queueEvent(() -> EngineRenderer.nativeSetText(whole));
        return true;
    }

    /**
     * The keyboard's delete key: the edit box loses its last character and hands the field its whole new
     * text; false when the keyboard is closed.
     */
    public synchronized boolean deleteLast() {
        if (!open) return false;
        if (text.isEmpty()) return true;
        text = text.substring(0, text.offsetByCodePoints(text.length(), -1));
        String whole = text;
        renderer.queueEvent(() -> EngineRenderer.nativeSetText(whole));
        return true;
    }

    /** The keyboard's done key: the field takes it as the end of its input and lets the keyboard go. */
    public synchronized boolean done() {
        if (!open) return false;
        renderer.insertText("\n");
        return true;
    }

    public synchronized boolean isOpen() {
        return open;
    }

    public synchronized boolean isPassword() {
        return open && (inputType & INPUT_PASSWORD) != 0;
    }

    /** How many characters the edit box holds (its text itself is not handed out for printing). */
    public synchronized int length() {
        return text.codePointCount(0, text.length());
    }
}
