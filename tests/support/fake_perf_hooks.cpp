// Performance events as the rest of the kernel meets them, for programs
// that do not test them: no task has events, so a switch, a tick, a fork
// or an exit has nothing to do, no event asks for records, and the open
// call (in the system-call table some programs link) makes none.
#include <orvane/perf_event.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/syscalls.h>

extern "C" {
// No event asks for records (the exit path reads these).
atomic_t nr_perf_mmap_events;
atomic_t nr_perf_comm_events;
atomic_t nr_perf_task_events;
// Nobody listens for software events (the switch reads it).
atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
void perf_boot_init(void) {}
void perf_task_switch_out(struct task_struct *, struct task_struct *) {}
void perf_task_switch_in(struct task_struct *, int) {}
void perf_tick_rotate(struct task_struct *, int) {}
int perf_task_inherit_events(struct task_struct *child)
{
	child->perf_event_ctxp = nullptr;
	mutex_init(&child->perf_event_mutex, "&child->perf_event_mutex");
	INIT_LIST_HEAD(&child->perf_event_list);
	return 0;
}
void perf_task_context_release(struct task_struct *) {}
void perf_task_exit_events(struct task_struct *) {}
int perf_owned_events_disable(void) { return 0; }
int perf_owned_events_enable(void) { return 0; }
void perf_debug_dump_hook(void) {}
void perf_record_mmap(struct vm_area_struct *) {}
void perf_record_comm(struct task_struct *) {}
void perf_note_fork(struct task_struct *) {}
void perf_count_sw_event(u32, u64, int, struct trap_frame *, u64) {}
// Nothing is ever queued.
void perf_run_pending_work(void) {}
// The system-call table names the open call; without the perf core it has
// no events to give.
long sys_perf_event_open(struct perf_event_attr __user *, s32, s32, s32, u32) { return -ENOSYS; }
}
