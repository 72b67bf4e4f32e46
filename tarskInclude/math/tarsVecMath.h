#pragma once
// The engine's vector math: rotations, Euler angles and 4x4 matrices.
//
// Conventions every math user relies on:
// - Quat is (x, y, z, w), scalar last, Hamilton product; v is rotated as
//   q v q^-1.
// - Euler angles are (heading, attitude, bank): heading turns about Y (up),
//   attitude about Z, bank about X, composed R = R_Y(heading) R_Z(attitude)
//   R_X(bank). +X is the reference direction (heading 0, attitude 0). Where
//   the three come as one Point3: x heading, y attitude, z bank.
// - TMatrix columns are the X, Y, Z axes and the position; Matrix44 takes
//   row vectors from the left.
// Angles are radians.
#include <math/tarsMathConst.h>

// Sine and cosine by the engine's polynomial kernel (the one every
// quaternion builder uses); fast_sincos(0) is exactly (0, 1).
void fast_sincos(float angle, float &sine, float &cosine);
// Four lanes at once.
void fast_sincos4(const float angle[4], float sine[4], float cosine[4]);
// Sine and cosine of angle / 2 for four lanes (the quaternion builders' form).
void fast_sincos_half4(const float angle[4], float sine[4], float cosine[4]);

// Arc tangent of y / x in the quadrant of (y, x) by a polynomial; the
// |x| < 4e-19 cases give +-pi/2 by the sign of y, and 0 (pi for negative x)
// for y = 0.
float fast_atan2(float y, float x);
void fast_atan2_4(const float y[4], const float x[4], float out[4]);

void quat_rot_x(Quat &q, float angle);
void quat_rot_y(Quat &q, float angle);
void quat_rot_z(Quat &q, float angle);
// q_Z(a) * q_X(b).
void quat_rot_zx(Quat &q, float a, float b);
// Half-angle terms from the platform sine/cosine; an axis not longer than
// 4e-19 gives a zero vector part.
Quat quat_from_axis_angle(Point3 axis, float angle);
// Half-angle terms from the fast kernel; the axis must be unit length.
Quat quat_from_unit_axis_angle_fast(Point3 unit_axis, float angle);
// R(q) with the diagonal 1 - 2(b^2 + c^2), columns in TMatrix order; the
// quaternion is not normalised first.
Matrix33 quat_to_matrix33(const Quat &q);
// True when the rotation is too small for an axis (the axis is then (1, 0, 0)).
bool quat_to_axis_angle(const Quat &q, Point3 &axis, float &angle);

// Euler angles to the quaternion q_Y(heading) q_Z(attitude) q_X(bank), half
// angles from the fast kernel.
Quat euler_to_quat(float heading, float attitude, float bank);
// The quaternion is not normalised first.
void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank);
// The same angles through the polynomial arc tangent.
void quat_to_euler_fast(const Quat &q, float &heading, float &attitude, float &bank);
// The axes are normalised first, so scaling does not change the angles.
void matrix_to_euler(const TMatrix &tm, float &heading, float &attitude, float &bank);
// Unsigned turn in [0, pi] about axis 1 (X), 2 (Y) or 3 (Z); any other
// axis gives 0.
float matrix_axis_angle(const TMatrix &tm, int axis);

// Angle in [0, pi] between two vectors.
float angle_between(Point3 a, Point3 b);
// (yaw, pitch) of a direction; straight up or down gives (0, pi).
Point2 dir_to_yaw_pitch(Point3 dir);
// (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
Point3 angles_to_dir(Point2 yaw_pitch);
// The quaternion turning +X toward dir with the Z axis kept horizontal;
// the zero vector gives the identity.
Quat dir_to_quat(Point3 dir);
// The rotation of the frame X = forward (unit), Z = normalise(forward x
// toward), Y = Z x X.
Quat frame_to_quat(Point3 forward, Point3 toward);

// Determinant in float64 by cofactors along row 0.
double det44(const Matrix44 &m);
bool is_invertible44(const Matrix44 &m);
// False, outputs untouched, for a near-singular matrix (|det| < 1e-15).
bool inverse44(const Matrix44 &m, Matrix44 &out, float &det);
bool inverse44d(const Matrix44D &m, Matrix44D &out, double &det);
void inverse44_or_identity(Matrix44 &out, const Matrix44 &m);
// Reflection through the plane a x + b y + c z + d = 0 with unit normal (a, b, c).
void reflection44(Matrix44 &out, Point4 plane);
