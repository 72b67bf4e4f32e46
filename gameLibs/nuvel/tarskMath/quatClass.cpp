// Quat: the rotation quaternion (x, y, z, w; Hamilton product), its
// best-fit construction from a matrix, products with quaternions and
// points, negation and normalization.
#include "mathBinding.h"

#include <cfloat>
#include <cmath>

namespace tarskmath
{
namespace
{
// The quaternion whose rotation matrix best matches the off-diagonal terms
// of the 3x3 part; scaled, skewed and mirrored matrices are taken as they
// come (a mirror is undone on the z axis first, the scale is kept).
Quat quat_from_matrix(const TMatrix &tm)
{
  float a[3][3]; // a[r][c]: row r of column c
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++)
      a[r][c] = tm.m[c][r];
  float det = a[0][0] * (a[1][1] * a[2][2] - a[2][1] * a[1][2]) - a[0][1] * (a[1][0] * a[2][2] - a[2][0] * a[1][2]) +
              a[0][2] * (a[1][0] * a[2][1] - a[2][0] * a[1][1]);
  if (det < 0)
    for (int r = 0; r < 3; r++)
      a[r][2] = -a[r][2];
  auto magnitude = [](float v) { return v > 0 ? 0.5f * std::sqrt(v) : 0.0f; };
  const float mx = magnitude(1 + a[0][0] - a[1][1] - a[2][2]);
  const float my = magnitude(1 - a[0][0] + a[1][1] - a[2][2]);
  const float mz = magnitude(1 - a[0][0] - a[1][1] + a[2][2]);
  const float mw = magnitude(1 + a[0][0] + a[1][1] + a[2][2]);
  auto sq = [](float v) { return v * v; };
  Quat best{mx, my, mz, mw};
  float best_error = FLT_MAX;
  // The sign of x is the outermost choice, the sign of w the innermost;
  // the positive sign first; on equal errors the earlier candidate stays.
  for (int i = 0; i < 16; i++)
  {
    const float x = i & 8 ? -mx : mx, y = i & 4 ? -my : my, z = i & 2 ? -mz : mz, w = i & 1 ? -mw : mw;
    const float error = sq(2 * (x * y - w * z) - a[0][1]) + sq(2 * (x * z + w * y) - a[0][2]) +
                        sq(2 * (x * y + w * z) - a[1][0]) + sq(2 * (y * z - w * x) - a[1][2]) +
                        sq(2 * (x * z - w * y) - a[2][0]) + sq(2 * (y * z + w * x) - a[2][1]);
    if (error < best_error)
    {
      best_error = error;
      best = {x, y, z, w};
    }
  }
  return best;
}

SQInteger quat_constructor(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k == 0)
    return construct_this(vm, Quat{0, 0, 0, 1});
  if (k == 1)
  {
    if (const TMatrix *m = as_value<TMatrix>(vm, 2))
      return construct_this(vm, quat_from_matrix(*m));
    if (const Quat *q = as_value<Quat>(vm, 2))
      return construct_this(vm, Quat(*q));
    return raise_error(vm, "Expected source TMatrix or Quat as argument");
  }
  if (k != 4)
    return raise_error(vm, "Invalid arguments count: %d provided, 0, 1 or 4 expected", int(k));
  Comps<Quat> c;
  for (int i = 0; i < 4; i++)
  {
    if (!is_number(vm, 2 + i))
      return raise_error(vm, "All components must be numbers");
    c[i] = read_component<float>(vm, 2 + i);
  }
  return construct_this(vm, from_comps<Quat>(c));
}

Quat hamilton(const Quat &a, const Quat &b)
{
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

SQInteger quat_mul(SQVM *vm)
{
  const Quat *self = checked<Quat>(vm, 1);
  if (!self)
    return -1;
  if (const Quat *other = as_value<Quat>(vm, 2))
    return push_copy(vm, hamilton(*self, *other));
  // Not normalized first: a unit quaternion rotates, others also scale.
  if (const Point3 *p = as_value<Point3>(vm, 2))
    return push_copy(vm, apply_linear(quat_scaled_rotation(*self), *p));
  return raise_error(vm, "Invalid multiplier type");
}

// A new quaternion; the instance keeps its value.
Quat quat_normalized(const Quat &q)
{
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len == 0)
    return {0, 0, 0, 0};
  float r = 1.0f / len;
  return {q.x * r, q.y * r, q.z * r, q.w * r};
}
} // namespace

void bind_quat(SQVM *vm)
{
  auto b = begin_class<Quat>(vm, &quat_constructor);
  b.BindDeclared(&quat_mul, "instance._mul(other: instance): instance")
    .BindDeclared(&unm<Quat>, "instance._unm(): instance")
    .BindMethod("normalize", &quat_normalized);
  bind_equality_and_state(b);
}

} // namespace tarskmath
