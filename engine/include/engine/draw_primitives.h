// Untextured primitives (points, lines, rectangles, polygons, circles) in the current colour, width and point size.
#pragma once

#include <cstddef>

#include "engine/geometry.h"
#include "engine/types.h"

namespace engine {

// Colour of what follows, straight alpha; it is premultiplied for the engine's blending when drawn.
// Starts as opaque white.
void setDrawColor(const Color4F& color);
void setDrawColor(const Color4B& color);
const Color4F& getDrawColor();
// Widths in points (scaled by the director's content scale factor); both start at 1.
void setDrawLineWidth(float width);
float getDrawLineWidth();
void setDrawPointSize(float size);
float getDrawPointSize();

// Coordinates are in the current modelview space, as for a node's draw(). Each call is one gl::drawArrays,
// with texturing and the colour and texture-coordinate arrays off during the draw and on again after.
// Calls with too few points (or segments) draw nothing.
void drawPoint(const Point& point);
void drawPoints(const Point* points, size_t count);
void drawLine(const Point& from, const Point& to);
// Axis-aligned rectangle with opposite corners origin and destination.
void drawRect(const Point& origin, const Point& destination);
void drawSolidRect(const Point& origin, const Point& destination);
// Outline through the points; closed joins the last point back to the first.
void drawPoly(const Point* points, size_t count, bool closed);
// Filled as a triangle fan from the first point: right for convex polygons.
void drawSolidPoly(const Point* points, size_t count);
// segments (at least 3) straight pieces starting at angle (radians, counter-clockwise from +x); with
// lineToCenter a radius from the start point to the centre is drawn too.
void drawCircle(const Point& center, float radius, float angle, unsigned segments, bool lineToCenter);

}  // namespace engine
