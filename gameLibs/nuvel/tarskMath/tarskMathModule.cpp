// bindnuvel::bind_tarsk_math: the classes in their order, then the exports
// table (the functions, then the classes in the table's own order).
#include <tarskMath/tarskMath.h>

#include "mathBinding.h"
#include "splineBuilder.h"

#include <nuvel/sqModules.h>

namespace bindnuvel
{
// Runs in three steps on the VM taken from modules: register the classes, fill a table with
// functions and class objects, hand the table over.
void bind_tarsk_math(SqModules *modules)
{
  using namespace tarskmath;
  SQVM *vm = modules->getVM();
  // Every class is bound before the table is filled, since the table entries are class objects
  // looked up by C++ type in this same VM. A new class needs both a bind call here and an entry
  // below.
  bind_point2(vm);
  bind_point3(vm);
  bind_dpoint3(vm);
  bind_point4(vm);
  bind_tmatrix(vm);
  bind_quat(vm);
  bind_ipoints(vm);
  bind_colors(vm);
  bind_spline(vm);

  Sqglue::Table exports(vm);
  bind_functions(exports);
  exports.Bind("Point2", ClassType<Point2>::GetClassObject(vm))
    .Bind("Point3", ClassType<Point3>::GetClassObject(vm))
    .Bind("Point4", ClassType<Point4>::GetClassObject(vm))
    .Bind("TMatrix", ClassType<TMatrix>::GetClassObject(vm))
    .Bind("IPoint2", ClassType<IPoint2>::GetClassObject(vm))
    .Bind("IPoint3", ClassType<IPoint3>::GetClassObject(vm))
    .Bind("IPoint4", ClassType<IPoint4>::GetClassObject(vm))
    .Bind("DPoint3", ClassType<DPoint3>::GetClassObject(vm))
    .Bind("E3DCOLOR", ClassType<E3DCOLOR>::GetClassObject(vm))
    .Bind("Color3", ClassType<Color3>::GetClassObject(vm))
    .Bind("Color4", ClassType<Color4>::GetClassObject(vm))
    .Bind("Quat", ClassType<Quat>::GetClassObject(vm))
    .Bind("CatmullRomSplineBuilder2D", ClassType<CatmullRomSplineBuilder2D>::GetClassObject(vm));
  // Comes last, so the table registered as tarsk.math already holds all its entries.
  modules->addNativeModule("tarsk.math", exports);
}
} // namespace bindnuvel
