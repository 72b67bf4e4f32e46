// Filling a script table from native code.
#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueTable.h>

namespace Sqglue
{

namespace
{
Object new_table(SQVM *vm)
{
  sq_newtable(vm);
  // The object takes hold of the table before the pop, so the table outlives its stack slot and
  // the stack ends as it began.
  Object t = Object::FromStack(vm, -1);
  sq_poptop(vm);
  return t;
}
} // namespace

Table::Table(SQVM *vm) : Object(new_table(vm)) {}

Table &Table::addTop(const SQChar *name, bool is_static)
{
  // Stack: value; the table, the key and the value again go above it.
  SQVM *vm = GetVM();
  // One below the value the caller pushed, so the final sq_settop drops that value too, along with
  // whatever a failed sq_newslot leaves behind.
  SQInteger top = sq_gettop(vm) - 1;
  Push();
  sq_pushstring(vm, name, -1);
  // With the table and the key above it, the value is at -3; its copy on top then puts the table
  // at -3 for sq_newslot.
  sq_push(vm, -3);
  sq_newslot(vm, -3, is_static ? SQBool(1) : SQBool(0));
  sq_settop(vm, top);
  return *this;
}

Table &Table::SetValueInt(const SQChar *name, int32_t value, bool is_static)
{
  return SetValueInt64(name, value, is_static);
}

Table &Table::SetValueInt64(const SQChar *name, int64_t value, bool is_static)
{
  sq_pushinteger(GetVM(), SQInteger(value));
  return addTop(name, is_static);
}

Table &Table::SetValueString(const SQChar *name, const SQChar *text, SQInteger length, bool is_static)
{
  // A null text is stored as an empty string, and its length is ignored.
  sq_pushstring(GetVM(), text ? text : "", text ? length : 0);
  return addTop(name, is_static);
}

Table &Table::SetValueObject(const SQChar *name, const Object &value, bool is_static)
{
  sq_pushobject(GetVM(), value.GetObject());
  return addTop(name, is_static);
}

void Table::bindThunk(const SQChar *name, SQFUNCTION thunk, const void *fn, size_t size, SQInteger nparams,
                      bool is_static, const SQChar *doc)
{
  detail::bind_closure(GetVM(), GetObject(), name, thunk, fn, size, nparams, is_static, doc);
}

} // namespace Sqglue
