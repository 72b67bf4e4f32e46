// Point lists for the script spline builder of "tarsk.math": the input
// becomes a script array of numbers, bools, strings and nulls (a run-length
// byte lets a short input make a huge array), built open or closed with a
// tension from the input, then sampled at parameters from the input (NaN
// and infinities included).
#include <tarskMath/tarskMath.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Reader
{
  const uint8_t *p;
  size_t left;
  bool take(void *out, size_t n)
  {
    if (left < n)
      return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  uint8_t byte()
  {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  float number()
  {
    float f = 0;
    take(&f, sizeof f);
    return f;
  }
};

struct Vm
{
  SQVM *v = sq_open(1024);
  SqModulesNativeOnlyAccess files;
  SqModules *modules = new SqModules(v, &files);
  HSQOBJECT cls;
  Vm()
  {
    bindnuvel::bind_tarsk_math(modules);
    modules->findNativeModule("tarsk.math")->RawGetSlot("CatmullRomSplineBuilder2D").Push();
    sq_getstackobj(v, -1, &cls);
    sq_addref(v, &cls);
    sq_settop(v, 0);
  }
};

// Calls the method of the instance at the top with the values pushed by
// push; leaves the stack as it was.
template <class Push>
void call(SQVM *v, const char *name, SQInteger nargs, Push &&push)
{
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_get(v, -2)))
  {
    sq_push(v, top);
    push();
    sq_call(v, nargs + 1, SQBool(1), SQBool(0));
  }
  sq_settop(v, top);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static Vm vm;
  SQVM *v = vm.v;
  Reader in{data, size};
  const uint8_t flags = in.byte();
  const float tension = in.number();
  sq_pushobject(v, vm.cls);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(0))))
    return 0;
  sq_remove(v, -2);

  // Each exec stays short: the length table costs 16 samples per point.
  constexpr SQInteger max_elements = 200000;
  sq_newarray(v, 0);
  while (in.left > 0 && sq_getsize(v, -1) < max_elements)
  {
    const uint8_t kind = in.byte();
    // Up to 4095 copies of one element: huge lists from short inputs.
    const int copies = kind & 0x80 ? 1 + ((kind & 0x0f) << 8 | in.byte()) : 1;
    for (int i = 0; i < copies; i++)
    {
      switch (kind & 0x70)
      {
        case 0x00: sq_pushnull(v); break;
        case 0x10: sq_pushbool(v, kind & 1); break;
        case 0x20: sq_pushstring(v, "x", 1); break;
        case 0x30: sq_pushinteger(v, SQInteger(int8_t(kind << 4))); break;
        default: sq_pushfloat(v, i == 0 ? in.number() : float(i)); break;
      }
      sq_arrayappend(v, -2);
    }
  }
  HSQOBJECT points;
  sq_getstackobj(v, -1, &points);
  sq_addref(v, &points);
  sq_poptop(v);

  call(v, "build", 3, [&] {
    sq_pushobject(v, points);
    sq_pushbool(v, flags & 1);
    sq_pushfloat(v, tension);
  });
  const float samples[] = {-1.5f, 0.0f, 0.25f, 0.5f, 1.0f, 7.25f, tension, __builtin_nanf(""),
                           __builtin_inff(), -__builtin_inff()};
  for (float t : samples)
    for (const char *name : {"getRawPoint", "getMonotonicPoint"})
      call(v, name, 1, [&] { sq_pushfloat(v, t); });
  call(v, "getTotalSplineLength", 0, [] {});
  sq_release(v, &points);
  sq_settop(v, 0);
  sq_collectgarbage(v);
  return 0;
}
