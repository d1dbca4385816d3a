// The clickable button with normal, pressed and disabled images, and the invisible draggable touch area.
#pragma once

#include <string>

#include "engine/geometry.h"
#include "widgets/touch_node.h"

namespace widgets {

// The slice numbers and mode that a nine-slice image's file name carries: name.a.b.c.d.stretch.ext or
// name.a.b.c.d.repeat.ext (case-insensitive, directories ignored).
struct SliceName {
    float a = 0, b = 0, c = 0, d = 0;
    bool stretch = true;
};
// True and the fields when the file name of path has that form; names of any length are read safely.
bool parseSliceName(const std::string& path, SliceName* out);

class Button : public TouchNode {
public:
    // A button with the images of these files (each may be null); null when no normal image results.
    static Button* itemFromFilePath(const char* normal, const char* selected, const char* disabled);
    // The image of a file: a nine-slice image for a name with slice numbers, else a plain sprite; null for a
    // null path or a file that does not load.
    static engine::Node* makeNode(const char* path);

    // A disabled button without images; hides TouchNode::create, so that a generic create makes a button.
    static Button* create() { return engine::createAutoreleased<Button>(); }
    Button() = default;  // for createAutoreleased
    bool init() override { return TouchNode::init(); }
    bool initFromFilePath(const char* normal, const char* selected, const char* disabled);

    virtual bool getIsSelected() const { return m_selected; }
    virtual bool getIsEnabled() const { return m_enabled; }
    virtual void setIsEnabled(bool enabled);
    virtual engine::Node* getNormalImage() const { return m_normal; }
    virtual void setNormalImage(engine::Node* image);
    virtual engine::Node* getSelectedImage() const { return m_selectedImage; }
    virtual void setSelectedImage(engine::Node* image);
    virtual engine::Node* getDisabledImage() const { return m_disabled; }
    virtual void setDisabledImage(engine::Node* image);
    virtual engine::Point getImagePosition() const { return m_imagePosition; }
    virtual void setImagePosition(const engine::Point& position);

    void selected();
    void unselected();
    void activate();

    void registerClickHandler(int handler);
    void unregisterClickHandler();
    void executeClickHandler();
    void registerActiveHandler(int handler);
    void unregisterActiveHandler();
    int getClickHandler() const { return m_click; }
    int getActiveHandler() const { return m_active; }
    void setIgnoreLock(bool ignore) { m_ignoreLock = ignore; }

    bool touchBegan(engine::Touch* touch) override;
    bool touchMoved(engine::Touch* touch) override;
    bool touchEnded(engine::Touch* touch) override;
    bool touchCancelled(engine::Touch* touch) override;

    void onContentSizeChanged() override;
    // Releases the click handler; the active handler stays.
    void onExit() override;

protected:
    ~Button() override;

private:
    void setImage(engine::Node*& field, engine::Node* image, bool visible);

    bool m_selected = false;
    bool m_enabled = false;
    bool m_ignoreLock = false;
    // Children of the button (the child list holds them), or null.
    engine::Node* m_normal = nullptr;
    engine::Node* m_selectedImage = nullptr;
    engine::Node* m_disabled = nullptr;
    engine::Point m_imagePosition{0, 0};
    int m_click = 0;
    int m_active = 0;
};

// Reports drags, or press and release, to script handlers; it does not move itself.
class Draggable : public TouchNode {
public:
    enum { kDragBegan = 0, kDragMoved = 1, kDragEnded = 2 };

    static Draggable* draggable();
    static Draggable* create() { return draggable(); }
    Draggable() = default;  // for createAutoreleased
    bool init() override { return TouchNode::init(); }

    void setIsEnabled(bool enabled) { m_enabled = enabled; }
    bool getIsEnabled() const { return m_enabled; }
    void setIgnoreLock(bool ignore) { m_ignoreLock = ignore; }
    bool isDragging() const { return m_dragging; }

    void registerDragHandler(int handler);
    void unregisterDragHandler();
    void registerTouchBeginHandler(int handler);
    void unregisterTouchBeginHandler();
    void registerTouchEndHandler(int handler);
    void unregisterTouchEndHandler();

    bool touchBegan(engine::Touch* touch) override;
    bool touchMoved(engine::Touch* touch) override;
    bool touchEnded(engine::Touch* touch) override;
    bool touchCancelled(engine::Touch* touch) override;

    // Releases all three handlers.
    void onExit() override;

protected:
    ~Draggable() override;

private:
    bool lockApplies() const;
    void releaseAll();
    engine::Point location(engine::Touch* touch) const;
    engine::Point delta(engine::Touch* touch) const;
    int isInside(const engine::Point& p) const;
    void callTagHandler(int handler);
    void callEnded(int handler);

    int m_drag = 0;
    int m_touchBegin = 0;
    int m_touchEnd = 0;
    bool m_dragging = false;
    bool m_enabled = false;
    bool m_ignoreLock = false;
};

}  // namespace widgets
