// Test fixture with a headless GL context of a given size, the director attached and its 2D projection set.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/ref.h"
#include "engine/types.h"

namespace engine {
namespace testing {

class GLTest : public ::testing::Test {
protected:
    // Frame of width × height pixels with a design of the same size (one point per pixel).
    void SetUpContext(int width, int height) {
        GLView* view = GLView::shared();
        ASSERT_TRUE(view->initContext(width, height));
        view->setFrameSize(static_cast<float>(width), static_cast<float>(height));
        view->create(static_cast<float>(width), static_cast<float>(height));
        Director* director = Director::getInstance();
        director->setOpenGLView(view);
        director->setGLDefaultValues();
        m_width = width;
        m_height = height;
    }

    void SetUp() override { SetUpContext(64, 64); }

    void TearDown() override { AutoreleasePool::shared().drain(); }

    // Pixel at (x, y) in GL coordinates (origin bottom-left).
    Color4B pixelAt(int x, int y) const {
        unsigned char rgba[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return Color4B(rgba[0], rgba[1], rgba[2], rgba[3]);
    }

    void clear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

    int m_width = 0;
    int m_height = 0;
};

}  // namespace testing
}  // namespace engine
