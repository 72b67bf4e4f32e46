#pragma once
// What the classes of "tarsk.math" share: the description of each value
// type (script name, components, native fields, text form), reaching the
// value inside an instance, the natives every value class carries (isEqual,
// the state protocol, the text form, the component-wise operators) and the
// registration steps.
//
// Every value lives in its instance's inline area (the VM zero-fills it at
// creation), so a checked instance always has its value in place and a
// result costs one instance and nothing on the native heap.
#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueTable.h>
#include <math/tarsMathTypes.h>
#include <nuvel/class.h>

#include <array>
#include <bit>
#include <functional>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tarskmath
{
using Sqglue::ClassType;

// Raises the formatted text (cut at 127 characters); answers -1.
SQInteger raise_error(SQVM *vm, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The number of arguments without `this`.
inline SQInteger arg_count(SQVM *vm) { return sq_gettop(vm) - 1; }

inline bool is_number(SQVM *vm, SQInteger idx)
{
  SQObjectType t = sq_gettype(vm, idx);
  return t == OT_INTEGER || t == OT_FLOAT;
}

// Per value type: Comp and n (the components as an array of n Comp, in
// storage order), the native fields (names and VM field type; none for
// TMatrix and E3DCOLOR), the text form (null: the binding's class name and
// address) and the constructor's type mask.
template <class T>
struct Desc
{
  static constexpr bool described = false;
};

template <class T, class C, int N>
struct VectorDesc
{
  static constexpr bool described = true;
  using Comp = C;
  static constexpr int n = N;
  static_assert(sizeof(T) == sizeof(C) * N);
  static constexpr SQInteger fieldType = std::is_same_v<C, float>    ? SQ_NF_FLOAT32
                                         : std::is_same_v<C, double> ? SQ_NF_FLOAT64
                                                                     : SQ_NF_INT32;
};

#define TARSK_MATH_DESC(Type, C, N, Mask, Format, ...)                                                                 \
  template <>                                                                                                          \
  struct Desc<Type> : VectorDesc<Type, C, N>                                                                           \
  {                                                                                                                    \
    static constexpr const char *name = #Type;                                                                         \
    static constexpr const char *ctorMask = Mask;                                                                      \
    static constexpr const char *format = Format;                                                                      \
    static constexpr auto fields = std::to_array<const char *>({__VA_ARGS__});                                       \
  }

TARSK_MATH_DESC(Point2, float, 2, ".x|nn", "Point2(%g, %g)", "x", "y");
TARSK_MATH_DESC(Point3, float, 3, ".x|nnn", "Point3(%g, %g, %g)", "x", "y", "z");
TARSK_MATH_DESC(DPoint3, double, 3, ".x|nnn", "DPoint3(%lg, %lg, %lg)", "x", "y", "z");
TARSK_MATH_DESC(Point4, float, 4, ".x|nnnn", "Point4(%g, %g, %g, %g)", "x", "y", "z", "w");
TARSK_MATH_DESC(Quat, float, 4, ".x|nnnn", "Quat(%g, %g, %g, %g)", "x", "y", "z", "w");
TARSK_MATH_DESC(IPoint2, int32_t, 2, ".x|nn", "IPoint2(%d, %d)", "x", "y");
TARSK_MATH_DESC(IPoint3, int32_t, 3, ".x|nnn", "IPoint3(%d, %d, %d)", "x", "y", "z");
TARSK_MATH_DESC(IPoint4, int32_t, 4, ".x|nnnn", "IPoint4(%d, %d, %d, %d)", "x", "y", "z", "w");
TARSK_MATH_DESC(Color3, float, 3, ".x|nnnn", "Color3(%g, %g, %g)", "r", "g", "b");
TARSK_MATH_DESC(Color4, float, 4, ".x|nnnn", "Color4(%g, %g, %g, %g)", "r", "g", "b", "a");
#undef TARSK_MATH_DESC

template <>
struct Desc<TMatrix> : VectorDesc<TMatrix, float, 12>
{
  static constexpr const char *name = "TMatrix";
  static constexpr const char *ctorMask = ".x";
  // The axes with nine significant digits, the position as plain %g.
  static constexpr const char *format =
    "TMatrix([%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%g, %g, %g])";
  static constexpr std::array<const char *, 0> fields{};
};

template <>
struct Desc<E3DCOLOR> : VectorDesc<E3DCOLOR, uint32_t, 1>
{
  static constexpr const char *name = "E3DCOLOR";
  static constexpr const char *ctorMask = ".x|nnnn";
  static constexpr const char *format = nullptr;
  static constexpr std::array<const char *, 0> fields{};
};

// The sizes the module's table gives; the layouts are the engine's.
static_assert(sizeof(Point2) == 8 && sizeof(Point3) == 12 && sizeof(DPoint3) == 24 && sizeof(Point4) == 16);
static_assert(sizeof(TMatrix) == 48 && sizeof(Quat) == 16 && sizeof(E3DCOLOR) == 4);
static_assert(sizeof(IPoint2) == 8 && sizeof(IPoint3) == 12 && sizeof(IPoint4) == 16);
static_assert(sizeof(Color3) == 12 && sizeof(Color4) == 16);

template <class T>
using Comps = std::array<typename Desc<T>::Comp, Desc<T>::n>;

template <class T>
Comps<T> comps(const T &v)
{
  Comps<T> a;
  std::memcpy(a.data(), &v, sizeof v);
  return a;
}

template <class T>
T from_comps(const Comps<T> &a)
{
  T v;
  std::memcpy(static_cast<void *>(&v), a.data(), sizeof v);
  return v;
}

// Component-wise results; integer components wrap (computed unsigned, so
// no signed overflow).
template <class C, class Op>
C wrapping(C a, C b, Op op)
{
  if constexpr (std::is_integral_v<C>)
  {
    using U = std::make_unsigned_t<C>;
    return C(op(U(a), U(b)));
  }
  else
    return op(a, b);
}

template <class T, class Op>
T combine(const T &a, const T &b, Op op)
{
  Comps<T> x = comps(a), y = comps(b);
  for (int i = 0; i < Desc<T>::n; i++)
    x[i] = wrapping(x[i], y[i], op);
  return from_comps<T>(x);
}

template <class T>
T negated(const T &a)
{
  // 0 - x wraps for integers (INT_MIN stays INT_MIN); floats flip the sign
  // bit (0 becomes -0).
  using C = typename Desc<T>::Comp;
  Comps<T> x = comps(a);
  for (C &c : x)
  {
    if constexpr (std::is_integral_v<C>)
      c = wrapping(C(0), c, std::minus<>{});
    else
      c = -c;
  }
  return from_comps<T>(x);
}

// The value inside the instance at idx: its inline area, which every
// instance of these classes has from creation on (zeros until a
// constructor runs). Null when idx holds no instance of T; raises the
// class check's error then.
template <class T>
T *checked(SQVM *vm, SQInteger idx)
{
  if (!ClassType<T>::IsInstance(vm, idx))
    return nullptr;
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(vm, idx, &up, nullptr)) || !up)
  {
    Sqglue::RaiseArgTypeError(vm, idx, ClassType<T>::Name());
    return nullptr;
  }
  return static_cast<T *>(up);
}

