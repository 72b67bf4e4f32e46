#pragma once
// How a bound native function is called from a script: a thunk (one native
// per signature) reads the function out of its one free variable (a
// userdata), checks and reads each argument in order (stack index 2 on,
// index 1 being `this`), calls the function and pushes its result.
//
// Arguments: const char * / std::string_view / std::string (a string only,
// held by a StringArg while the call runs), bool (any value, by its truth),
// integers (an integer or a float, truncated toward zero), floats (an
// integer or a float), Sqglue::Object (any value), and a pointer or
// reference to a bound class (an instance of it with a native object).
// Results: void (nothing pushed), bool, integers, floats, const char *
// (a null pointer pushes null), std::string / std::string_view, Object, and
// a value of a bound class (pushed as a new instance holding a copy).
#include <bindNuvelEx/sqglueArgs.h>

#include <nuvel/numConvert.h>

#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Sqglue
{

template <class T>
class ClassType;

namespace detail
{

// Refuses a call with fewer than `needed` stack values besides `this` and
// the nfree free variables (a binding without a parameter count check).
bool has_arguments(SQVM *vm, SQInteger needed, SQInteger nfree);
// The bytes of the free variable at the top of the stack.
const void *free_variable_bytes(SQVM *vm);
// Raises "wrong type (<class> expected, got <typeof this>)".
SQInteger raise_this_type_error(SQVM *vm, const char *class_name);

template <class A, class = void>
struct ArgReader;

template <class S>
struct StringReader
{
  bool read(SQVM *vm, SQInteger idx)
  {
    if (!CheckStringArg(vm, idx))
      return false;
    held.emplace(vm, idx);
    return true;
  }
  std::optional<StringArg> held;
};

template <>
struct ArgReader<const char *> : StringReader<const char *>
{
  const char *get() { return held->Text(); }
};
template <>
struct ArgReader<std::string_view> : StringReader<std::string_view>
{
  std::string_view get() { return held->View(); }
};
template <>
struct ArgReader<std::string> : StringReader<std::string>
{
  std::string get() { return std::string(held->View()); }
};

template <>
struct ArgReader<bool>
{
  bool read(SQVM *vm, SQInteger idx)
  {
    SQUnsignedInteger b = 0;
    sq_tobool(vm, idx, &b);
    value = b != 0;
    return true;
  }
  bool get() { return value; }
  bool value = false;
};

template <class I>
struct ArgReader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
{
  bool read(SQVM *vm, SQInteger idx)
  {
    if (!CheckIntegerArg(vm, idx))
      return false;
    value = sizeof(I) < sizeof(int64_t) ? I(ReadIntArg(vm, idx)) : I(ReadInt64Arg(vm, idx));
    return true;
  }
  I get() { return value; }
  I value = 0;
};

template <class F>
struct ArgReader<F, std::enable_if_t<std::is_floating_point_v<F>>>
{
  bool read(SQVM *vm, SQInteger idx)
  {
    if (!CheckFloatArg(vm, idx))
      return false;
    value = F(ReadFloatArg(vm, idx));
    return true;
  }
  F get() { return value; }
  F value = 0;
};

template <>
struct ArgReader<Object>
{
  bool read(SQVM *vm, SQInteger idx)
  {
    value = Object::FromStack(vm, idx);
    return true;
  }
  const Object &get() { return value; }
  Object value;
};

// An instance of a bound class, with its native object.
template <class U>
struct InstanceReader
{
  bool read(SQVM *vm, SQInteger idx)
  {
    if (!ClassType<U>::IsInstance(vm, idx))
      return false;
    object = ClassType<U>::GetNativeObject(vm, idx);
    if (!object)
    {
      sq_throwerror(vm, FormatTypeError(vm, idx, ClassType<U>::Name()).c_str());
      return false;
    }
    return true;
  }
  U *object = nullptr;
};

template <class P>
struct ArgReader<P *, std::enable_if_t<std::is_class_v<P>>> : InstanceReader<std::remove_const_t<P>>
{
  P *get() { return this->object; }
};

template <class R>
struct ArgReader<R &, std::enable_if_t<std::is_class_v<R>>> : InstanceReader<std::remove_const_t<R>>
{
  R &get() { return *this->object; }
};

// The reader of a parameter type: references to plain values read as the
// values, references to bound classes as instances.
template <class A>
using ReaderOf = std::conditional_t<std::is_lvalue_reference_v<A> &&
                                        !std::is_same_v<std::remove_cvref_t<A>, std::string> &&
                                        !std::is_same_v<std::remove_cvref_t<A>, std::string_view> &&
                                        !std::is_same_v<std::remove_cvref_t<A>, Object> &&
                                        std::is_class_v<std::remove_cvref_t<A>>,
                                    ArgReader<std::remove_const_t<std::remove_reference_t<A>> &>,
                                    ArgReader<std::remove_cvref_t<A>>>;

inline void push_result(SQVM *vm, bool v) { sq_pushbool(vm, v); }
inline void push_result(SQVM *vm, const char *s)
{
  if (s)
    sq_pushstring(vm, s, -1);
  else
    sq_pushnull(vm);
}
inline void push_result(SQVM *vm, std::string_view s) { sq_pushstring(vm, s.data(), SQInteger(s.size())); }
inline void push_result(SQVM *vm, const std::string &s) { sq_pushstring(vm, s.data(), SQInteger(s.size())); }
inline void push_result(SQVM *vm, const Object &o)
{
  if (o.GetVM())
    o.Push();
  else
    sq_pushnull(vm);
}
template <class I>
std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>> push_result(SQVM *vm, I v)
{
  sq_pushinteger(vm, SQInteger(v));
}
template <class F>
std::enable_if_t<std::is_floating_point_v<F>> push_result(SQVM *vm, F v)
{
  sq_pushfloat(vm, SQFloat(v));
}

// A value of a bound class (a math value, say) is pushed as a new instance
// holding a copy of it.
template <class V>
inline constexpr bool is_bound_value_v = std::is_class_v<V> && !std::is_same_v<V, std::string> &&
                                         !std::is_same_v<V, std::string_view> && !std::is_same_v<V, Object>;

// Calls and pushes what the call returns: 0 for void, 1 with the result
// pushed, -1 when it threw (the exception's text raised) or a bound value
// could not be pushed.
template <class Call>
SQInteger push_results(SQVM *vm, Call &&call)
{
  using R = std::remove_cvref_t<decltype(call())>;
  try
  {
    if constexpr (std::is_void_v<R>)
    {
      call();
      return 0;
    }
    else if constexpr (is_bound_value_v<R>)
      return SQ_SUCCEEDED(ClassType<R>::PushInstanceCopy(vm, call())) ? 1 : -1;
    else
    {
      push_result(vm, call());
      return 1;
    }
  }
  catch (const std::exception &e)
  {
    return sq_throwerror(vm, e.what());
  }
}

// A call whose answer is already the native's result (count pushed or -1).
struct NativeResult
{
  SQInteger value;
};

// Reads the arguments (from stack index 2), then asks `self` for the
// object to call on (null: it raised), calls and pushes the result.
template <class R, class... A, size_t... I, class Self, class Call>
SQInteger invoke(SQVM *vm, SQInteger nfree, std::index_sequence<I...>, Self &&self, Call &&call)
{
  if (!has_arguments(vm, SQInteger(sizeof...(A)), nfree))
    return -1;
  std::tuple<ReaderOf<A>...> args;
  if (!(std::get<I>(args).read(vm, SQInteger(2 + I)) && ...))
    return -1;
  auto *target = self();
  if (!target)
    return -1;
  if constexpr (std::is_same_v<R, NativeResult>)
  {
    try
    {
      return call(*target, std::get<I>(args).get()...).value;
    }
    catch (const std::exception &e)
    {
      return sq_throwerror(vm, e.what());
    }
  }
  else
    return push_results(vm, [&]() -> R { return call(*target, std::get<I>(args).get()...); });
}

struct NoTarget
{
};

template <class F>
struct FunctionTraits;

template <class R, class... A>
struct FunctionTraits<R (*)(A...)>
{
  static constexpr SQInteger arity = SQInteger(sizeof...(A));

  static SQInteger thunk(SQVM *vm)
  {
    R (*fn)(A...);
    std::memcpy(&fn, free_variable_bytes(vm), sizeof fn);
    static NoTarget none;
    return invoke<R, A...>(
        vm, 1, std::index_sequence_for<A...>{}, [] { return &none; },
        [fn](NoTarget &, auto &&...a) -> R { return fn(std::forward<decltype(a)>(a)...); });
  }
};

template <class T, class R, class... A>
struct MethodTraitsBase
{
  using Class = T;
  static constexpr SQInteger arity = SQInteger(sizeof...(A));

  template <class M>
  static SQInteger call(SQVM *vm)
  {
    M fn;
    std::memcpy(&fn, free_variable_bytes(vm), sizeof fn);
    return invoke<R, A...>(
        vm, 1, std::index_sequence_for<A...>{},
        [vm]() -> T * {
          T *obj = ClassType<T>::GetNativeObject(vm, 1);
          if (!obj)
            raise_this_type_error(vm, ClassType<T>::Name());
          return obj;
        },
        [fn](T &obj, auto &&...a) -> R { return std::invoke(fn, obj, std::forward<decltype(a)>(a)...); });
  }
};

template <class M>
struct MethodTraits;

template <class T, class R, class... A>
struct MethodTraits<R (T::*)(A...)> : MethodTraitsBase<T, R, A...>
{
  static SQInteger thunk(SQVM *vm) { return MethodTraitsBase<T, R, A...>::template call<R (T::*)(A...)>(vm); }
};

template <class T, class R, class... A>
struct MethodTraits<R (T::*)(A...) const> : MethodTraitsBase<T, R, A...>
{
  static SQInteger thunk(SQVM *vm) { return MethodTraitsBase<T, R, A...>::template call<R (T::*)(A...) const>(vm); }
};

// A plain function taking the object first, bound as a method.
template <class T, class R, class... A>
struct MethodTraits<R (*)(T &, A...)> : MethodTraitsBase<std::remove_const_t<T>, R, A...>
{
  static SQInteger thunk(SQVM *vm)
  {
    return MethodTraitsBase<std::remove_const_t<T>, R, A...>::template call<R (*)(T &, A...)>(vm);
  }
};

} // namespace detail
} // namespace Sqglue
