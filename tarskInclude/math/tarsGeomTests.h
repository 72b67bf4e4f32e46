#pragma once
// Intersection tests (boxes, triangles, spheres, swept segments), angle and
// arc comparisons, and yaw/pitch about a given up axis. Angles are radians
// except in the *_deg forms and the view-window limits.
#include <math/tarsMathTypes.h>

// Whether a screen point lies on the projection of a box: false for an empty
// box or a box whose centre is behind the viewer (w < 0).
bool point_in_projected_box(Point2 p, const Box3 &box, const Matrix44 &view_proj);
// Squared distance from the centre to the triangle strictly below r2.
bool triangle_sphere_test(Point3 t0, Point3 t1, Point3 t2, const Sphere3 &sphere);
bool triangle_sphere_test3(const Point3 tri[3], const Sphere3 &sphere);
// Segment a-b against the cylinder of radius r around origin + d s,
// 0 < s < len; u, v are a unit pair perpendicular to the unit axis d.
bool segment_cylinder_test(Point3 a, Point3 b, Point3 u, Point3 v, Point3 origin, Point3 d, float r, float len);
bool capsule_triangle_test(Point3 t0, Point3 t1, Point3 t2, Point3 axis_start, Point3 axis_end, float r);
bool capsule_segment_test(Point3 p, Point3 q, Point3 axis_start, Point3 axis_end, float r);

// Equal within 1e-5 absolute or one float epsilon relative.
bool float_equal_tol(float a, float b);
// Whether b is reached from a the short way counter-clockwise (a half turn
// counts as not before).
bool angle_not_before(float a, float b);
bool angle_not_before_deg(float a, float b);
// An arc (start, end) covers start < a < end when end > start, otherwise it
// wraps and covers a > start or a < end.
bool angle_in_arc(Point2 arc, float a);
bool angle_in_arc_deg(Point2 arc, float a);
// False for (tolerance-)identical arcs; else whether an end of either lies in
// the other.
bool arcs_overlap(Point2 a, Point2 b);
bool arcs_overlap_deg(Point2 a, Point2 b);

// (yaw, pitch) of a direction about a unit up axis, yaw measured from the
// unit forward reference.
Point2 dir_to_yaw_pitch_frame(Point3 dir, Point3 up, Point3 fwd);
// The inverse: forward turned by the yaw about up, then raised by the pitch.
Point3 yaw_pitch_frame_to_dir(Point2 yaw_pitch, Point3 up, Point3 fwd);
// The centre (yaw, pitch) moved just enough that dir lies inside the window
// [yaw - left, yaw + right] x [pitch - down, pitch + up]; limits in degrees.
Point2 clamp_view_window(Point2 centre, Point3 dir, Point3 up, Point3 fwd, Point2 yaw_limits_deg,
  Point2 pitch_limits_deg);
