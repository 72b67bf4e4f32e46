#pragma once
// CatmullRomSplineBuilder2D: a cardinal spline through a list of 2D points,
// open or closed, sampled by its own parameter ("raw") or by the fraction
// of its length ("monotonic", through a table of 16 chord lengths per
// segment).
#include <math/tarsMathTypes.h>

#include <string>
#include <vector>

struct CatmullRomSplineBuilder2D
{
  // The given points with the ends extended: an open curve doubles its
  // first and last point, a closed one puts the last point before the first
  // and the first two after the last. m points make m - 3 segments.
  std::vector<Point2> points;
  float tension = 0;
  bool closed = false;
  float totalLength = 0;
  // Cumulative length at parameter i / (16 (m - 3)), from 0 to the total.
  std::vector<float> lengths;

  // From flat x, y pairs (a trailing odd number ignored). False, with the
  // reason and the builder unchanged, for fewer than two points.
  bool build(const std::vector<float> &coords, bool is_closed, float new_tension, std::string &error);

  float getTotalSplineLength() const { return totalLength; }
  // The point at parameter t (wrapped into the curve: modulo 1 when closed,
  // clamped to [0, 1] when open).
  Point2 getRawPoint(float t) const;
  // The point at the fraction t of the length.
  Point2 getMonotonicPoint(float t) const;

private:
  // The curve at parameter u in [0, 1].
  Point2 pointAt(float u) const;
  float wrap(float t) const;
};
