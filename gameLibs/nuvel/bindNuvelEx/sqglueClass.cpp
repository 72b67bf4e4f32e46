// The shared part of class binding: the tag set, the per-VM records and
// class list in the registry, class creation with its metamethods, the
// instance checks, the instance tables and the closure binding.
#include <bindNuvelEx/sqglueClass.h>

#include <nuvel/baseLib.h>
#include <nuvel/table.h>

#include <cstdio>
#include <cstring>
#include <atomic>

namespace Sqglue
{

namespace
{
// The registry key of the VM's class list: the address of this byte.
const char classes_data_key = 0;

std::atomic<bool> tag_set_built{false};

PointerHashTable<> &tag_set()
{
  // Built once on first use, whichever VM's thread gets there first, and
  // kept to the end of the program.
  static PointerHashTable<> set = [] {
    tag_set_built = true;
    return PointerHashTable<>();
  }();
  return set;
}

HSQOBJECT pointer_key(const void *p)
{
  HSQOBJECT k;
  k.tag = OT_USERPOINTER;
  k.flags = 0;
  k.val.raw = 0;
  k.val.pUserPointer = const_cast<void *>(p);
  return k;
}

// The payload of the userdata the registry keeps under a pointer key, or
// null.
void *registry_get_payload(SQVM *vm, const void *key)
{
  // Straight from the registry's table: release hooks call this, and a hook
  // may run in the middle of an instruction, where the stack is not ours.
  HSQOBJECT reg;
  sq_getregistrytable(vm, &reg);
  if (reg.tag != OT_TABLE)
    return nullptr; // the system is being torn down
  SQObjectPtr out;
  if (!reg.val.pTable->Get(pointer_key(key), out))
    return nullptr;
  SQUserPointer payload = nullptr;
  if (out.tag == OT_USERDATA && SQ_SUCCEEDED(sq_obj_getuserdata(&out, &payload, nullptr)))
    return payload;
  return nullptr;
}

ClassList *find_class_list(SQVM *vm)
{
  void *payload = registry_get_payload(vm, &classes_data_key);
  return payload ? *static_cast<ClassList **>(payload) : nullptr;
}

// The class list's release hook, run while the VM closes. The registry
// has let go of the list before this runs, so the release hooks of
// instances that die later find no list and leave the records alone. The
// references the records hold go with the VM's reference table.
void classes_data_release(SQVM *, SQUserPointer payload, SQInteger)
{
  ClassList *list = *static_cast<ClassList **>(payload);
  for (VmClassRecord *rec : list->records)
    delete rec;
  delete list;
}

void noop_release_hook(SQVM *, SQUserPointer, SQInteger) {}

HSQOBJECT new_table_held(SQVM *vm)
{
  sq_newtable(vm);
  HSQOBJECT t;
  sq_getstackobj(vm, -1, &t);
  sq_addref(vm, &t);
  return t;
}

// Copies the slots of one property table into another (a derived class
// starts with its base's properties).
void copy_slots(SQVM *vm, const HSQOBJECT &from, const HSQOBJECT &to)
{
  Object source(vm, from);
  Object::Iterator it;
  while (source.Next(it))
  {
    sq_pushobject(vm, to);
    it.key.Push();
    it.value.Push();
    sq_newslot(vm, -3, SQBool(0));
    sq_poptop(vm);
  }
}

SQInteger meta_get(SQVM *vm)
{
  // this, key, free variable: the getter table.
  sq_push(vm, 2);
  if (SQ_FAILED(sq_rawget(vm, 3)))
  {
    sq_pushnull(vm); // a null error: the VM reports the missing member
    return sq_throwobject(vm);
  }
  sq_push(vm, 1);
  if (SQ_FAILED(sq_call(vm, 1, SQBool(1), SQBool(0))))
    return -1;
  return 1;
}

SQInteger meta_set(SQVM *vm)
{
  // this, key, value, free variable: the setter table.
  sq_push(vm, 2);
  if (SQ_FAILED(sq_rawget(vm, 4)))
  {
    sq_pushnull(vm);
    return sq_throwobject(vm);
  }
  sq_push(vm, 1);
  sq_push(vm, 3);
  if (SQ_FAILED(sq_call(vm, 2, SQBool(0), SQBool(0))))
    return -1;
  return 0;
}

SQInteger meta_weakref(SQVM *vm)
{
  if (SQ_FAILED(sq_weakref(vm, 1)))
    return -1;
  return 1;
}

// Adds name = (native closure with the values on top as free variables) to
// the class or table at the top below them.
void add_closure_slot(SQVM *vm, const char *name, SQFUNCTION fn, SQUnsignedInteger nfree, SQInteger nparams,
                      bool named, bool is_static, const char *doc)
{
  // Stack: target, free values. The key goes below the free values.
  sq_pushstring(vm, name, -1);
  if (nfree)
    for (SQUnsignedInteger i = 0; i < nfree; i++)
      sq_push(vm, -SQInteger(nfree) - 1);
  sq_newclosure(vm, fn, nfree);
  if (nparams > 0)
    sq_setparamscheck(vm, nparams, nullptr);
  if (named)
    sq_setnativeclosurename(vm, -1, name);
  if (doc)
    sq_setnativeclosuredocstring(vm, -1, doc);
  sq_newslot(vm, -3 - SQInteger(nfree), is_static ? SQBool(1) : SQBool(0));
}

void init_class(SQVM *vm, VmClassRecord *rec, const detail::ClassOps &ops, const VmClassRecord *base)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, rec->classObject);
  sq_settypetag(vm, -1, ops.tag);
  add_closure_slot(vm, "constructor", ops.defaultConstructor, 0, 1, false, false, nullptr);

