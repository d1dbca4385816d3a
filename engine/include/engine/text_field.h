// TextField: a TTF label that edits its text through the system keyboard, with a placeholder and password input.
#pragma once

#include <cstddef>
#include <string>

#include "engine/ime_dispatcher.h"
#include "engine/label_ttf.h"

namespace engine {

class TextField;

// Asked before a text field changes; each answer of false refuses the change.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool onTextFieldAttachWithIME(TextField* sender) {
        (void)sender;
        return true;
    }
    virtual bool onTextFieldDetachWithIME(TextField* sender) {
        (void)sender;
        return true;
    }
    // text: what is about to be appended (valid UTF-8, without the newline that ends the input).
    virtual bool onTextFieldInsertText(TextField* sender, const std::string& text) {
        (void)sender;
        (void)text;
        return true;
    }
    // deleted: the character about to be removed.
    virtual bool onTextFieldDeleteBackward(TextField* sender, const std::string& deleted) {
        (void)sender;
        (void)deleted;
        return true;
    }
};

// The label shows the input text, or the placeholder in the placeholder colour while the input is empty.
// Input is kept as valid UTF-8 (invalid bytes become U+FFFD) and counted and deleted by code point.
// A newline typed on the keyboard ends the input: the text before it is inserted, the rest is dropped, and
// the field detaches from the keyboard. A field leaving the running scene detaches too, whatever its delegate says.
class TextField : public LabelTTF, public IMEDelegate {
public:
    // Input type bits. Password input shows kPasswordMask once per character.
    static constexpr int kInputFlagPassword = 1 << 0;
    static constexpr const char* kPasswordMask = "*";

    static TextField* create(const std::string& placeholder, const std::string& fontName, float fontSize);
    static TextField* create(const std::string& placeholder, const Size& dimensions, TextHAlignment alignment,
                             const std::string& fontName, float fontSize);

    bool init() override;
    bool init(const std::string& placeholder, const Size& dimensions, TextHAlignment alignment,
              const std::string& fontName, float fontSize);

    // The input text (not what the label shows).
    void setString(const std::string& text) override;
    const std::string& getString() const override { return m_inputText; }
    size_t getCharCount() const { return m_charCount; }

    void setPlaceHolder(const std::string& placeholder);
    const std::string& getPlaceHolder() const { return m_placeholder; }
    void setColorSpaceHolder(const Color3B& color);
    const Color3B& getColorSpaceHolder() const { return m_placeholderColor; }
    // The colour of the input text.
    void setColor(const Color3B& color) override;
    const Color3B& getColor() const override { return m_textColor; }
    bool isShowingPlaceHolder() const { return m_inputText.empty(); }

    void setInputType(int inputType);
    int getInputType() const { return m_inputType; }
    bool isSecureTextEntry() const { return (m_inputType & kInputFlagPassword) != 0; }

    // Not owned.
    void setDelegate(TextFieldDelegate* delegate) { m_delegate = delegate; }
    TextFieldDelegate* getDelegate() const { return m_delegate; }

    void onExit() override;

    TextField();

protected:
    ~TextField() override;

    bool canAttachWithIME() override;
    bool canDetachWithIME() override;
    void insertText(const char* text, size_t len) override;
    void deleteBackward() override;
    void setText(const std::string& text) override;
    std::string getContentText() override { return m_inputText; }
    int getContentInputType() override { return m_inputType; }

    // Shows the placeholder or the (masked) input text in its colour; subclasses that show the input their
    // own way override it.
    virtual void updateDisplay();
    // Shows this text in the input text's colour, or in the placeholder's colour.
    void showText(const std::string& shown, bool asPlaceholder);

    // Subclasses that show the input their own way keep these up to date themselves.
    std::string m_inputText;
    std::string m_placeholder;
    size_t m_charCount = 0;
    int m_inputType = 0;

private:
    Color3B m_placeholderColor{127, 127, 127};
    Color3B m_textColor;
    TextFieldDelegate* m_delegate = nullptr;
    bool m_leavingScene = false;
};

}  // namespace engine
