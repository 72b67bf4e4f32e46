#pragma once
// The flat sq_ API: the one door into a Nuvel script system for native code.
//
// Stack indexes: a negative index counts from the top (-1 the topmost value),
// 0 and above count from the current frame's base (1 its first slot, 0 the
// slot just below it). Indexes are not range-checked; callers stay inside
// their frame. Results: 0 success, -1 failure with the thread's last error
// set (unless an entry says otherwise); nothing pushed or popped on failure
// unless an entry says otherwise.
#include <nuvel/object.h>
#include <nuvel/sharedState.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/vm.h>

// A class member found by name once and reached by index afterwards.
struct SQMemberHandle
{
  SQInteger index = 0;   // bits 0-21 of the member index
  bool isStatic = false; // a method or static value: lives in the class's methods
  bool isNative = false; // a native field in the instance's inline user data
};

// (thread, foreign pointer, 0), once when the thread is finalized.
using SQVMReleaseHook = SQReleaseHook;

// ---- errors ----
SQRESULT sq_throwerror(SQVM *v, const SQChar *err);
// "unexpected type <name of the tag>".
SQRESULT sq_throwinvalidtype(SQVM *v, SQObjectType type);
// Moves the top value into the last error and pops it.
SQRESULT sq_throwobject(SQVM *v);
void sq_reseterror(SQVM *v);
void sq_getlasterror(SQVM *v);
void sq_throwparamtypeerror(SQVM *v, SQInteger nparam, SQInteger typemask, SQInteger type);

// ---- lifecycle ----
SQVM *sq_open(SQInteger initialstacksize);
// A new thread of the friend's system, also pushed onto the friend's stack.
SQVM *sq_newthread(SQVM *friendvm, SQInteger initialstacksize);
// Closes the whole system; any of its threads may be passed.
void sq_close(SQVM *v);
// 2 suspended, 1 running code, 0 idle.
SQInteger sq_getvmstate(SQVM *v);
SQBool sq_canaccessfromthisthread(SQVM *v);
// Pushes onto dest a copy of src's value at idx.
void sq_move(SQVM *dest, SQVM *src, SQInteger idx);

