// The script class of the spline builder: constructor, build and the
// bound lookups. The builder owns two lists, so it is reached only through
// GetNativeObject (an instance whose constructor never ran has none).
#include "mathBinding.h"
#include "splineBuilder.h"

namespace tarskmath
{
namespace
{
using Builder = CatmullRomSplineBuilder2D;

SQInteger spline_builder_constructor(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k != 0)
    return raise_error(vm, "Invalid arguments count: %d provided, 0 expected", int(k));
  // Running the constructor again empties the builder it already has.
  if (Builder *existing = ClassType<Builder>::GetNativeObject(vm, 1))
  {
    *existing = Builder();
    return 0;
  }
  return construct_this(vm, Builder());
}

SQInteger build(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k < 1 || k > 3)
    return raise_error(vm, "Invalid arguments count: %d provided, 1..3 expected", int(k));
  if (!ClassType<Builder>::IsInstance(vm, 1))
    return -1;
  Builder *self = ClassType<Builder>::GetNativeObject(vm, 1);
  if (!self)
    return sq_throwerror(vm, Sqglue::FormatTypeError(vm, 1, ClassType<Builder>::Name()).c_str());
  SQUnsignedInteger is_closed = 0;
  if (k >= 2)
    sq_tobool(vm, 3, &is_closed);
  float tension = k >= 3 ? float(Sqglue::ReadFloatArg(vm, 4)) : 0.0f;

  // Numbers past the last full pair are not read.
  Sqglue::Object array = Sqglue::Object::FromStack(vm, 2);
  SQInteger count = sq_getsize(vm, 2) / 2 * 2;
  std::vector<float> coords(size_t(count < 0 ? 0 : count));
  for (SQInteger i = 0; i < count; i++)
    coords[size_t(i)] = Sqglue::GetElementFloat(array, i);
  std::string error;
  if (!self->build(coords, is_closed != 0, tension, error))
    return sq_throwerror(vm, error.c_str());
  sq_pushbool(vm, SQBool(1));
  return 1;
}
} // namespace

void bind_spline(SQVM *vm)
{
  auto b = begin_class<Builder>(vm, &spline_builder_constructor, ".", "CatmullRomSplineBuilder2D");
  b.BindDeclared(&build, "instance.build(points: array, [is_closed: bool, tension: number]): bool")
    .BindMethod("getTotalSplineLength", &Builder::getTotalSplineLength)
    .BindMethod("getMonotonicPoint", &Builder::getMonotonicPoint)
    .BindMethod("getRawPoint", &Builder::getRawPoint)
    .BindMethod("getMonotonicNormal", &Builder::getMonotonicPoint)
    .BindMethod("getRawNormal", &Builder::getRawPoint);
}

} // namespace tarskmath
