// Untextured primitives: the shared draw state and the one place that switches texturing off and on again.
#include "engine/draw_primitives.h"

#include <cmath>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"

namespace engine {

namespace {

// Shapes become lists of points, which are flattened into x, y pairs and sent by drawVertices as
// one GL draw. Rectangles and circles are reduced to polygons first. Colour, line width and point
// size are shared by the whole file and stay in force until set again. drawVertices has to turn
// texturing and the two arrays back on, since the rest of the engine draws with the defaults set
// by the director.
Color4F g_color(1, 1, 1, 1);
float g_lineWidth = 1;
float g_pointSize = 1;

void drawVertices(GLenum mode, const std::vector<GLfloat>& xy) {
    const float scale = Director::getInstance()->getInternalContentScaleFactor();
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // With the colour array on, GL would take colours per vertex and ignore the constant colour
    // set below.
    glDisableClientState(GL_COLOR_ARRAY);
    // The engine blends (one, one minus source alpha): the colour goes in premultiplied.
    glColor4f(g_color.r * g_color.a, g_color.g * g_color.a, g_color.b * g_color.a, g_color.a);
    if (mode == GL_POINTS) {
        // GL wants pixels: a size of 1.5 points at a factor of 2 is drawn 3 pixels wide.
        glPointSize(g_pointSize * scale);
    } else {
        glLineWidth(g_lineWidth * scale);
    }
    // GL keeps only the address, so the vector has to stay alive and unchanged until the draw
    // call.
    glVertexPointer(2, GL_FLOAT, 0, xy.data());
    // Two floats make one vertex: four corners are 8 floats and a count of 4.
    gl::drawArrays(mode, 0, static_cast<GLsizei>(xy.size() / 2));
    // Code that draws with the colour array off expects the constant colour to be white.
    glColor4f(1, 1, 1, 1);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
}

std::vector<GLfloat> flatten(const Point* points, size_t count) {
    std::vector<GLfloat> xy;
    xy.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        xy.push_back(points[i].x);
        xy.push_back(points[i].y);
    }
    return xy;
}

}  // namespace

void setDrawColor(const Color4F& color) { g_color = color; }

void setDrawColor(const Color4B& color) {
    g_color = Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

// A reference to the live colour: copy it to restore it after a later setDrawColor.
const Color4F& getDrawColor() { return g_color; }

void setDrawLineWidth(float width) { g_lineWidth = width; }
float getDrawLineWidth() { return g_lineWidth; }
void setDrawPointSize(float size) { g_pointSize = size; }
float getDrawPointSize() { return g_pointSize; }

void drawPoint(const Point& point) { drawPoints(&point, 1); }

void drawPoints(const Point* points, size_t count) {
    if (!points || count == 0) return;
    drawVertices(GL_POINTS, flatten(points, count));
}

void drawLine(const Point& from, const Point& to) {
    const Point points[2] = {from, to};
    drawVertices(GL_LINES, flatten(points, 2));
}

void drawRect(const Point& origin, const Point& destination) {
    // The corners run round the edge, so the outline does not cross itself: (0,0) and (4,3) give
    // (0,0), (4,0), (4,3), (0,3).
    const Point corners[4] = {origin, Point(destination.x, origin.y), destination, Point(origin.x, destination.y)};
    drawPoly(corners, 4, true);
}

void drawSolidRect(const Point& origin, const Point& destination) {
    const Point corners[4] = {origin, Point(destination.x, origin.y), destination, Point(origin.x, destination.y)};
    drawSolidPoly(corners, 4);
}

void drawPoly(const Point* points, size_t count, bool closed) {
    if (!points || count < 2) return;
    drawVertices(closed ? GL_LINE_LOOP : GL_LINE_STRIP, flatten(points, count));
}

void drawSolidPoly(const Point* points, size_t count) {
    if (!points || count < 3) return;
    drawVertices(GL_TRIANGLE_FAN, flatten(points, count));
}

void drawCircle(const Point& center, float radius, float angle, unsigned segments, bool lineToCenter) {
    if (segments < 3) return;
    std::vector<Point> points;
    // Room for the rim plus the two extra points of the lineToCenter case.
    points.reserve(segments + 2);
    // With 4 segments the step is a quarter turn, so radius 1 at angle 0 gives (1,0), (0,1),
    // (-1,0), (0,-1).
    const float step = 2.0f * static_cast<float>(M_PI) / static_cast<float>(segments);
    for (unsigned i = 0; i < segments; ++i) {
        const float a = angle + step * static_cast<float>(i);
        points.emplace_back(center.x + radius * std::cos(a), center.y + radius * std::sin(a));
    }
    if (lineToCenter) {
        // Round the loop back to the start, then in to the centre.
        points.push_back(points.front());
        points.push_back(center);
        drawPoly(points.data(), points.size(), false);
        return;
    }
    // The closed loop draws the last piece, so the start point is not repeated here.
    drawPoly(points.data(), points.size(), true);
}

}  // namespace engine