// ---- hooks and handlers ----
// The top (null, closure or native closure) becomes the handler and is
// popped; any other value changes nothing.
void sq_seterrorhandler(SQVM *v);
HSQOBJECT sq_geterrorhandler(SQVM *v);
void sq_setdebughook(SQVM *v);
void sq_setnativedebughook(SQVM *v, SQDEBUGHOOK hook);
SQWATCHDOGHOOK sq_setwatchdoghook(SQVM *v, SQWATCHDOGHOOK hook);
SQBool sq_kickwatchdog(SQVM *v);
// Negative and zero store 0; kicks the watchdog; answers the previous timeout.
SQInteger sq_setwatchdogtimeout(SQVM *v, SQInteger ms);
SQUserPointer sq_setauxhook1(SQVM *v, SQUserPointer p);
SQUserPointer sq_setauxhook2(SQVM *v, SQUserPointer p);
void sq_setprintfunc(SQVM *v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(SQVM *v);
SQPRINTFUNCTION sq_geterrorfunc(SQVM *v);
void sq_setcompilererrorhandler(SQVM *v, SQCOMPILERERROR f);
SQCOMPILERERROR sq_getcompilererrorhandler(SQVM *v);
void sq_setcompilerdiaghandler(SQVM *v, SQCOMPILERDIAGCB f);
SQCOMPILELINEHOOK sq_setcompilelinehook(SQVM *v, SQCOMPILELINEHOOK hook);

// ---- foreign pointers and release hooks ----
void sq_setforeignptr(SQVM *v, SQUserPointer p);
SQUserPointer sq_getforeignptr(SQVM *v);
void sq_setsharedforeignptr(SQVM *v, SQUserPointer p);
SQUserPointer sq_getsharedforeignptr(SQVM *v);
void sq_setvmreleasehook(SQVM *v, SQVMReleaseHook hook);
SQVMReleaseHook sq_getvmreleasehook(SQVM *v);
void sq_setsharedreleasehook(SQVM *v, SQSharedReleaseHook hook);
SQSharedReleaseHook sq_getsharedreleasehook(SQVM *v);
SQRESULT sq_setvmauxword(SQVM *v, SQUserPointer word);
void sq_setsharedseed(SQVM *v, SQUnsignedInteger32 seed);

// ---- shared switches ----
void sq_notifyallexceptions(SQVM *v, SQBool enable);
void sq_setlineinfoinexpressions(SQVM *v, SQBool enable);
void sq_setvartraceflag(SQVM *v, SQBool enable);
SQBool sq_isvartracesupported();
// Bit 2 of the compile-option word enables closure hoisting.
inline constexpr SQUnsignedInteger SQ_COMPILE_OPTION_CLOSURE_HOISTING = 2;
void sq_setcompilationoption(SQVM *v, SQUnsignedInteger mask, SQBool enable);
SQBool sq_checkcompilationoption(SQVM *v, SQUnsignedInteger mask);
// Sets or clears bit 0x400 of the default language flags; answers the new word.
SQUnsignedInteger sq_setlangflag10(SQVM *v, SQBool enable);

// ---- memory and collection ----
SQAllocContext *sq_getallocctx(SQVM *v);
void *sq_malloc(SQAllocContext *ctx, SQUnsignedInteger size);
void *sq_realloc(SQAllocContext *ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(SQAllocContext *ctx, void *p, SQUnsignedInteger size);
// Valid until the next request.
SQChar *sq_getscratchpad(SQVM *v, SQInteger minsize);
SQInteger sq_collectgarbage(SQVM *v);
// Pushes an array of the unreachable objects (or null) instead of freeing them.
SQRESULT sq_resurrectunreachable(SQVM *v);

// ---- stack shape ----
SQInteger sq_gettop(SQVM *v);
void sq_settop(SQVM *v, SQInteger newtop);
void sq_pop(SQVM *v, SQInteger n);
void sq_poptop(SQVM *v);
void sq_remove(SQVM *v, SQInteger idx);
void sq_push(SQVM *v, SQInteger idx);
SQRESULT sq_reservestack(SQVM *v, SQInteger n);

// ---- pushing ----
void sq_pushnull(SQVM *v);
// len -1: up to the terminating zero; a null text with a non-zero length pushes null.
void sq_pushstring(SQVM *v, const SQChar *s, SQInteger len);
void sq_pushinteger(SQVM *v, SQInteger n);
void sq_pushbool(SQVM *v, SQUnsignedInteger b);
void sq_pushfloat(SQVM *v, SQFloat f);
void sq_pushuserpointer(SQVM *v, SQUserPointer p);
void sq_pushthread(SQVM *v, SQVM *thread);
void sq_pushobject(SQVM *v, HSQOBJECT obj);
void sq_pushroottable(SQVM *v);
void sq_pushregistrytable(SQVM *v);
void sq_pushconsttable(SQVM *v);
SQRESULT sq_setroottable(SQVM *v);
SQRESULT sq_setconsttable(SQVM *v);

// ---- reading (out parameters written only on success) ----
SQObjectType sq_gettype(SQVM *v, SQInteger idx);
SQRESULT sq_getinteger(SQVM *v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(SQVM *v, SQInteger idx, SQFloat *f);
SQRESULT sq_getbool(SQVM *v, SQInteger idx, SQUnsignedInteger *b);
void sq_tobool(SQVM *v, SQInteger idx, SQUnsignedInteger *b);
SQRESULT sq_getstring(SQVM *v, SQInteger idx, const SQChar **c);
SQRESULT sq_getstringandsize(SQVM *v, SQInteger idx, const SQChar **c, SQInteger *size);
SQRESULT sq_getuserpointer(SQVM *v, SQInteger idx, SQUserPointer *p);
SQRESULT sq_getthread(SQVM *v, SQInteger idx, SQVM **thread);
SQRESULT sq_getstackobj(SQVM *v, SQInteger idx, HSQOBJECT *po);

// ---- converting and comparing ----
SQRESULT sq_typeof(SQVM *v, SQInteger idx);
SQRESULT sq_tostring(SQVM *v, SQInteger idx);
SQRESULT sq_clone(SQVM *v, SQInteger idx);
// -1 at the top against -2; 0 when the comparison failed.
SQInteger sq_cmp(SQVM *v);
SQHash sq_gethash(SQVM *v, SQInteger idx);
SQInteger sq_getsize(SQVM *v, SQInteger idx);

// ---- handles ----
void sq_addref(SQVM *v, HSQOBJECT *po);
SQBool sq_release(SQVM *v, HSQOBJECT *po);
SQUnsignedInteger sq_getrefcount(SQVM *v, HSQOBJECT *po);
SQUnsignedInteger sq_getobjrefcount(SQVM *v, HSQOBJECT *po);
void sq_getregistrytable(SQVM *v, HSQOBJECT *out);
const SQChar *sq_gettypename(SQObjectType type);
const SQChar *sq_objtostring(const HSQOBJECT *o);
SQInteger sq_objtointeger(const HSQOBJECT *o);
SQFloat sq_objtofloat(const HSQOBJECT *o);
SQBool sq_objtobool(const HSQOBJECT *o);
SQUserPointer sq_objtouserpointer(const HSQOBJECT *o);
SQBool sq_obj_is_true(const HSQOBJECT *o);
SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag);
SQInteger sq_obj_getsize(const HSQOBJECT *o);
SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag);
// Reads without raising; the value is also pushed (the caller pops it).
SQRESULT sq_obj_get(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQInteger flags);
SQRESULT sq_obj_set(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool raw);
SQRESULT sq_obj_newslot(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool bstatic);
SQBool sq_obj_cmp(SQVM *v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res);
SQBool sq_obj_cmp_inplace(SQVM *v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res);
SQBool sq_obj_is_equal(SQVM *v, const HSQOBJECT *a, const HSQOBJECT *b);
SQBool sq_obj_is_deep_equal(const HSQOBJECT *a, const HSQOBJECT *b, SQInteger depth);

// ---- creating objects (each pushes the new object) ----
void sq_newtable(SQVM *v);
void sq_newtableex(SQVM *v, SQInteger initialcapacity);
void sq_newarray(SQVM *v, SQInteger size);
SQUserPointer sq_newuserdata(SQVM *v, SQUnsignedInteger size);
SQRESULT sq_newclass(SQVM *v, SQBool hasbase);
SQRESULT sq_createinstance(SQVM *v, SQInteger idx);

// ---- arrays ----
SQRESULT sq_arrayappend(SQVM *v, SQInteger idx);
SQRESULT sq_arraypop(SQVM *v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(SQVM *v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(SQVM *v, SQInteger idx);
SQRESULT sq_arrayremove(SQVM *v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(SQVM *v, SQInteger idx, SQInteger destpos);
SQRESULT sq_clear(SQVM *v, SQInteger idx, SQBool shrink);

// ---- user data and tags ----
SQRESULT sq_getuserdata(SQVM *v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag);
SQRESULT sq_settypetag(SQVM *v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(SQVM *v, SQInteger idx, SQUserPointer *typetag);
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag);
void sq_setreleasehook(SQVM *v, SQInteger idx, SQReleaseHook hook);
SQReleaseHook sq_getreleasehook(SQVM *v, SQInteger idx);

// ---- classes, instances, native fields, member handles ----
SQRESULT sq_getclass(SQVM *v, SQInteger idx);
SQRESULT sq_getbase(SQVM *v, SQInteger idx);
// -2 a class, -1 the value: 1 or 0; -1 when -2 is not a class.
SQInteger sq_instanceof(SQVM *v);
SQRESULT sq_setinstanceup(SQVM *v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(SQVM *v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag);
SQRESULT sq_setclassudsize(SQVM *v, SQInteger idx, SQInteger udsize);
SQRESULT sq_registernativefield(SQVM *v, SQInteger idx, const SQChar *name, SQInteger offset, SQInteger type);
SQRESULT sq_getmemberhandle(SQVM *v, SQInteger idx, SQMemberHandle *handle);
SQRESULT sq_getbyhandle(SQVM *v, SQInteger idx, const SQMemberHandle *handle);
SQRESULT sq_setbyhandle(SQVM *v, SQInteger idx, const SQMemberHandle *handle);
SQRESULT sq_getmemberslotbyhandle(SQVM *v, const HSQOBJECT *self, const SQMemberHandle *handle, SQObjectPtr **slot);

// ---- keyed access ----
SQRESULT sq_get(SQVM *v, SQInteger idx);
SQRESULT sq_rawget(SQVM *v, SQInteger idx);
SQRESULT sq_set(SQVM *v, SQInteger idx);
SQRESULT sq_rawset(SQVM *v, SQInteger idx);
SQRESULT sq_newslot(SQVM *v, SQInteger idx, SQBool bstatic);
SQRESULT sq_newmember(SQVM *v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(SQVM *v, SQInteger idx, SQBool pushval);
SQRESULT sq_rawdeleteslot(SQVM *v, SQInteger idx, SQBool pushval);

// ---- delegates, weak references, iteration ----
SQRESULT sq_setdelegate(SQVM *v, SQInteger idx);
SQRESULT sq_getdelegate(SQVM *v, SQInteger idx);
SQRESULT sq_weakref(SQVM *v, SQInteger idx);
SQRESULT sq_getweakrefval(SQVM *v, SQInteger idx);
// Iterator at the top (null to start): pushes key and value, 0; -1 at the end.
SQRESULT sq_next(SQVM *v, SQInteger idx);

// ---- calls ----
// The function sits below the params parameters (this first).
SQRESULT sq_call(SQVM *v, SQInteger params, SQBool retval, SQBool raiseerror);
// Returned by the native function that asks for it: SQ_TAILCALL_FLAG or -1.
SQRESULT sq_tailcall(SQVM *v, SQInteger nparams);
SQRESULT sq_resume(SQVM *v, SQBool retval, SQBool raiseerror);
SQInteger sq_suspendvm(SQVM *v);
SQRESULT sq_wakeupvm(SQVM *v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror);

// ---- native closures ----
// The topmost value becomes free variable 0; the free values are popped.
void sq_newclosure(SQVM *v, SQFUNCTION func, SQUnsignedInteger nfreevars);
// nparamscheck: 0 none, n exactly n (this counted), -n at least n; -99999 the
// number of masks. Type-mask letters "oifnbstaucgpvyxr", "." any, "|" joins.
SQRESULT sq_setparamscheck(SQVM *v, SQInteger nparamscheck, const SQChar *typemask);
inline constexpr SQInteger SQ_MATCHTYPEMASKSTRING = -99999;
SQRESULT sq_setnativeclosurename(SQVM *v, SQInteger idx, const SQChar *name);
SQRESULT sq_getclosureinfo(SQVM *v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars);
SQRESULT sq_getclosurename(SQVM *v, SQInteger idx);
SQRESULT sq_bindenv(SQVM *v, SQInteger idx);

// ---- free variables and the call stack ----
const SQChar *sq_getfreevariable(SQVM *v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_setfreevariable(SQVM *v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_getcallee(SQVM *v);
const SQChar *sq_getlocal(SQVM *v, SQUnsignedInteger level, SQUnsignedInteger nseq);
SQBool sq_getvartrace(SQVM *v, const HSQOBJECT *val, const HSQOBJECT *key, SQChar *buf, SQInteger size);

// ---- documentation texts ----
SQRESULT sq_setnativeclosuredocstring(SQVM *v, SQInteger idx, const SQChar *doc);
SQRESULT sq_setobjdocstring(SQVM *v, const HSQOBJECT *obj, const SQChar *doc);

#define SQ_SUCCEEDED(res) ((res) >= 0)
#define SQ_FAILED(res) ((res) < 0)
