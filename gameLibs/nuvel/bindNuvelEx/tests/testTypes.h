#pragma once
// Native types the binding tests bind: Probe on the heap, Flat inline, and
// a derived pair whose base part does not start the object (the upcast
// moves the pointer). Each counts what the tests look at.
#include "bindingTestSupport.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

struct Probe
{
  static inline int live = 0;
  static inline int heapAllocs = 0;
  static inline int copies = 0;

  Probe() { live++; }
  explicit Probe(std::string_view l) : label(l) { live++; }
  Probe(const Probe &o) : label(o.label), value(o.value) { live++, copies++; }
  ~Probe() { live--; }
  // Both out of line: with only one of them inlined where a constructor may
  // throw, the compiler sees the global new or delete paired with this
  // class's own one and warns of a mismatch.
  [[gnu::noinline]] static void *operator new(size_t n)
  {
    heapAllocs++;
    return ::operator new(n);
  }
  [[gnu::noinline]] static void operator delete(void *p) { ::operator delete(p); }

  bool has(const char *s) { return label.find(s) != std::string::npos; }
  const char *join(const char *a, const char *b)
  {
    joined = a + label + b;
    return joined.c_str();
  }
  const char *labelOrNull() { return label.empty() ? nullptr : label.c_str(); }
  int length() const { return int(label.size()); }
  int getValue() const { return value; }
  void setValue(int v) { value = v; }
  int failing() const { throw std::runtime_error("getter failed"); }

  std::string label;
  int value = 0;
  std::string joined;
};

struct Flat
{
  static inline int heapAllocs = 0;
  Flat() = default;
  Flat(float a, float b) : x(a), y(b) {}
  [[gnu::noinline]] static void *operator new(size_t n)
  {
    heapAllocs++;
    return ::operator new(n);
  }
  [[gnu::noinline]] static void operator delete(void *p) { ::operator delete(p); } // as Probe's
  float sum() const { return x + y; }
  float x = 0, y = 0;
};

struct BaseProbe
{
  virtual ~BaseProbe() = default;
  int baseValue() const { return b; }
  int b = 5;
};

struct Padding
{
  virtual ~Padding() = default;
  long pad[3] = {-1, -1, -1};
};

struct DerivedProbe : Padding, BaseProbe
{
  static inline int live = 0;
  DerivedProbe() { live++; }
  ~DerivedProbe() override { live--; }
  int derivedValue() const { return 9; }
};

inline Sqglue::Object bind_probe(SQVM *vm, const char *name = "Probe")
{
  return Sqglue::ClassType<Probe>::Register(vm, name)
      .BindConstructor(&Sqglue::ClassType<Probe>::StringConstructor, 1)
      .BindMethod("has", &Probe::has)
      .BindMethod("join", &Probe::join)
      .BindMethod("labelOrNull", &Probe::labelOrNull)
      .BindMethod("length", &Probe::length)
      .Getter("value", &Probe::getValue)
      .Setter("value", &Probe::setValue)
      .Getter("failing", &Probe::failing)
      .GetClassObject();
}

// Plain functions of a Flat, bound as methods: through the member thunk
// (`this` refused with "wrong type"), and as a function method (`this`
// refused with the class check's error). Results that are Flat values
// come back as new instances.
inline void flat_scale(Flat &f, float s) { f.x *= s, f.y *= s; }
inline Flat flat_swapped(const Flat &f) { return Flat(f.y, f.x); }

inline Sqglue::Object bind_flat(SQVM *vm)
{
  return Sqglue::ClassType<Flat>::Register<Sqglue::Storage::Inline>(vm, "Flat")
      .Constructor<float, float>()
      .BindMethod("sum", &Flat::sum)
      .BindMethod("scale", &flat_scale)
      .BindFunctionMethod("swapped", &flat_swapped)
      .GetClassObject();
}
