// "launcher.sciter": the scripts' hands on the main window's page, over the
// DOM helpers (an argument of letters, digits, '_' and '-' is an id, any
// other text a selector for the natives that act on several elements).
#include "scriptModules.h"

#include <launcher/domHelpers.h>
#include <launcher/scriptConstants.h>

#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/sqModules.h>

namespace scripthost
{
namespace
{
constexpr ScriptIntConstant state_constants[] = {
  {"STATE_LINK", 0x1},
  {"STATE_HOVER", 0x2},
  {"STATE_ACTIVE", 0x4},
  {"STATE_FOCUS", 0x8},
  {"STATE_VISITED", 0x10},
  {"STATE_CURRENT", 0x20},
  {"STATE_CHECKED", 0x40},
  {"STATE_DISABLED", 0x80},
  {"STATE_READONLY", 0x100},
  {"STATE_EXPANDED", 0x200},
  {"STATE_COLLAPSED", 0x400},
  {"STATE_INCOMPLETE", 0x800},
  {"STATE_ANIMATING", 0x1000},
  {"STATE_FOCUSABLE", 0x2000},
  {"STATE_ANCHOR", 0x4000},
  {"STATE_SYNTHETIC", 0x8000},
  {"STATE_OWNS_POPUP", 0x10000},
  {"STATE_TABFOCUS", 0x20000},
  {"STATE_EMPTY", 0x40000},
  {"STATE_BUSY", 0x80000},
  {"STATE_POPUP", 0x8000000},
  {"STATE_PRESSED", 0x4000000},
};

void set_state(const char *target, int32_t set, int32_t clear)
{
  set_control_state(target, uint32_t(set), uint32_t(clear));
}
int32_t get_state(const char *id) { return int32_t(get_control_state(id)); }
// The flag as a script writes it: true/false or a number, taken by its
// truth.
void display(const char *target, Sqglue::Object flag) { display_element(target, truth_of(flag.GetVM(), flag)); }

// A bool, an integer (low 32 bits), a float or a string becomes the
// control's value; any other value changes nothing.
void set_value(const char *id, Sqglue::Object value)
{
  SQVM *vm = value.GetVM();
  sq_pushobject(vm, value.GetObject());
  switch (value.GetType())
  {
    case OT_BOOL:
    {
      SQUnsignedInteger b = 0;
      sq_getbool(vm, -1, &b);
      set_element_value_bool(id, b != 0);
      break;
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(vm, -1, &i);
      set_element_value_int(id, int32_t(uint32_t(uint64_t(i))));
      break;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, -1, &f);
      set_element_value_float(id, float(f));
      break;
    }
    case OT_STRING:
    {
      const SQChar *s = nullptr;
      sq_getstring(vm, -1, &s);
      set_element_value_text(id, s);
      break;
    }
    default: break;
  }
  sq_poptop(vm);
}

// getValue(id, [default]): the control's value by its type; the default (or
// null) for a missing element or a value of another type.
SQInteger get_value(SQVM *vm)
{
  const SQChar *id = nullptr;
  sq_getstring(vm, 2, &id);
  const ElementValue v = get_element_value(id);
  switch (v.kind)
  {
    case ElementValue::BOOLEAN: sq_pushbool(vm, v.b); break;
    case ElementValue::INTEGER: sq_pushinteger(vm, v.i); break;
    case ElementValue::FLOAT: sq_pushfloat(vm, v.f); break;
    case ElementValue::TEXT: sq_pushstring(vm, v.text.c_str(), SQInteger(v.text.size())); break;
    default:
      if (sq_gettop(vm) >= 3)
        sq_push(vm, 3);
      else
        sq_pushnull(vm);
  }
  return 1;
}
} // namespace

void register_launcher_sciter(SqModules *modules)
{
  Sqglue::Table t(modules->getVM());
  set_int_constants(t, state_constants);
  t.BindFunc("setControlState", set_state)
    .BindFunc("getControlState", get_state)
    .BindFunc("enable", enable_element)
    .BindFunc("disable", disable_element)
    .BindFunc("isEnabled", is_element_enabled)
    .BindFunc("check", check_element)
    .BindFunc("uncheck", uncheck_element)
    .BindFunc("isChecked", is_element_checked)
    .BindFunc("show", show_element)
    .BindFunc("hide", hide_element)
    .BindFunc("display", display)
    .BindFunc("isVisible", is_element_visible)
    .BindFunc("exists", element_exists)
    .BindFunc("setHtml", set_element_html)
    .BindFunc("setOuterHtml", set_element_outer_html)
    .BindFunc("setAttribute", set_element_attribute)
    .BindFunc("setStyleAttribute", set_element_style_attribute)
    .BindFunc("setText", set_element_text)
    .BindFunc("hidePartialOverflow", hide_partial_overflow)
    .BindFunc("setValue", set_value);
  bind_native_function(t, "getValue", get_value, -2, ".s", nullptr, 0, nullptr, true);
  modules->addNativeModule("launcher.sciter", t);
}
} // namespace scripthost
