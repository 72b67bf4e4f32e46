// The spline's curve, its length table and the two lookups.
#include "splineBuilder.h"

#include <cmath>
#include <cstddef>

namespace
{
// Runs from p1 at t = 0 to p2 at t = 1, where the other weights vanish, so neighbouring segments
// meet exactly at the given points. p0 and p3 only shape the end tangents, a * (p2 - p0) and a *
// (p3 - p1).
Point2 lerp_hermite(const Point2 &p0, const Point2 &p1, const Point2 &p2, const Point2 &p3, float t, float a)
{
  const float t2 = t * t, t3 = t2 * t;
  const float h00 = 2 * t3 - 3 * t2 + 1, h01 = -2 * t3 + 3 * t2, h10 = t3 - 2 * t2 + t, h11 = t3 - t2;
  return {h00 * p1.x + h01 * p2.x + a * (h10 * (p2.x - p0.x) + h11 * (p3.x - p1.x)),
          h00 * p1.y + h01 * p2.y + a * (h10 * (p2.y - p0.y) + h11 * (p3.y - p1.y))};
}

float distance(const Point2 &a, const Point2 &b) { return std::hypot(b.x - a.x, b.y - a.y); }
} // namespace

bool CatmullRomSplineBuilder2D::build(const std::vector<float> &coords, bool is_closed, float new_tension,
                                      std::string &error)
{
  const size_t n = coords.size() / 2;
  if (n == 0)
  {
    error = "Failed to parse points";
    return false;
  }
  if (n == 1)
  {
    error = "At least 2 points are required";
    return false;
  }
  std::vector<Point2> given(n);
  for (size_t i = 0; i < n; i++)
    given[i] = {coords[2 * i], coords[2 * i + 1]};

  std::vector<Point2> extended;
  extended.reserve(n + 3);
  extended.push_back(is_closed ? given[n - 1] : given[0]);
  extended.insert(extended.end(), given.begin(), given.end());
  if (is_closed)
  {
    extended.push_back(given[0]);
    extended.push_back(given[1]);
  }
  else
    extended.push_back(given[n - 1]);

  // Stored only after the count checks, so a refused build changes nothing, and before the
  // sampling, because pointAt reads points and tension.
  tension = new_tension;
  closed = is_closed;
  points = std::move(extended);

  // Three given points make two segments when open (32 samples) and three when closed (48). With
  // at least two points the count is never zero, so the step is finite.
  const size_t samples = 16 * (points.size() - 3);
  std::vector<float> table(samples + 1);
  const float step = 1.0f / float(samples);
  Point2 prev = pointAt(0);
  for (size_t i = 1; i <= samples; i++)
  {
    Point2 p = pointAt(float(i) * step);
    table[i] = table[i - 1] + distance(prev, p);
    prev = p;
  }
  lengths = std::move(table);
  totalLength = lengths.back();
  return true;
}

Point2 CatmullRomSplineBuilder2D::pointAt(float u) const
{
  const size_t m = points.size();
  if (m == 0)
    return {0, 0};
  if (m < 4)
    return points[0];
  // NaN and values outside [0, 1] (only a caller outside the lookups gives
  // them) stay on the curve.
  if (!(u >= 0))
    u = 0;
  if (u > 1)
    u = 1;
  const size_t segments = m - 3;
  const float s = float(segments) * u;
  const float k = std::floor(s);
  // These defaults serve u = 1, where k equals segments and would index one past the last segment.
  // With two segments, u = 0.75 gives s = 1.5: segment 1 at t = 0.5.
  size_t seg = segments - 1;
  float t = 1;
  if (k < float(segments))
  {
    seg = size_t(k);
    t = s - k;
  }
  // Tension 0 gives the factor 0.5, the Catmull-Rom curve; tension 1 gives 0, which drops the
  // tangents and leaves straight segments.
  return lerp_hermite(points[seg], points[seg + 1], points[seg + 2], points[seg + 3], t, 0.5f - 0.5f * tension);
}

float CatmullRomSplineBuilder2D::wrap(float t) const
{
  // Both 1.25 and -0.75 become 0.25.
  if (closed)
    return t - std::floor(t);
  // NaN fails the comparison and fmax then returns 0.
  return t - 1 >= 0 ? 1.0f : std::fmax(t, 0.0f);
}

Point2 CatmullRomSplineBuilder2D::getRawPoint(float t) const { return pointAt(wrap(t)); }

Point2 CatmullRomSplineBuilder2D::getMonotonicPoint(float t) const
{
  const float u = wrap(t);
  // Without a table, or with all points coinciding, there is no length to divide, so the parameter
  // is used directly.
  if (lengths.empty() || totalLength == 0)
    return pointAt(u);
  const float target = totalLength * u;
  // The first entry not below the target.
  const std::ptrdiff_t n = std::ptrdiff_t(lengths.size());
  std::ptrdiff_t lo = 0, hi = n - 1;
  // Works because the lengths never decrease: each adds a distance to the one before.
  while (lo <= hi)
  {
    std::ptrdiff_t mid = (lo + hi) / 2;
    if (target > lengths[size_t(mid)])
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  const std::ptrdiff_t e = lo < n - 1 ? lo : n - 1;
  if (e == 0)
    return pointAt(0);
  // Linear in the distance within one table interval.
  const float r = 1.0f / float(n - 1);
  const float below = lengths[size_t(e - 1)], above = lengths[size_t(e)];
  // Lengths 2 and 4 around a target of 3 give f = 0.5, halfway between the two parameters.
  const float f = above > below ? (target - below) / (above - below) : 0.0f;
  return pointAt(r * float(e - 1) + (r * float(e) - r * float(e - 1)) * f);
}
