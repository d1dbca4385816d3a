// The benchmarks' GL stage: a headless size x size context with the director drawing into it, one point a pixel.
#pragma once

#include "engine/director.h"
#include "engine/gl_view.h"

namespace bench {

// False when no GL context can be made.
inline bool startDirector(int size) {
    engine::GLView* view = engine::GLView::shared();
    if (!view->initContext(size, size)) return false;
    view->setFrameSize(static_cast<float>(size), static_cast<float>(size));
    view->create(static_cast<float>(size), static_cast<float>(size));
    engine::Director* director = engine::Director::getInstance();
    director->setOpenGLView(view);
    director->setGLDefaultValues();
    return true;
}

}  // namespace bench
