// Value types of 2D geometry: points, sizes, rectangles and affine transforms.
#pragma once

#include <cmath>

namespace engine {

struct Point {
    float x = 0, y = 0;
    Point() = default;
    Point(float x_, float y_) : x(x_), y(y_) {}
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    Point operator*(float s) const { return {x * s, y * s}; }
    // Exact float comparison, with no tolerance: points that differ only by rounding are unequal,
    // and one with a NaN coordinate is unequal even to itself.
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Size {
    float width = 0, height = 0;
    Size() = default;
    Size(float w, float h) : width(w), height(h) {}
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

// The origin is the corner with the smallest x and y only while the size is not negative. Nothing
// here normalises a negative size, which puts the maximum below the minimum, so containsPoint is
// then false for every point.
struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    float minX() const { return origin.x; }
    float maxX() const { return origin.x + size.width; }
    float minY() const { return origin.y; }
    float maxY() const { return origin.y + size.height; }
    float midX() const { return origin.x + size.width * 0.5f; }
    float midY() const { return origin.y + size.height * 0.5f; }
    // All four edges count as inside, so a point on the border shared by two adjacent rectangles
    // is in both, and a rectangle of zero size still contains its origin.
    bool containsPoint(const Point& p) const {
        return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY();
    }
    // Separated on either axis means no overlap; touching edges do intersect: x ranges 0 to 10 and
    // 10 to 15 pass, since 10 < 10 is false.
    bool intersects(const Rect& o) const {
        return !(maxX() < o.minX() || o.maxX() < minX() || maxY() < o.minY() || o.maxY() < minY());
    }
    bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
};

// 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    // The defaults are the identity, which identity() relies on.
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform make(float a, float b, float c, float d, float tx, float ty) {
        AffineTransform t;
        t.a = a; t.b = b; t.c = c; t.d = d; t.tx = tx; t.ty = ty;
        return t;
    }
    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Leaves out tx and ty, as a size has no position. Components can turn negative: a quarter
    // turn (a 0, b 1, c -1, d 0) makes 10 x 20 into -20 x 10.
    Size applyToSize(const Size& s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed rectangle.
    Rect applyToRect(const Rect& r) const;
    // Like the other const operations here, this returns a new transform and leaves the current
    // one unchanged, so the result must be used.
    AffineTransform translate(float x, float y) const;
    AffineTransform rotate(float radians) const;
    AffineTransform scale(float sx, float sy) const;
    // this followed by other: other(this(p)).
    AffineTransform concat(const AffineTransform& other) const;
    AffineTransform invert() const;
    bool operator==(const AffineTransform& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
};

inline float degreesToRadians(float degrees) { return degrees * 0.01745329252f; }
inline float radiansToDegrees(float radians) { return radians * 57.29577951f; }

}  // namespace engine