// The same for an operand that may be of several kinds: null, raising
// nothing, when it is no instance of T.
template <class T>
T *as_value(SQVM *vm, SQInteger idx)
{
  SQUserPointer up = nullptr;
  if (!ClassType<T>::IsInstanceQuiet(vm, idx) || SQ_FAILED(sq_getinstanceup(vm, idx, &up, nullptr)))
    return nullptr;
  return static_cast<T *>(up);
}

// Pushes a new instance holding a copy: the native's result.
template <class T>
SQInteger push_copy(SQVM *vm, const T &v)
{
  return SQ_SUCCEEDED(ClassType<T>::PushInstanceCopy(vm, v)) ? 1 : -1;
}

// Gives the instance being constructed (index 1) its value.
template <class T>
SQInteger construct_this(SQVM *vm, const T &v)
{
  return ClassType<T>::CopyInstance(vm, 1, &v) < 0 ? -1 : 0;
}

// Component i read from a script number: float components as floats (an
// integer converted; DPoint3 widens the float), integer components by the
// VM's integer conversion (low 32 bits, a float truncated toward zero).
template <class C>
C read_component(SQVM *vm, SQInteger idx)
{
  if constexpr (std::is_integral_v<C>)
    return C(Sqglue::ReadIntArg(vm, idx));
  else
    return C(float(Sqglue::ReadFloatArg(vm, idx)));
}