  sq_pushstring(vm, "__setTable", -1);
  rec->setTable = new_table_held(vm);
  sq_newslot(vm, -3, SQBool(1));
  sq_pushstring(vm, "__getTable", -1);
  rec->getTable = new_table_held(vm);
  sq_newslot(vm, -3, SQBool(1));
  if (base)
  {
    copy_slots(vm, base->setTable, rec->setTable);
    copy_slots(vm, base->getTable, rec->getTable);
  }

  sq_pushobject(vm, rec->setTable);
  add_closure_slot(vm, "_set", meta_set, 1, 0, false, false, nullptr);
  sq_poptop(vm);
  sq_pushobject(vm, rec->getTable);
  add_closure_slot(vm, "_get", meta_get, 1, 0, false, false, nullptr);
  sq_poptop(vm);
  add_closure_slot(vm, "weakref", meta_weakref, 0, 0, false, false, nullptr);
  add_closure_slot(vm, "_typeof", ops.metaTypeof, 0, 0, false, false, nullptr);
  add_closure_slot(vm, "_cloned", ops.metaCloned, 0, 0, false, false, nullptr);
  add_closure_slot(vm, "_tostring", ops.metaToString, 0, 0, false, false, nullptr);
  sq_settop(vm, top);
}
} // namespace

bool ClassTypeTagSet::find(const void *tag) { return tag && tag_set().contains(tag); }

void ClassTypeTagSet::emplace(const void *tag) { tag_set().insert(tag); }

bool ClassTypeTagSet::isBuilt() { return tag_set_built; }

ClassList &GetClassesData(SQVM *vm)
{
  if (ClassList *list = find_class_list(vm))
    return *list;
  auto *list = new ClassList;
  list->records.reserve(1);
  SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, const_cast<char *>(&classes_data_key));
  auto **payload = static_cast<ClassList **>(sq_newuserdata(vm, sizeof(ClassList *)));
  *payload = list;
  sq_setreleasehook(vm, -1, classes_data_release);
  sq_rawset(vm, -3);
  sq_settop(vm, top);
  return *list;
}

VmClassRecord *FindClassRecord(SQVM *vm, const ClassTypeTag *tag)
{
  ClassList *list = find_class_list(vm);
  VmClassRecord **rec = list ? list->byTag.find(tag) : nullptr;
  return rec ? *rec : nullptr;
}

