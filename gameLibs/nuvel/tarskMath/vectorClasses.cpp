// Point2, Point3, DPoint3 and Point4: lengths, normalization, the
// arithmetic operators (DPoint3 has none) and the cross products.
#include "mathBinding.h"

#include <math/tarsMathConst.h>

#include <cmath>

namespace tarskmath
{
namespace
{
// In the class's own arithmetic: float, or double for DPoint3.
template <class T>
typename Desc<T>::Comp length_sq(const T &v)
{
  // The sum has the component type, so float vectors can overflow: a component of 1e30 squares to
  // infinity.
  typename Desc<T>::Comp sum = 0;
  for (auto c : comps(v))
    sum += c * c;
  return sum;
}

// std::sqrt picks its float or double overload from the sum, so DPoint3 keeps double precision
// throughout.
template <class T>
typename Desc<T>::Comp length(const T &v)
{
  return std::sqrt(length_sq(v));
}

// Works on a copy of the components and builds a new value, so the script operators can pass their
// own operand without changing it.
template <class T>
T scaled(const T &v, typename Desc<T>::Comp s)
{
  Comps<T> a = comps(v);
  for (auto &c : a)
    c *= s;
  return from_comps<T>(a);
}

// A vector not longer than the guard becomes zero (multiplied by 0, so no
// division by zero happens).
template <class T>
void normalize(T &v)
{
  using C = typename Desc<T>::Comp;
  // The length must be taken before v is overwritten, since the factor below depends on the old
  // components. For (3, 4) it is 5 and the factor 0.2. If the squares overflow to an infinite
  // length, the factor is 1 / infinity = 0 and finite components become zero.
  C l = length(v);
  v = scaled(v, l > C(vec_len_guard) ? C(1) / l : C(0));
}

// The second operand decides the result. One of the same class gives the dot product as a number,
// a number gives a scaled copy, and anything else is an error.
template <class T>
SQInteger mul(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  if (const T *other = as_value<T>(vm, 2))
  {
    // Multiplies matching components and adds them up; for Point4 this includes w, unlike its
    // cross product.
    Comps<T> a = comps(*self), b = comps(*other);
    float dot = 0;
    for (int i = 0; i < Desc<T>::n; i++)
      dot += a[i] * b[i];
    sq_pushfloat(vm, dot);
    return 1;
  }
  if (is_number(vm, 2))
    return push_copy(vm, scaled(*self, float(Sqglue::ReadFloatArg(vm, 2))));
  return raise_error(vm, "Invalid multiplier type");
}

// Right-handed: x cross y is z, so (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Swapping the operands
// flips the sign of the result.
Point3 cross(const Point3 &a, const Point3 &b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Point4 crosses its x, y, z; w is 0.
Point4 cross(const Point4 &a, const Point4 &b)
{
  Point3 c = cross(Point3{a.x, a.y, a.z}, Point3{b.x, b.y, b.z});
  return {c.x, c.y, c.z, 0};
}

// The right operand is looked at only once the left one has passed, so at most one failed check is
// reported; either failure returns -1 without computing anything.
template <class T>
SQInteger modulo(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  const T *other = self ? checked<T>(vm, 2) : nullptr;
  return other ? push_copy(vm, cross(*self, *other)) : -1;
}

// Holds what the four vector classes share. The builder is returned so that each bind function can
// go on adding members to the same class.
template <class T>
Sqglue::ClassBuilder<T> begin_vector(SQVM *vm)
{
  auto b = begin_class<T>(vm, &vector_constructor<T>);
  b.BindMethod("lengthSq", &length_sq<T>).BindMethod("length", &length<T>);
  return b;
}

template <class T>
void bind_arithmetic(Sqglue::ClassBuilder<T> &b)
{
  b.BindDeclared(&add<T>, "instance._add(other: instance): instance")
    .BindDeclared(&sub<T>, "instance._sub(other: instance): instance")
    .BindDeclared(&mul<T>, "instance._mul(other: instance|number): instance");
  // There is no cross overload for Point2, so this must be a compile-time branch: an ordinary if
  // would still instantiate modulo<Point2>, which does not compile.
  if constexpr (!std::is_same_v<T, Point2>)
    b.BindDeclared(&modulo<T>, "instance._modulo(other: instance): instance");
  b.BindDeclared(&unm<T>, "instance._unm(): instance");
}
} // namespace

// Makes the local cross available to other sources of the module, since the overloads themselves
// are hidden in the unnamed namespace.
Point3 cross_product(const Point3 &a, const Point3 &b) { return cross(a, b); }

// Takes its argument by value, so the in-place normalize changes a copy and the caller's vector
// stays as it was.
Point3 normalized(Point3 v)
{
  normalize(v);
  return v;
}

void bind_point2(SQVM *vm)
{
  auto b = begin_vector<Point2>(vm);
  // The bound function takes a reference and returns nothing, so a script call changes the
  // instance itself and yields null.
  b.BindMethod("normalize", &normalize<Point2>);
  bind_arithmetic(b);
  bind_equality_and_state(b);
}

void bind_point3(SQVM *vm)
{
  auto b = begin_vector<Point3>(vm);
  b.BindMethod("normalize", &normalize<Point3>);
  bind_arithmetic(b);
  bind_equality_and_state(b);
}

// Leaves out bind_arithmetic, so scripts find no _add or other operator on DPoint3, which the
// tests check.
void bind_dpoint3(SQVM *vm)
{
  auto b = begin_vector<DPoint3>(vm);
  b.BindMethod("normalize", &normalize<DPoint3>);
  bind_equality_and_state(b);
}

// Point4 gets no normalize, and a test relies on the name being absent from the class.
void bind_point4(SQVM *vm)
{
  auto b = begin_vector<Point4>(vm);
  bind_arithmetic(b);
  bind_equality_and_state(b);
}

} // namespace tarskmath
