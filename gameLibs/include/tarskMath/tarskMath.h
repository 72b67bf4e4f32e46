#pragma once
// The script module "tarsk.math": the engine's math values (float, double
// and integer vectors, the 4x3 transform, the quaternion, colours, a 2D
// Catmull-Rom spline builder) as script classes whose value lives inside
// each instance, and eleven conversion functions.
//
// Other bindings read and return these values through
// Sqglue::ClassType<T>::IsInstance / GetNativeObject / PushInstanceCopy
// once the module is bound in their VM.
class SqModules;

namespace bindnuvel
{
// Registers the classes and functions into the manager's VM and adds the
// exports table as the native module "tarsk.math". Once per VM.
void bind_tarsk_math(SqModules *modules);
} // namespace bindnuvel