// The vectors' constructor: nothing (zeros), one instance of the class (a
// copy) or N numbers. An instance where a number belongs (the type mask
// lets one through in the first place) is refused like a wrong copy
// source; the colour's text says "argument".
template <class T>
SQInteger vector_constructor(SQVM *vm)
{
  constexpr int n = Desc<T>::n;
  SQInteger k = arg_count(vm);
  if (k != 0 && k != 1 && k != n)
    return raise_error(vm, "Invalid arguments count: %d provided, 0, 1 or %d expected", int(k), n);
  if (k == 1)
  {
    const T *source = as_value<T>(vm, 2);
    return source ? construct_this(vm, T(*source)) : raise_error(vm, "Invalid type passed to copy ctor");
  }
  Comps<T> a{};
  for (int i = 0; i < int(k); i++)
  {
    if (!is_number(vm, 2 + i))
      return raise_error(vm, std::is_same_v<T, Color3> ? "Invalid argument for copy ctor"
                                                       : "Invalid type passed to copy ctor");
    a[i] = read_component<typename Desc<T>::Comp>(vm, 2 + i);
  }
  return construct_this(vm, from_comps<T>(a));
}

template <class T, class Op>
SQInteger binary_op(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  const T *other = self ? checked<T>(vm, 2) : nullptr;
  return other ? push_copy(vm, combine(*self, *other, Op{})) : -1;
}

template <class T>
SQInteger add(SQVM *vm)
{
  return binary_op<T, std::plus<>>(vm);
}

template <class T>
SQInteger sub(SQVM *vm)
{
  return binary_op<T, std::minus<>>(vm);
}

template <class T>
SQInteger unm(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  return self ? push_copy(vm, negated(*self)) : -1;
}

// True only for an instance of the class with every component equal
// (plain comparison: a NaN component never equals).
template <class T>
SQInteger is_equal(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  const T *other = as_value<T>(vm, 2);
  sq_pushbool(vm, SQBool(other && comps(*self) == comps(*other)));
  return 1;
}

// The state protocol: the value as its 32-bit words, floats for the float
// classes and int32 for the others (DPoint3 gives the six words of its
// doubles).
template <class T>
inline constexpr bool float_words = std::is_same_v<typename Desc<T>::Comp, float>;

template <class T>
SQInteger get_state(SQVM *vm)
{
  constexpr int words = int(sizeof(T) / 4);
  SQInteger k = arg_count(vm);
  if (k != 0 && k != 1)
    return raise_error(vm, "Invalid arguments count: %d provided, 1 or 2 expected", int(k));
  const T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  std::array<uint32_t, words> w;
  std::memcpy(w.data(), self, sizeof(T));
  sq_newarray(vm, 0);
  for (uint32_t word : w)
  {
    if constexpr (float_words<T>)
      sq_pushfloat(vm, std::bit_cast<float>(word));
    else
      sq_pushinteger(vm, SQInteger(int32_t(word)));
    sq_arrayappend(vm, -2);
  }
  return 1;
}

template <class T>
SQInteger set_state(SQVM *vm)
{
  constexpr int words = int(sizeof(T) / 4);
  SQInteger k = arg_count(vm);
  if (k != 1 && k != 2)
    return raise_error(vm, "Invalid arguments count: %d provided, 1 or 2 expected", int(k));
  T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  SQInteger size = sq_getsize(vm, 2);
  if (size != words)
    return raise_error(vm, "%s: invalid data size = %d bytes, expected %d",
                 float_words<T> ? "raw_float_setstate" : "raw_int32_setstate", int(size * 4), words * 4);
  Sqglue::Object state = Sqglue::Object::FromStack(vm, 2);
  std::array<uint32_t, words> w;
  for (int i = 0; i < words; i++)
    if constexpr (float_words<T>)
      w[i] = std::bit_cast<uint32_t>(Sqglue::GetElementFloat(state, i));
    else
      w[i] = uint32_t(Sqglue::GetElementInt32(state, i));
  std::memcpy(static_cast<void *>(self), w.data(), sizeof(T));
  return 0;
}

