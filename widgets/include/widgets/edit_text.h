// EditText: a one-field text input on the engine's text field. A tap opens the keyboard; the field shows a
// placeholder while empty and unattached, a blinking caret while attached, masks passwords one star per
// byte, keeps the keyboard's text and its own equal, reports keyboard and text events to a script handler,
// and has DialogHelper slide its dialog up while the keyboard shows.
#pragma once

#include <string>

#include "engine/geometry.h"
#include "engine/text_field.h"
#include "widgets/touch_node.h"

namespace engine {
class ColorLayer;
class Action;
}  // namespace engine

namespace widgets {

class EditText : public engine::TextField, public VeskTouchHandler {
public:
    // Events sent to the text handler as executeFunctionWithIntegerData(handler, event).
    enum TextEvent {
        kBeforeTextChange = 0,  // the keyboard's text is about to replace the field's
        kTextChanged = 1,       // it has
        kKeyboardAttached = 2,
        kKeyboardDetached = 3,
    };
    static constexpr float kCaretWidth = 2;

    // Autoreleased; null when the font cannot be used or the caret cannot be made. A null placeholder
    // leaves the placeholder empty.
    static EditText* textFieldWithPlaceHolder(const char* placeholder, const engine::Size& dimensions, int alignment,
                                              const char* fontName, float fontSize, bool withCaret);
    bool initWithPlaceHolder(const char* placeholder, const engine::Size& dimensions, int alignment,
                             const char* fontName, float fontSize, bool withCaret);

    // Releases the handler stored before; the handler is not subject to the dialog lock.
    void registerTextHandler(int handler);
    void unregisterTextHandler();
    int getTextHandler() const { return m_textHandler; }

    // A script's new text: ignored for null; the current text only moves the caret; another text is shown
    // and, when the field is attached, handed to the keyboard.
    void setString(const char* text);
    void setString(const std::string& text) override { setString(text.c_str()); }
    // Stores the text (empty for null) and shows it, masked one star per byte in password mode, without
    // telling the keyboard.
    void setRawString(const char* text);
    // Puts the caret after the shown text, as the alignment places it; `text` empty anchors it at its left.
    void updateCaret(const std::string& text);
    // The font height: the height of "A" in the field's font.
    void updateFontHeight();

    engine::ColorLayer* getCaret() const { return m_caret; }
    float getFontHeight() const { return m_fontHeight; }
    bool isPressed() const { return m_pressed; }
    const engine::Size& getFieldDimensions() const { return m_fieldDimensions; }

    // A press inside claims the touch (after the child handlers); its end attaches the keyboard.
    bool touchBegan(engine::Touch* touch) override;
    bool touchMoved(engine::Touch* touch) override;
    bool touchEnded(engine::Touch* touch) override;
    bool touchCancelled(engine::Touch* touch) override;

    // Detaches from the keyboard, then releases the text handler.
    void onExit() override;

    EditText();  // for createAutoreleased; use textFieldWithPlaceHolder

protected:
    ~EditText() override;

    // The keyboard's whole new text.
    void setText(const std::string& text) override;
    // A keyboard that sends pieces: turned into the whole new text.
    void insertText(const char* text, size_t len) override;
    void deleteBackward() override;
    void updateDisplay() override;
    void didAttachWithIME() override;
    void didDetachWithIME() override;

private:
    void sendEvent(TextEvent event);

    int m_textHandler = 0;
    int m_engineReplacedObserver = 0;  // while a handler is stored: the handler dies with its engine
    bool m_pressed = false;
    engine::Size m_fieldDimensions;
    engine::ColorLayer* m_caret = nullptr;  // a child of the field
    engine::Action* m_blink = nullptr;      // retained
    float m_fontHeight = 0;
};

}  // namespace widgets
