// TMatrix: the 4x3 affine transform (columns: the images of the x, y and z
// axes, then the translation), its products, inverse, orthonormalization
// and column access.
#include "mathBinding.h"

#include <math/tarsMathConst.h>

#include <nuvel/numConvert.h>

namespace tarskmath
{
namespace
{
Point3 column(const TMatrix &m, int c) { return {m.m[c][0], m.m[c][1], m.m[c][2]}; }

void set_column(TMatrix &m, int c, const Point3 &p)
{
  m.m[c][0] = p.x;
  m.m[c][1] = p.y;
  m.m[c][2] = p.z;
}

Point3 transform(const TMatrix &m, const Point3 &p)
{
  Point3 l = apply_linear(m, p);
  return {l.x + m.m[3][0], l.y + m.m[3][1], l.z + m.m[3][2]};
}

// a * b: b applied first. Without the translation (the % operator) the
// result's column 3 stays zero.
TMatrix compose(const TMatrix &a, const TMatrix &b, bool with_translation)
{
  TMatrix r;
  for (int c = 0; c < 3; c++)
    set_column(r, c, apply_linear(a, column(b, c)));
  if (with_translation)
    set_column(r, 3, transform(a, column(b, 3)));
  return r;
}

// Column 0 keeps its direction, column 1 stays in the plane of the old
// columns 0 and 1, the result is right-handed; each step reads the column
// the step before wrote. The translation is kept.
void orthonormalize(TMatrix &m)
{
  set_column(m, 2, normalized(cross_product(column(m, 0), column(m, 1))));
  set_column(m, 1, normalized(cross_product(column(m, 2), column(m, 0))));
  set_column(m, 0, normalized(cross_product(column(m, 1), column(m, 2))));
}

// No test for a zero determinant: a singular matrix gives non-finite
// elements, as a script using it would expect from the arithmetic.
TMatrix inverse(const TMatrix &m)
{
  const float *a = &m.m[0][0];
  float det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
              a[2] * (a[3] * a[7] - a[4] * a[6]);
  float s = 1.0f / det;
  TMatrix out;
  float *r = &out.m[0][0];
  r[0] = (a[4] * a[8] - a[5] * a[7]) * s;
  r[1] = (a[2] * a[7] - a[1] * a[8]) * s;
  r[2] = (a[1] * a[5] - a[2] * a[4]) * s;
  r[3] = (a[5] * a[6] - a[3] * a[8]) * s;
  r[4] = (a[0] * a[8] - a[2] * a[6]) * s;
  r[5] = (a[2] * a[3] - a[0] * a[5]) * s;
  r[6] = (a[3] * a[7] - a[4] * a[6]) * s;
  r[7] = (a[1] * a[6] - a[0] * a[7]) * s;
  r[8] = (a[0] * a[4] - a[1] * a[3]) * s;
  r[9] = -(r[0] * a[9] + r[3] * a[10] + r[6] * a[11]);
  r[10] = -(r[1] * a[9] + r[4] * a[10] + r[7] * a[11]);
  r[11] = -(r[2] * a[9] + r[5] * a[10] + r[8] * a[11]);
  return out;
}

SQInteger matrix_constructor(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k != 0 && k != 1)
    return raise_error(vm, "Invalid arguments count: %d provided, 0 or 1 expected", int(k));
  if (k == 0)
    return construct_this(vm, tmatrix_identity);
  const TMatrix *source = as_value<TMatrix>(vm, 2);
  return source ? construct_this(vm, TMatrix(*source)) : raise_error(vm, "Expected source matrix to copy from as argument");
}

SQInteger matrix_mul(SQVM *vm)
{
  const TMatrix *self = checked<TMatrix>(vm, 1);
  if (!self)
    return -1;
  if (const TMatrix *other = as_value<TMatrix>(vm, 2))
    return push_copy(vm, compose(*self, *other, true));
  if (const Point3 *p = as_value<Point3>(vm, 2))
    return push_copy(vm, transform(*self, *p));
  if (!is_number(vm, 2))
    return raise_error(vm, "Invalid multiplier type");
  float s = float(Sqglue::ReadFloatArg(vm, 2));
  return push_copy(vm, combine(*self, *self, [s](float x, float) { return x * s; }));
}

SQInteger modulo(SQVM *vm)
{
  const TMatrix *self = checked<TMatrix>(vm, 1);
  const TMatrix *other = self ? checked<TMatrix>(vm, 2) : nullptr;
  return other ? push_copy(vm, compose(*self, *other, false)) : -1;
}

// The column index at idx, or -1 when it is no number or out of 0..3.
int column_index(SQVM *vm, SQInteger idx)
{
  SQObjectType t = sq_gettype(vm, idx);
  SQInteger i = -1;
  if (t == OT_INTEGER)
    sq_getinteger(vm, idx, &i);
  else if (t == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, idx, &f);
    i = sq_float_to_int64(f);
  }
  return i >= 0 && i <= 3 ? int(i) : -1;
}

