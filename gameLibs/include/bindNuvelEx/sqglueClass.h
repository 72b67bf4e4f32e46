#pragma once
// Native types bound as script classes.
//
// Per bound type, process-wide: its ClassTypeTag record (the record's
// address is the class's type tag and its key among every VM's records)
// and its class name (set by the first registration in any VM). Per type
// and VM: a VmClassRecord on the heap in the VM's class list, which the
// VM's registry holds; the records are destroyed when the VM closes.
//
// The native object of an instance lives either inline (the class reserves
// sizeof(T) in every instance; Storage::Inline, for small values) or on the
// heap (Storage::Heap; the instance owns it, or borrows it when
// PushInstance made the instance). Heap objects are entered
// in the record's instance table, so that PushInstance of a native pointer
// gives the instance already showing it. Every class gets `constructor`,
// `__getTable`/`__setTable` (the property tables `_get`/`_set` dispatch
// through), `weakref`, `_typeof` (the class name), `_cloned` (a copy of the
// native object) and `_tostring` ("Name (0x...)").
//
// Everything runs on the thread of the VM; the tag set is shared by all VMs.
#include <bindNuvelEx/sqglueHashTable.h>
#include <bindNuvelEx/sqglueThunks.h>

#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace Sqglue
{

struct ClassTypeTag
{
  const ClassTypeTag *base = nullptr;   // tag of the bound base type
  void *(*upcast)(void *) = nullptr;    // this type's pointer to its base part
  const char *className = nullptr;      // set by the first registration
  unsigned char hasDerived = 0;         // 1 once a derived type was bound
};

// Every ClassTypeTag ever registered. A tag read from an arbitrary instance
// may belong to another binding; it is followed only after find confirms it.
class ClassTypeTagSet
{
public:
  // A null tag is false without building the set.
  static bool find(const void *tag);
  static void emplace(const void *tag);
  // Whether the first use has happened (for tests).
  static bool isBuilt();
};

struct InstanceEntry
{
  SQInstance *instance = nullptr; // no reference: the entry goes with it
  bool owned = false;
};

struct VmClassRecord
{
  HSQOBJECT classObject; // each of the three with one native reference
  HSQOBJECT getTable;
  HSQOBJECT setTable;
  std::string name; // as given to this VM's registration
  PointerHashTable<InstanceEntry> instances;
};

// The VM's class list: its records in registration order and by tag. One
// registry entry leads to it (a userdata whose release hook destroys the
// records when the VM closes), so every record is found the same way for
// as long as any is.
struct ClassList
{
  std::vector<VmClassRecord *> records;
  PointerHashTable<VmClassRecord *> byTag;
};
// Created on first use.
ClassList &GetClassesData(SQVM *vm);
// The record of a tag in the VM, or null. Reads the registry without using
// the stack, so release hooks may call it.
VmClassRecord *FindClassRecord(SQVM *vm, const ClassTypeTag *tag);

enum class Storage
{
  Heap,
  Inline,
};

namespace detail
{
struct ClassOps
{
  ClassTypeTag *tag;
  std::string *name;
  SQFUNCTION defaultConstructor, metaTypeof, metaCloned, metaToString;
};

// Registration's shared steps; null when the base is not bound in this VM
// or the class cannot be made.
VmClassRecord *register_class(SQVM *vm, const char *name, const ClassOps &ops, const ClassTypeTag *base,
                              SQInteger inline_size);
// Whether the value at idx is an instance whose class tag is one of ours and
// reaches `tag` along the base links; raises nothing.
bool has_tag(SQVM *vm, SQInteger idx, const ClassTypeTag *tag);
bool is_instance(SQVM *vm, SQInteger idx, const ClassTypeTag *tag, const char *class_name);
void *get_native_object(SQVM *vm, SQInteger idx, const ClassTypeTag *tag);
// Sets the instance's user pointer and hook and enters it in the table.
void enter_instance(SQVM *vm, SQInteger idx, VmClassRecord *rec, void *object, bool owned, SQReleaseHook hook);
void forget_instance(SQVM *vm, const ClassTypeTag *tag, const void *object);
// Pushes a new instance of the record's class without running a
// constructor.
SQRESULT push_new_instance(SQVM *vm, VmClassRecord *rec);
// True when `this` is an instance whose native object is not made yet;
// otherwise raises and answers false.
bool unconstructed_this(SQVM *vm, const char *class_name);
SQInteger raise_not_allowed(SQVM *vm, const char *what, const char *class_name);
SQInteger meta_to_string(SQVM *vm, const char *class_name);
// Binds a native closure with `bytes` as its one free variable (a userdata
// with a release hook that does nothing) into the table or class `target`.
void bind_closure(SQVM *vm, const HSQOBJECT &target, const char *name, SQFUNCTION thunk, const void *bytes,
                  size_t nbytes, SQInteger nparams, bool is_static, const char *doc);
// Native closures without free variables into a class slot.
void set_class_native(SQVM *vm, const HSQOBJECT &cls, const char *name, SQFUNCTION native, SQInteger nparams);
void bind_declared(SQVM *vm, const HSQOBJECT &cls, SQFUNCTION native, const char *decl, const char *doc);
} // namespace detail

template <class T>
class ClassBuilder;

template <class T>
class ClassType
{
public:
  static ClassTypeTag &Tag() { return tag; }
  // Empty until the first registration in any VM.
  static const char *Name() { return name.c_str(); }

  // Binds T in the VM (once per VM; a later call returns a builder over
  // the class made then).
  template <Storage S = Storage::Heap>
  static ClassBuilder<T> Register(SQVM *vm, const char *class_name)
  {
    return registerWith<S>(vm, class_name, nullptr);
  }
  // Binds T as derived from the bound type B, which must be registered in
  // this VM first; the class then starts as a copy of B's.
  template <class B, Storage S = Storage::Heap>
  static ClassBuilder<T> RegisterDerived(SQVM *vm, const char *class_name)
  {
    static_assert(std::is_base_of_v<B, T>);
    tag.base = &ClassType<B>::Tag();
    tag.upcast = [](void *p) -> void * { return static_cast<B *>(static_cast<T *>(p)); };
    ClassType<B>::Tag().hasDerived = 1;
    return registerWith<S>(vm, class_name, &ClassType<B>::Tag());
  }

  // True for an instance of T or of a bound type derived from it; else
  // raises the wrong-argument error with T's class name.
  static bool IsInstance(SQVM *vm, SQInteger idx) { return detail::is_instance(vm, idx, &tag, Name()); }
  static bool CheckInstance(SQVM *vm, SQInteger idx) { return IsInstance(vm, idx); }
  // The same test without raising (an operand that may be of several kinds).
  static bool IsInstanceQuiet(SQVM *vm, SQInteger idx) { return detail::has_tag(vm, idx, &tag); }
  // The native object of the instance at idx as a T, or null (no instance
  // of T, or one without a native object). Raises nothing.
  static T *GetNativeObject(SQVM *vm, SQInteger idx)
  {
    return static_cast<T *>(detail::get_native_object(vm, idx, &tag));
  }

  // Gives the instance at idx the heap object, which the instance then owns.
  static void SetInstance(SQVM *vm, SQInteger idx, T *object)
  {
    detail::enter_instance(vm, idx, FindClassRecord(vm, &tag), object, true, &ReleaseOwned);
  }
  // Pushes the instance showing the object: the one already made for it,
  // or a new one that borrows it (null pushes null). The caller keeps the
  // object alive while the instance lives.
  static SQRESULT PushInstance(SQVM *vm, T *object)
  {
    if (!object)
    {
      sq_pushnull(vm);
      return SQ_OK;
    }
    VmClassRecord *rec = FindClassRecord(vm, &tag);
    if (!rec)
      return sq_throwerror(vm, "the class is not registered in this VM");
    if (InstanceEntry *e = rec->instances.find(object))
    {
      HSQOBJECT o;
      o.tag = OT_INSTANCE;
      o.flags = 0;
      o.val.raw = 0;
      o.val.pInstance = e->instance;
      sq_pushobject(vm, o);
      return SQ_OK;
    }
    if (SQ_FAILED(detail::push_new_instance(vm, rec)))
      return SQ_ERROR;
    detail::enter_instance(vm, -1, rec, object, false, &ReleaseBorrowed);
    return SQ_OK;
  }
  // Pushes a new instance holding a copy of the value.
  static SQRESULT PushInstanceCopy(SQVM *vm, const T &value)
  {
    if (SQ_FAILED(detail::push_new_instance(vm, FindClassRecord(vm, &tag))))
      return SQ_ERROR;
    if (SQ_FAILED(CopyInstance(vm, -1, &value)))
    {
      sq_poptop(vm);
      return SQ_ERROR;
    }
    return SQ_OK;
  }
  // The class object of T in this VM (null when not registered).
  static Object GetClassObject(SQVM *vm)
  {
    VmClassRecord *rec = FindClassRecord(vm, &tag);
    return rec ? Object(vm, rec->classObject) : Object(vm);
  }

  // Gives the instance at idx a copy of source: in place for inline
  // storage, on the heap otherwise.
  static SQInteger CopyInstance(SQVM *vm, SQInteger idx, const void *source)
  {
    if constexpr (std::is_copy_constructible_v<T>)
      return construct(vm, idx, *static_cast<const T *>(source));
    else
      return detail::raise_not_allowed(vm, "Cloning of %s is not allowed", Name());
  }

  // Natives of the class.
  static SQInteger DefaultConstructor(SQVM *vm)
  {
    if constexpr (std::is_default_constructible_v<T>)
      return Construct<>(vm);
    else
      return detail::raise_not_allowed(vm, "Construction of %s is not allowed", Name());
  }
  // A constructor reading its arguments as the thunks do (from index 2).
  template <class... A>
  static SQInteger Construct(SQVM *vm)
  {
    static detail::NoTarget none;
    return detail::invoke<detail::NativeResult, A...>(
        vm, 0, std::index_sequence_for<A...>{},
        [vm]() -> detail::NoTarget * {
          return detail::unconstructed_this(vm, Name()) ? &none : nullptr;
        },
        [vm](detail::NoTarget &, auto &&...a) {
          return detail::NativeResult{construct(vm, 1, std::forward<decltype(a)>(a)...)};
        });
  }
  // The one-string form: T(std::string_view) from a string argument.
  static SQInteger StringConstructor(SQVM *vm) { return Construct<std::string_view>(vm); }
  static SQInteger MetaTypeof(SQVM *vm)
  {
    sq_pushstring(vm, Name(), -1);
    return 1;
  }
  static SQInteger MetaToString(SQVM *vm) { return detail::meta_to_string(vm, Name()); }
  // `this` is the new clone, index 2 the source.
  static SQInteger MetaCloned(SQVM *vm)
  {
    const T *source = GetNativeObject(vm, 2);
    if (!source)
      return detail::raise_not_allowed(vm, "Cloning of %s is not allowed", Name());
    return CopyInstance(vm, 1, source);
  }

  // Release hooks. An instance that outlives its VM's class list (while
  // the VM closes) finds no record to leave.
  static void ReleaseInPlace(SQVM *, SQUserPointer p, SQInteger) { static_cast<T *>(p)->~T(); }
  static void ReleaseOwned(SQVM *vm, SQUserPointer p, SQInteger)
  {
    if (vm)
      detail::forget_instance(vm, &tag, p);
    delete static_cast<T *>(p);
  }
  static void ReleaseBorrowed(SQVM *vm, SQUserPointer p, SQInteger)
  {
    if (vm)
      detail::forget_instance(vm, &tag, p);
  }

private:
  template <Storage S>
  static ClassBuilder<T> registerWith(SQVM *vm, const char *class_name, const ClassTypeTag *base)
  {
    // The VM zero-fills an inline area and never runs a destructor over it
    // on its own: a value there is destroyed by its release hook, which only
    // a constructor sets, and read only through GetNativeObject, which sees
    // no object before that. A value that owns memory must therefore never
    // be taken from the area directly.
    static_assert(S == Storage::Heap || (std::is_nothrow_destructible_v<T> && alignof(T) <= 8),
                  "inline storage holds values that destroy without throwing");
    static const detail::ClassOps ops{&tag, &name, &DefaultConstructor, &MetaTypeof, &MetaCloned, &MetaToString};
    SQInteger inline_size = S == Storage::Inline ? SQInteger(sizeof(T)) : 0;
    return ClassBuilder<T>(vm, detail::register_class(vm, class_name, ops, base, inline_size));
  }

  // Makes the native object of the instance at idx: in its inline area when
  // it has one, else on the heap (freed again when the constructor throws).
  template <class... A>
  static SQInteger construct(SQVM *vm, SQInteger idx, A &&...args)
  {
    SQUserPointer up = nullptr;
    if (SQ_FAILED(sq_getinstanceup(vm, idx, &up, nullptr)))
      return -1;
    try
    {
      if (up)
      {
        ::new (up) T(std::forward<A>(args)...);
        sq_setreleasehook(vm, idx, &ReleaseInPlace);
      }
      else
        SetInstance(vm, idx, new T(std::forward<A>(args)...));
    }
    catch (const std::exception &e)
    {
      return sq_throwerror(vm, e.what());
    }
    return 0;
  }

  static inline ClassTypeTag tag{};
  static inline std::string name;
};

// The steps that bind members onto a registered class. Each finds the class
// through the record and leaves the stack as it found it.
template <class T>
class ClassBuilder
{
public:
  ClassBuilder(SQVM *vm_, VmClassRecord *rec_) : vm(vm_), rec(rec_) {}

  // False when the registration failed (every step then does nothing).
  bool IsValid() const { return rec != nullptr; }
  Object GetClassObject() const { return rec ? Object(vm, rec->classObject) : Object(vm); }

  // A native constructor taking exactly n arguments besides `this`.
  ClassBuilder &BindConstructor(SQFUNCTION native, SQInteger n)
  {
    if (rec)
      detail::set_class_native(vm, rec->classObject, "constructor", native, n + 1);
    return *this;
  }
  // A constructor T(A...) reading its arguments as the thunks do.
  template <class... A>
  ClassBuilder &Constructor()
  {
    return BindConstructor(&ClassType<T>::template Construct<A...>, SQInteger(sizeof...(A)));
  }
  // A member function, or a plain function taking the object first
  // (`R f(T &, A...)`, `R f(const T &, A...)`); nparams counts `this` (0
  // checks nothing). A `this` without a native object of T raises "wrong
  // type (...)".
  template <class M>
  ClassBuilder &BindMethod(const char *name, M method, SQInteger nparams = detail::MethodTraits<M>::arity + 1,
                           bool is_static = false, const char *doc = nullptr)
  {
    static_assert(sizeof(M) <= 16, "a member binding holds 16 bytes");
    if (rec)
      detail::bind_closure(vm, rec->classObject, name, &detail::MethodTraits<M>::thunk, &method, sizeof method,
                           nparams, is_static, doc);
    return *this;
  }
  // A plain function of the object alone, called as a method; `this` is
  // checked with IsInstance, so a wrong one raises the wrong-argument error.
  // An instance of T without a native object gives the function a zero T.
  template <class R>
  ClassBuilder &BindFunctionMethod(const char *name, R (*fn)(const T &), SQInteger nparams = 1, bool is_static = false,
                                   const char *doc = nullptr)
  {
    if (rec)
      detail::bind_closure(vm, rec->classObject, name, &functionMethodThunk<R>, &fn, sizeof fn, nparams, is_static,
                           doc);
    return *this;
  }
  // A native bound from a typed declaration ("Name.member(x: int): bool");
  // it checks `this` itself with IsInstance.
  ClassBuilder &BindDeclared(SQFUNCTION native, const char *decl, const char *doc = nullptr)
  {
    if (rec)
      detail::bind_declared(vm, rec->classObject, native, decl, doc);
    return *this;
  }
  // A property read through `_get`: a member function without arguments.
  template <class M>
  ClassBuilder &Getter(const char *name, M getter)
  {
    static_assert(detail::MethodTraits<M>::arity == 0);
    return property(&VmClassRecord::getTable, name, getter);
  }
  // A property written through `_set`: a member function of one argument.
  template <class M>
  ClassBuilder &Setter(const char *name, M setter)
  {
    static_assert(detail::MethodTraits<M>::arity == 1);
    return property(&VmClassRecord::setTable, name, setter);
  }

private:
  template <class R>
  static SQInteger functionMethodThunk(SQVM *vm)
  {
    R (*fn)(const T &);
    std::memcpy(&fn, detail::free_variable_bytes(vm), sizeof fn);
    if (!ClassType<T>::IsInstance(vm, 1))
      return -1;
    static const T zero{};
    const T *obj = ClassType<T>::GetNativeObject(vm, 1);
    return detail::push_results(vm, [&] { return fn(obj ? *obj : zero); });
  }

  // The accessor goes into the property table under the name; `_get` and
  // `_set` call it with `this` (and the value).
  template <class M>
  ClassBuilder &property(HSQOBJECT VmClassRecord::*table, const char *name, M accessor)
  {
    if (rec)
      detail::bind_closure(vm, rec->*table, name, &detail::MethodTraits<M>::thunk, &accessor, sizeof accessor,
                           detail::MethodTraits<M>::arity + 1, false, nullptr);
    return *this;
  }

  SQVM *vm;
  VmClassRecord *rec;
};

} // namespace Sqglue
