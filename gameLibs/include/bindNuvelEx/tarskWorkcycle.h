#pragma once
// The script module "tarsk.workcycle": deferred calls, timers in seconds by
// id and a blocking sleep. Each registered VM has one record in a
// process-wide table (main thread only); the host steps a VM with
// update_tarsk_workcycle and removes its record at close.
class SqModules;
struct SQVM;

namespace bindnuvel
{
// Registers the module and the manager's VM (under the name, "<unknown>"
// when null or empty). Off the main thread the VM's record is made by a
// delayed action run on the main thread.
void bind_tarsk_workcycle(SqModules *modules, bool update_in_cycle_actions, const char *name);
// One step: every deferred call queued before it, then the timers that came
// due, in list order. Nothing for a VM without a record.
void update_tarsk_workcycle(SQVM *vm);
// Milliseconds until a step of some VM has work: 0 for a deferred call
// (or timers whose clock a first step has yet to start), -1 when no VM has
// a timer or a deferred call. For a loop that sleeps until then.
int tarsk_workcycle_due_in_ms();
// Drops the record; pending calls and timers never run.
void unbind_tarsk_workcycle(SQVM *vm);
void reset_tarsk_workcycle_clock(SQVM *vm);
// Drops every timer and deferred call; the record stays.
void clear_tarsk_workcycle(SQVM *vm);
// The engine's regular callback: steps every record registered with the
// cycle-action flag.
void sq_cycle_actions(void *);

// The millisecond clock of the steps (get_time_msec unless a test sets one).
extern int (*workcycle_msec_clock)();
} // namespace bindnuvel