// The text form through the engine's typed formatter (its "C" locale).
SQInteger push_formatted(SQVM *vm, const char *format, const double *values, int count);
SQInteger push_formatted(SQVM *vm, const char *format, const int32_t *values, int count);

template <class T>
SQInteger value_to_string(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  using C = typename Desc<T>::Comp;
  Comps<T> a = comps(*self);
  if constexpr (std::is_integral_v<C>)
    return push_formatted(vm, Desc<T>::format, a.data(), Desc<T>::n);
  else
  {
    std::array<double, Desc<T>::n> d;
    for (int i = 0; i < Desc<T>::n; i++)
      d[i] = double(a[i]);
    return push_formatted(vm, Desc<T>::format, d.data(), Desc<T>::n);
  }
}

// Creates the class in the VM with its value inline, its constructor (a
// native without count check, under the class's type mask), its native
// fields and, where it has one, its text form.
template <class T>
Sqglue::ClassBuilder<T> begin_class(SQVM *vm, SQFUNCTION constructor, const char *mask, const char *name)
{
  auto builder = ClassType<T>::template Register<Sqglue::Storage::Inline>(vm, name);
  Sqglue::Object cls = builder.GetClassObject();
  SQInteger top = sq_gettop(vm);
  cls.Push();
  sq_pushstring(vm, "constructor", -1);
  sq_newclosure(vm, constructor, 0);
  sq_setparamscheck(vm, 0, mask);
  sq_newslot(vm, -3, SQBool(0));
  if constexpr (Desc<T>::described)
    for (size_t i = 0; i < Desc<T>::fields.size(); i++)
      sq_registernativefield(vm, -1, Desc<T>::fields[i], SQInteger(i * sizeof(typename Desc<T>::Comp)),
                             Desc<T>::fieldType);
  sq_settop(vm, top);
  if constexpr (Desc<T>::described)
    if constexpr (Desc<T>::format != nullptr)
      builder.BindDeclared(&value_to_string<T>, "instance._tostring(): string");
  return builder;
}

template <class T>
Sqglue::ClassBuilder<T> begin_class(SQVM *vm, SQFUNCTION constructor)
{
  return begin_class<T>(vm, constructor, Desc<T>::ctorMask, Desc<T>::name);
}

// The three members every value class ends with.
template <class T>
void bind_equality_and_state(Sqglue::ClassBuilder<T> &b)
{
  b.BindDeclared(&is_equal<T>, "instance.isEqual(other: any): bool")
    .BindDeclared(&set_state<T>, "instance.__setstate(state: array, [dummy: any]): null")
    .BindDeclared(&get_state<T>, "instance.__getstate([dummy: any]): array");
}

// The vector operations TMatrix builds on (those of Point3).
Point3 cross_product(const Point3 &a, const Point3 &b);
Point3 normalized(Point3 v);
// The rotation matrix of q with the diagonal 2(w^2 + c^2) - 1 (the form
// that keeps the scale of a quaternion not of unit length); no translation.
TMatrix quat_scaled_rotation(const Quat &q);
// The linear part of m applied to p (no translation).
Point3 apply_linear(const TMatrix &m, const Point3 &p);

// The classes, one registration function per Part of the module; each
// binds its members in the module's order.
void bind_point2(SQVM *vm);
void bind_point3(SQVM *vm);
void bind_dpoint3(SQVM *vm);
void bind_point4(SQVM *vm);
void bind_tmatrix(SQVM *vm);
void bind_quat(SQVM *vm);
void bind_ipoints(SQVM *vm);
void bind_colors(SQVM *vm);
void bind_spline(SQVM *vm);
// The eleven functions, into the exports table.
void bind_functions(Sqglue::Table &exports);
} // namespace tarskmath