namespace detail
{

VmClassRecord *register_class(SQVM *vm, const char *name, const ClassOps &ops, const ClassTypeTag *base,
                              SQInteger inline_size)
{
  if (VmClassRecord *existing = FindClassRecord(vm, ops.tag))
    return existing;
  const VmClassRecord *base_rec = nullptr;
  if (base && !(base_rec = FindClassRecord(vm, base)))
    return nullptr;

  SQInteger top = sq_gettop(vm);
  if (base_rec)
    sq_pushobject(vm, base_rec->classObject);
  if (SQ_FAILED(sq_newclass(vm, base_rec ? SQBool(1) : SQBool(0))) ||
      (inline_size > 0 && SQ_FAILED(sq_setclassudsize(vm, -1, inline_size))))
  {
    sq_settop(vm, top);
    return nullptr;
  }

  ClassTypeTagSet::emplace(ops.tag);
  auto *rec = new VmClassRecord;
  rec->name = name;
  sq_getstackobj(vm, -1, &rec->classObject);
  sq_addref(vm, &rec->classObject);
  sq_settop(vm, top);
  if (ops.name->empty())
  {
    *ops.name = name;
    ops.tag->className = ops.name->c_str();
  }
  ClassList &list = GetClassesData(vm);
  list.records.push_back(rec);
  list.byTag.insert(ops.tag, rec);
  init_class(vm, rec, ops, base_rec);
  return rec;
}

bool has_tag(SQVM *vm, SQInteger idx, const ClassTypeTag *tag)
{
  HSQOBJECT o;
  SQUserPointer found = nullptr;
  if (SQ_SUCCEEDED(sq_getstackobj(vm, idx, &o)) && o.tag == OT_INSTANCE &&
      SQ_SUCCEEDED(sq_getobjtypetag(&o, &found)) && ClassTypeTagSet::find(found))
    for (auto *p = static_cast<const ClassTypeTag *>(found); p; p = p->base)
      if (p == tag)
        return true;
  return false;
}

bool is_instance(SQVM *vm, SQInteger idx, const ClassTypeTag *tag, const char *class_name)
{
  return has_tag(vm, idx, tag) || RaiseArgTypeError(vm, idx, class_name);
}

void *get_native_object(SQVM *vm, SQInteger idx, const ClassTypeTag *tag)
{
  HSQOBJECT o;
  if (SQ_FAILED(sq_getstackobj(vm, idx, &o)) || o.tag != OT_INSTANCE)
    return nullptr;
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_obj_getinstanceup(&o, &up, const_cast<ClassTypeTag *>(tag))) || !up)
    return nullptr;
  // An inline area is there from creation on: without a release hook no
  // constructor has made the object in it (an instance made by the class's
  // `instance`, or a script subclass that never ran the bound constructor).
  if (!sq_getreleasehook(vm, idx))
    return nullptr;
  if (!tag->hasDerived)
    return up;
  // The object may be of a bound type derived from this one: walk from the
  // nearest bound class of the instance's class chain to this type,
  // upcasting on the way. A script subclass carries tag 0, so its chain is
  // climbed to the first bound class.
  SQUserPointer own = nullptr;
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, o);
  if (SQ_SUCCEEDED(sq_getclass(vm, -1)))
    while (SQ_SUCCEEDED(sq_gettypetag(vm, -1, &own)) && !own && SQ_SUCCEEDED(sq_getbase(vm, -1)) &&
           sq_gettype(vm, -1) == OT_CLASS)
      ;
  sq_settop(vm, top);
  if (!ClassTypeTagSet::find(own))
    return nullptr;
  for (auto *p = static_cast<const ClassTypeTag *>(own); p != tag; p = p->base)
  {
    if (!p || !p->upcast)
      return nullptr;
    up = p->upcast(up);
  }
  return up;
}

