#pragma once
// How much memory a script value holds (script/diagnostics/): a walk over
// the value and everything reachable from it that adds up an estimate of
// the bytes and histograms by size, type, table nodes, string and array
// lengths; and the four memory-tracing entries of a build without variable
// tracing, which only log. The engine bindings register them into the
// native module "tarsk.memtrace".
#include <nuvel/nuvel.h>

// The declarations the three measuring functions are registered under.
inline constexpr const SQChar SQ_MEMTRACE_SIZE_DECL[] = "get_nuvel_object_size(obj: any): table";
inline constexpr const SQChar SQ_MEMTRACE_SIZE_STRING_DECL[] = "get_nuvel_object_size_as_string(obj: any): string";
inline constexpr const SQChar SQ_MEMTRACE_LARGER_DECL[] = "is_nuvel_object_larger_than(obj: any, size: int): bool";

// The value at 2: a table {size, size_histogram, table_nodes_histogram,
// string_lengths_histogram, array_lengths_histogram, type_count_histogram,
// type_size_histogram}.
SQInteger get_nuvel_object_size(SQVM *v);
// The value at 2: the printable report, beginning with
// "WARNING: Recursion detected\n" when a container holds itself.
SQInteger get_nuvel_object_size_as_string(SQVM *v);
// The value at 2 against the positive limit at 3: whether the total exceeds
// it; the walk stops once the total reaches the limit.
SQInteger is_nuvel_object_larger_than(SQVM *v);

// Adds the three measuring functions under their declarations to the table
// at the top (it stays there).
SQRESULT sqstd_register_memtrace_measures(SQVM *v);

namespace sqmemtrace
{
// Each writes its "compile exe with SqVarTrace=yes to call ..." line to the
// engine log at error level and does nothing else.
void reset_statistics_for_current_vm();
void reset_all();
void dump_statistics_for_current_vm(SQVM *v, int num_top);
void dump_all();
} // namespace sqmemtrace
