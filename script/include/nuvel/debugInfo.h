#pragma once
// What a thread knows about running code: call-stack queries, local
// variables, frame tables for error reports and task traces, and the
// "ERROR TRACE" formatter.
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

struct SQStackInfos
{
  const SQChar *funcname;
  const SQChar *source;
  SQInteger line;
};

struct SQStackInfosEx
{
  const SQChar *funcname;
  const SQChar *source;
  SQInteger line;
  SQObjectPtr funcnameObj; // null when the function has no name
  SQObjectPtr sourceObj;
};

struct SQFunctionInfo
{
  SQUserPointer funcid; // the prototype's address
  const SQChar *name;
  const SQChar *source;
  SQInteger line; // the function's first line
};

// "null", "bool true", "integer 5", "float 1.5" or "<table>", snprintf-cut.
void sq_describevalue(const SQObject &o, SQChar *buf, SQInteger size);
// Level 0 is the running frame. -1 (record untouched) when out of range.
SQInteger sq_stackinfos(SQVM *v, SQInteger level, SQStackInfos *si);
// The line of the frame at ip (-1 for a native frame), with the names as values.
SQInteger sq_frame_stackinfos(const CallInfo &ci, const SQInstruction *ip, SQStackInfosEx *out);
// -1 with "the object is not a closure" unless the level runs a script closure.
SQRESULT sq_getfunctioninfo(SQVM *v, SQInteger level, SQFunctionInfo *fi);
// The n-th variable live at instruction nop: pushes its slot's value and
// answers its name; null when there is none.
const SQChar *sq_proto_local_name(SQFunctionProto *func, SQVM *v, SQInteger stackbase, SQInteger n, SQInteger nop);

// A frame table ("func", "source", "line", maybe "awaited", "locals",
// "localsMore"). values/nvalues: the frame's stack slots (null: no locals);
// suspended: the values are a suspended generator's saved stack.
SQObjectPtr sq_frame_table(SQVM *v, const CallInfo &ci, const SQInstruction *ip, bool awaited,
                           const SQObjectPtr *values, SQInteger nvalues, bool suspended);
// Frame tables from the running frame down to the nearest root frame.
SQObjectPtr sq_callstack_snapshot(SQVM *v);
// Appends the frame table of an awaited frame (values from the generator's
// saved stack while it is suspended).
void sq_append_awaited_frame(SQVM *v, SQArray *arr, const CallInfo &ci, SQGenerator *gen);
// {func, source, line, kind}.
void sq_make_trace_record(SQObjectPtr &out, SQVM *v, const SQObject &source, const SQObject &func, SQInteger line,
                          const SQChar *kind);

// Appends the text of a trace array; false (nothing appended) for anything
// else or when no line came out.
bool sqasync_format_task_trace(SQVM *v, const SQObject &trace, SQVector<SQChar> &out);
// Prints "\nERROR TRACE\n" and the text through printer when there is any.
void sqasync_print_error_trace(SQVM *v, const SQObject &trace, SQPRINTFUNCTION printer);
