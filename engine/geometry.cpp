// Affine transform arithmetic.
#include "engine/geometry.h"

#include <algorithm>

namespace engine {

// Builds new transforms from old ones without changing the object they are called on. translate,
// rotate and scale put their step before the existing transform, while concat applies its argument
// after it. applyToRect maps all four corners, because a rotation can make any of them the
// outermost.
Rect AffineTransform::applyToRect(const Rect& r) const {
    const Point corners[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}),
                              apply({r.minX(), r.maxY()}), apply({r.maxX(), r.maxY()})};
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const Point& p : corners) {
        minX = std::min(minX, p.x); maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y); maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

AffineTransform AffineTransform::translate(float x, float y) const {
    // The offset passes through the existing axes: after scale(2, 2), translate(5, 0) adds 10 to
    // tx.
    return make(a, b, c, d, tx + a * x + c * y, ty + b * x + d * y);
}

AffineTransform AffineTransform::rotate(float radians) const {
    const float s = std::sin(radians), co = std::cos(radians);
    return make(a * co + c * s, b * co + d * s, c * co - a * s, d * co - b * s, tx, ty);
}

AffineTransform AffineTransform::scale(float sx, float sy) const {
    return make(a * sx, b * sx, c * sy, d * sy, tx, ty);
}

AffineTransform AffineTransform::concat(const AffineTransform& o) const {
    return make(a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
                tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty);
}

AffineTransform AffineTransform::invert() const {
    const float det = a * d - b * c;
    // A zero determinant, as after scale(0, 1), has no inverse; the transform then comes back
    // unchanged.
    if (det == 0) return *this;
    const float inv = 1.0f / det;
    // With a = d = 2 and tx = 10, det is 4 and the new tx is 0.25 * (0 - 20) = -5, so x = 10 maps
    // back to 0.
    return make(inv * d, -inv * b, -inv * c, inv * a, inv * (c * ty - d * tx), inv * (b * tx - a * ty));
}

}  // namespace engine
