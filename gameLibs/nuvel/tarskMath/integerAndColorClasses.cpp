// IPoint2/3/4 (32-bit components, wrapping arithmetic), E3DCOLOR (the
// packed colour with its byte properties) and Color3/Color4 (float
// channels).
#include "mathBinding.h"

#include <bindNuvelEx/sqglueArgs.h>

namespace tarskmath
{
namespace
{
// Each result is a new instance built by push_copy, so neither operand changes. The sums wrap in
// 32 bits: 2147483647 + 1 gives -2147483648.
template <class T>
void bind_ipoint(SQVM *vm)
{
  // Accepts no arguments, one instance of T, or exactly as many numbers as T has components; a
  // single number raises, since it is taken for a copy source.
  auto b = begin_class<T>(vm, &vector_constructor<T>);
  b.BindDeclared(&add<T>, "instance._add(other: instance): instance")
    .BindDeclared(&sub<T>, "instance._sub(other: instance): instance")
    .BindDeclared(&unm<T>, "instance._unm(): instance");
  bind_equality_and_state(b);
}

// The VM's integer conversion cut to 32 bits (a float truncated toward
// zero, a bool 0 or 1, anything else 0).
uint32_t read_word(SQVM *vm, SQInteger idx) { return uint32_t(Sqglue::ReadIntArg(vm, idx)); }

// The argument count picks the form first, then the argument's type: zero gives the default
// colour, one a copy or a packed word, three or four separate channels.
SQInteger e3dcolor_constructor(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k == 0)
    return construct_this(vm, E3DCOLOR());
  // Must come before the packed-word case: read_word turns a non-number into 0, so a wrong object
  // would otherwise become colour 0 instead of an error.
  if (k == 1 && !is_number(vm, 2))
  {
    const E3DCOLOR *source = as_value<E3DCOLOR>(vm, 2);
    return source ? construct_this(vm, E3DCOLOR(*source)) : raise_error(vm, "Invalid argument for copy ctor");
  }
  if (k == 1)
    return construct_this(vm, E3DCOLOR(read_word(vm, 2)));
  if (k != 3 && k != 4)
    return raise_error(vm, "Wrong ctor arguments count");
  // Channel order is r, g, b, a; with three numbers the alpha stays 255.
  uint8_t c[4] = {0, 0, 0, 255};
  for (SQInteger i = 0; i < k; i++)
  {
    if (!is_number(vm, 2 + i))
      return raise_error(vm, "Invalid argument for copy ctor");
    // Keeps the low 8 bits without clamping: 256 stores 0, -1 stores 255 and 1.9 stores 1.
    c[i] = uint8_t(read_word(vm, 2 + i));
  }
  return construct_this(vm, E3DCOLOR(c[0], c[1], c[2], c[3]));
}

// The property accessors: one native each for the byte and the whole-word
// kind, the byte offset in the closure's free variable.
SQInteger color_offset(SQVM *vm)
{
  // The type must match Property::offset in bind_e3dcolor, whose raw bytes are what the closure
  // carries.
  int64_t offset = 0;
  std::memcpy(&offset, Sqglue::detail::free_variable_bytes(vm), sizeof offset);
  return SQInteger(offset);
}

// On null the error is already raised, so the accessors only return -1.
E3DCOLOR *property_this(SQVM *vm)
{
  E3DCOLOR *self = as_value<E3DCOLOR>(vm, 1);
  if (!self)
    sq_throwerror(vm, Sqglue::FormatTypeError(vm, 1, ClassType<E3DCOLOR>::Name()).c_str());
  return self;
}

template <bool Byte>
SQInteger get_channel(SQVM *vm)
{
  E3DCOLOR *self = property_this(vm);
  if (!self)
    return -1;
  // With u = 0x80102030, "r" (offset 2) shifts right by 16 and gives 0x10. The whole word is
  // pushed from an unsigned value, while __getstate gives it as a signed int32.
  sq_pushinteger(vm, Byte ? SQInteger((self->u >> (8 * color_offset(vm))) & 0xFF) : SQInteger(self->u));
  return 1;
}

template <bool Byte>
SQInteger set_channel(SQVM *vm)
{
  E3DCOLOR *self = property_this(vm);
  if (!self)
    return -1;
  // Anything but a number or a bool stores 0, without an error.
  uint32_t v = read_word(vm, 2);
  if (Byte)
  {
    // Only the addressed byte changes: writing 0x1FF to "r" of 0x80102030 clears bits 16 to 23 and
    // gives 0x80FF2030.
    int shift = int(8 * color_offset(vm));
    self->u = (self->u & ~(0xFFu << shift)) | ((v & 0xFF) << shift);
  }
  else
    self->u = v;
  return 0;
}

void bind_e3dcolor(SQVM *vm)
{
  auto b = begin_class<E3DCOLOR>(vm, &e3dcolor_constructor);
  // Looked up after begin_class, which registers the class this record belongs to.
  Sqglue::VmClassRecord *rec = Sqglue::FindClassRecord(vm, &ClassType<E3DCOLOR>::Tag());
  struct Property
  {
    const char *name;
    int64_t offset;
    bool byte;
  };
  // Offsets count bytes from the low end of the word, so b is lowest and a highest; the offset of
  // "u" is never read.
  for (const Property &p : {Property{"r", 2, true}, Property{"g", 1, true}, Property{"b", 0, true},
                            Property{"a", 3, true}, Property{"u", 0, false}})
  {
    Sqglue::detail::bind_closure(vm, rec->getTable, p.name, p.byte ? &get_channel<true> : &get_channel<false>,
                                 &p.offset, sizeof p.offset, 1, false, nullptr);
    Sqglue::detail::bind_closure(vm, rec->setTable, p.name, p.byte ? &set_channel<true> : &set_channel<false>,
                                 &p.offset, sizeof p.offset, 2, false, nullptr);
  }
  bind_equality_and_state(b);
}

// Color4's constructor takes three or four numbers (alpha 1 when missing).
SQInteger color4_constructor(SQVM *vm)
{
  SQInteger k = arg_count(vm);
  if (k == 0)
    return construct_this(vm, Color4());
  // Unlike E3DCOLOR, a single number is refused here, because only a Color4 instance passes
  // as_value.
  if (k == 1)
  {
    const Color4 *source = as_value<Color4>(vm, 2);
    return source ? construct_this(vm, Color4(*source)) : raise_error(vm, "Invalid argument for copy ctor");
  }
  if (k != 3 && k != 4)
    return raise_error(vm, "Wrong ctor arguments count");
  Comps<Color4> c{0, 0, 0, 1};
  for (SQInteger i = 0; i < k; i++)
  {
    if (!is_number(vm, 2 + i))
      return raise_error(vm, "Invalid argument for copy ctor");
    // Channels are not clamped to 0..1.
    c[i] = read_component<float>(vm, 2 + i);
  }
  return construct_this(vm, from_comps<Color4>(c));
}

// A colour times a colour of its class multiplies the channels; times a
// number scales them all.
template <class T>
SQInteger color_mul(SQVM *vm)
{
  const T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  // Tried quietly first, so that a number can still reach the scaling below. A colour of the other
  // class fails both tests and raises.
  if (const T *other = as_value<T>(vm, 2))
    return push_copy(vm, combine(*self, *other, std::multiplies<>{}));
  if (!is_number(vm, 2))
    return raise_error(vm, "Invalid multiplier type");
  float s = float(Sqglue::ReadFloatArg(vm, 2));
  // combine needs two operands, so self is passed twice and the second is ignored. Alpha is scaled
  // too: Color4(1, 2, 3, 1) * 2 has alpha 2.
  return push_copy(vm, combine(*self, *self, [s](float x, float) { return x * s; }));
}

// Stores the channels; returns no value of its own.
template <class T>
SQInteger color_set(SQVM *vm)
{
  T *self = checked<T>(vm, 1);
  if (!self)
    return -1;
  Comps<T> c;
  for (int i = 0; i < Desc<T>::n; i++)
    c[i] = read_component<float>(vm, 2 + i);
  *self = from_comps<T>(c);
  return 0;
}

// set_decl must declare as many numbers as T has channels, since color_set reads that many from
// index 2 without checking the count itself.
template <class T>
void bind_color(SQVM *vm, SQFUNCTION constructor, const char *set_decl)
{
  auto b = begin_class<T>(vm, constructor);
  b.BindDeclared(&add<T>, "instance._add(other: instance): instance")
    .BindDeclared(&sub<T>, "instance._sub(other: instance): instance")
    .BindDeclared(&color_mul<T>, "instance._mul(other: instance|number): instance")
    .BindDeclared(&color_set<T>, set_decl);
  bind_equality_and_state(b);
}
} // namespace

void bind_ipoints(SQVM *vm)
{
  bind_ipoint<IPoint2>(vm);
  bind_ipoint<IPoint3>(vm);
  bind_ipoint<IPoint4>(vm);
}

void bind_colors(SQVM *vm)
{
  bind_e3dcolor(vm);
  // Color3's type mask lets four numbers through, but vector_constructor then refuses them; Color4
  // needs its own constructor for the optional alpha.
  bind_color<Color3>(vm, &vector_constructor<Color3>, "instance.set(r: number, g: number, b: number): any");
  bind_color<Color4>(vm, &color4_constructor, "instance.set(r: number, g: number, b: number, a: number): any");
}

} // namespace tarskmath