void enter_instance(SQVM *vm, SQInteger idx, VmClassRecord *rec, void *object, bool owned, SQReleaseHook hook)
{
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  sq_setinstanceup(vm, idx, object);
  sq_setreleasehook(vm, idx, hook);
  if (rec && o.tag == OT_INSTANCE)
  {
    rec->instances.erase(object);
    rec->instances.insert(object, InstanceEntry{o.val.pInstance, owned});
  }
}

void forget_instance(SQVM *vm, const ClassTypeTag *tag, const void *object)
{
  if (VmClassRecord *rec = FindClassRecord(vm, tag))
    rec->instances.erase(object);
}

SQRESULT push_new_instance(SQVM *vm, VmClassRecord *rec)
{
  if (!rec)
    return sq_throwerror(vm, "the class is not registered in this VM");
  sq_pushobject(vm, rec->classObject);
  if (SQ_FAILED(sq_createinstance(vm, -1)))
  {
    sq_poptop(vm);
    return SQ_ERROR;
  }
  sq_remove(vm, -2);
  return SQ_OK;
}

bool unconstructed_this(SQVM *vm, const char *class_name)
{
  if (sq_gettype(vm, 1) != OT_INSTANCE)
  {
    sq_throwerror(vm, FormatTypeError(vm, 1, class_name).c_str());
    return false;
  }
  if (sq_getreleasehook(vm, 1))
  {
    char msg[ERROR_TEXT_SIZE];
    std::snprintf(msg, sizeof msg, "%s is already constructed", class_name);
    sq_throwerror(vm, msg);
    return false;
  }
  return true;
}

SQInteger raise_not_allowed(SQVM *vm, const char *what, const char *class_name)
{
  char msg[ERROR_TEXT_SIZE];
  std::snprintf(msg, sizeof msg, what, class_name);
  return sq_throwerror(vm, msg);
}

SQInteger meta_to_string(SQVM *vm, const char *class_name)
{
  HSQOBJECT self;
  sq_getstackobj(vm, 1, &self);
  char text[256];
  std::snprintf(text, sizeof text, "%s (%p)", class_name, static_cast<void *>(self.val.pInstance));
  sq_pushstring(vm, text, -1);
  return 1;
}

void bind_closure(SQVM *vm, const HSQOBJECT &target, const char *name, SQFUNCTION thunk, const void *bytes,
                  size_t nbytes, SQInteger nparams, bool is_static, const char *doc)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, target);
  void *payload = sq_newuserdata(vm, SQUnsignedInteger(nbytes));
  std::memcpy(payload, bytes, nbytes);
  sq_setreleasehook(vm, -1, noop_release_hook);
  add_closure_slot(vm, name, thunk, 1, nparams, true, is_static, doc);
  sq_settop(vm, top);
}

void set_class_native(SQVM *vm, const HSQOBJECT &cls, const char *name, SQFUNCTION native, SQInteger nparams)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  add_closure_slot(vm, name, native, 0, nparams, false, false, nullptr);
  sq_settop(vm, top);
}

void bind_declared(SQVM *vm, const HSQOBJECT &cls, SQFUNCTION native, const char *decl, const char *doc)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_new_closure_slot_from_decl(vm, native, 0, decl, doc);
  sq_settop(vm, top);
}

bool has_arguments(SQVM *vm, SQInteger needed, SQInteger nfree)
{
  // The stack holds this, the arguments and the free variables.
  SQInteger passed = sq_gettop(vm) - 1 - nfree;
  if (passed >= needed)
    return true;
  char msg[ERROR_TEXT_SIZE];
  std::snprintf(msg, sizeof msg, "wrong number of parameters (%d passed, %d required)", int(passed), int(needed));
  sq_throwerror(vm, msg);
  return false;
}

const void *free_variable_bytes(SQVM *vm)
{
  SQUserPointer p = nullptr;
  sq_getuserdata(vm, -1, &p, nullptr);
  return p;
}

SQInteger raise_this_type_error(SQVM *vm, const char *class_name)
{
  return sq_throwerror(vm, FormatTypeError(vm, 1, class_name).c_str());
}

} // namespace detail
} // namespace Sqglue