// A null error: under indexing the VM reports its missing-index error.
SQInteger raise_null(SQVM *vm)
{
  sq_pushnull(vm);
  return sq_throwobject(vm);
}

SQInteger get_column(SQVM *vm)
{
  const TMatrix *self = checked<TMatrix>(vm, 1);
  if (!self)
    return -1;
  int c = column_index(vm, 2);
  return c < 0 ? raise_null(vm) : push_copy(vm, column(*self, c));
}

// m[c] = Point3, or setcol(c, x, y, z).
SQInteger set_column_native(SQVM *vm)
{
  TMatrix *self = checked<TMatrix>(vm, 1);
  if (!self)
    return -1;
  int c = column_index(vm, 2);
  if (c < 0)
    return raise_null(vm);
  if (arg_count(vm) == 2)
  {
    const Point3 *p = checked<Point3>(vm, 3);
    if (!p)
      return -1;
    set_column(*self, c, *p);
    return 0;
  }
  // Three numbers after the index; anything short of that is refused
  // like a value that is no Point3.
  SQInteger top = sq_gettop(vm);
  for (SQInteger i = 3; i <= 5; i++)
    if (i > top || !is_number(vm, i))
    {
      Sqglue::RaiseArgTypeError(vm, i > top ? top : i, ClassType<Point3>::Name());
      return -1;
    }
  set_column(*self, c,
             {float(Sqglue::ReadFloatArg(vm, 3)), float(Sqglue::ReadFloatArg(vm, 4)),
              float(Sqglue::ReadFloatArg(vm, 5))});
  return 0;
}
} // namespace

// Column 0 * x + column 1 * y + column 2 * z.
Point3 apply_linear(const TMatrix &m, const Point3 &p)
{
  Point3 r;
  r.x = m.m[0][0] * p.x + m.m[1][0] * p.y + m.m[2][0] * p.z;
  r.y = m.m[0][1] * p.x + m.m[1][1] * p.y + m.m[2][1] * p.z;
  r.z = m.m[0][2] * p.x + m.m[1][2] * p.y + m.m[2][2] * p.z;
  return r;
}

void bind_tmatrix(SQVM *vm)
{
  auto b = begin_class<TMatrix>(vm, &matrix_constructor);
  b.BindMethod("orthonormalize", &orthonormalize)
    .BindDeclared(&matrix_mul, "instance._mul(other: instance|number): instance")
    .BindDeclared(&add<TMatrix>, "instance._add(other: instance): instance")
    .BindDeclared(&sub<TMatrix>, "instance._sub(other: instance): instance")
    .BindDeclared(&modulo, "instance._modulo(other: instance): instance")
    .BindDeclared(&set_column_native, "instance._set(col: int, arg: instance|number, ...): null")
    .BindDeclared(&set_column_native, "instance.setcol(col: int, arg: instance|number, ...): null")
    .BindDeclared(&unm<TMatrix>, "instance._unm(): instance")
    .BindFunctionMethod("inverse", &inverse)
    .BindDeclared(&get_column, "instance._get(idx: any): instance")
    .BindDeclared(&get_column, "instance.getcol(idx: any): instance");
  bind_equality_and_state(b);
}

} // namespace tarskmath
