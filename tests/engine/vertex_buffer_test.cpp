// VertexBuffer: a name made on first use, uploads drawn from, and a lost context: the old name is neither
// used nor deleted in the new one, the contents must be uploaded again, and drawing from it works again.
#include <gtest/gtest.h>

#include <vector>

#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/types.h"
#include "engine/vertex_buffer.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;

class VertexBufferTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    }

    // Two red triangles covering the square (8, 8)-(24, 24), as coloured vertices without texture.
    static std::vector<V2F_C4B_T2F> square() {
        const Color4B red(255, 0, 0, 255);
        const float corners[6][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 8}, {24, 24}, {8, 24}};
        std::vector<V2F_C4B_T2F> vertices(6);
        for (int i = 0; i < 6; ++i) {
            vertices[static_cast<size_t>(i)].vertices = {corners[i][0], corners[i][1]};
            vertices[static_cast<size_t>(i)].colors = red;
        }
        return vertices;
    }

    // Draws six vertices from the bound buffer and reads the square's middle and a pixel outside it.
    std::pair<Color4B, Color4B> drawFrom(VertexBuffer& buffer) {
        clear();
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        buffer.bind();
        constexpr GLsizei stride = sizeof(V2F_C4B_T2F);
        glVertexPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(V2F_C4B_T2F, vertices)));
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, reinterpret_cast<const void*>(offsetof(V2F_C4B_T2F, colors)));
        gl::drawArrays(GL_TRIANGLES, 0, 6);
        VertexBuffer::unbind();
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnable(GL_TEXTURE_2D);
        return {pixelAt(16, 16), pixelAt(40, 40)};
    }

    static GLint sizeOf(GLuint name) {
        GLint size = -1;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size;
    }
};

TEST_F(VertexBufferTest, UploadsAreDrawnFrom) {
    VertexBuffer buffer;
    EXPECT_EQ(buffer.currentName(), 0u);
    EXPECT_TRUE(buffer.needsUpload());
    const GLuint name = buffer.name();
    ASSERT_NE(name, 0u);
    EXPECT_EQ(buffer.name(), name);
    EXPECT_TRUE(buffer.needsUpload());
    const std::vector<V2F_C4B_T2F> vertices = square();
    buffer.upload(vertices.data(), vertices.size() * sizeof(V2F_C4B_T2F));
    EXPECT_FALSE(buffer.needsUpload());
    EXPECT_TRUE(glIsBuffer(name));
    EXPECT_EQ(buffer.uploadedBytes(), 6 * sizeof(V2F_C4B_T2F));
    EXPECT_EQ(sizeOf(name), static_cast<GLint>(6 * sizeof(V2F_C4B_T2F)));
    const auto drawn = drawFrom(buffer);
    EXPECT_EQ(drawn.first, testing::kRed);
    EXPECT_EQ(drawn.second, kBackground);
    // Left unbound: client arrays work as before.
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    buffer.reset();
    EXPECT_FALSE(glIsBuffer(name));
    EXPECT_EQ(buffer.currentName(), 0u);
}

TEST_F(VertexBufferTest, ALostContextNeedsANewNameAndAnotherUpload) {
    const std::vector<V2F_C4B_T2F> vertices = square();
    VertexBuffer kept, dropped;
    kept.upload(vertices.data(), vertices.size() * sizeof(V2F_C4B_T2F));
    dropped.upload(vertices.data(), vertices.size() * sizeof(V2F_C4B_T2F));
    const GLuint oldName = kept.currentName();
    ASSERT_NE(oldName, 0u);

    GLView::shared()->destroyContext();
    SetUpContext(64, 64);
    glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    EXPECT_EQ(kept.currentName(), 0u);
    EXPECT_TRUE(kept.needsUpload());
    EXPECT_EQ(kept.uploadedBytes(), 0u);
    // The new context hands the old numbers out again, to objects that are not ours.
    GLuint decoys[2] = {0, 0};
    glGenBuffers(2, decoys);
    const char bytes[3] = {1, 2, 3};
    for (GLuint decoy : decoys) {
        glBindBuffer(GL_ARRAY_BUFFER, decoy);
        glBufferData(GL_ARRAY_BUFFER, sizeof bytes, bytes, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Dropping a buffer of the lost context deletes nothing of the new one.
    dropped.reset();
    kept.upload(vertices.data(), vertices.size() * sizeof(V2F_C4B_T2F));
    EXPECT_NE(kept.currentName(), 0u);
    for (GLuint decoy : decoys) {
        EXPECT_NE(kept.currentName(), decoy);
        EXPECT_EQ(sizeOf(decoy), 3);
    }
    EXPECT_FALSE(kept.needsUpload());
    EXPECT_EQ(drawFrom(kept).first, testing::kRed);
    glDeleteBuffers(2, decoys);
}

}  // namespace
}  // namespace engine
