// include/orvane/perf_event.h: performance events: the event and context
// records, the operations of an event source, the calls of the scheduler,
// fork, exit and the fault paths, and what the core, its sampling side and
// the event file share.
#pragma once
#include <orvane/abi/perf_event.h>
#include <orvane/atomic.h>
#include <orvane/atomic64.h>
#include <orvane/hrtimer.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock.h>
#include <orvane/types.h>
#include <orvane/wait.h>

extern "C" {
struct task_struct;
struct user_struct;
struct trap_frame;
struct vm_area_struct;
struct file;
struct fasync_struct;
struct pid_ns_record;
struct page;
struct perf_event;
struct notifier_block;
struct vm_area_ops;
struct file_operations;

// The operations of an event source, in slot order. start, stop and
// unthrottle are optional; an event without unthrottle is never throttled.
struct perf_pmu_ops {
	int (*enable)(struct perf_event *event);
	void (*disable)(struct perf_event *event);
	int (*start)(struct perf_event *event);
	void (*stop)(struct perf_event *event);
	void (*read)(struct perf_event *event);
	void (*unthrottle)(struct perf_event *event);
};

#define PERF_HW_THROTTLED (~(u64)0)

// What the monitor and the clock events keep of an event.
struct perf_hw_state {
	unsigned long config_base; // the monitor's control image (PMLCa on the e500)
	unsigned long event_base;  // its second control image (PMLCb)
	int idx;                   // counter, -1 when none
	atomic64_t prev_count;     // raw counter value last folded in
	u64 period;
	u64 prev_period;
	atomic64_t period_remaining;
	u64 tick_overflows; // overflows this tick; PERF_HW_THROTTLED when throttled
	u64 freq_time_stamp;
	u64 freq_count_stamp;
	// The clock events.
	struct hrtimer timer;
	s64 remaining_ns;
	u64 clock_prev; // clock value at the last read
};

// One entry of the global list of work deferred from interrupt context.
struct perf_pending_entry {
	struct perf_pending_entry *next;
	void (*func)(struct perf_pending_entry *entry);
};

// The mapped sample buffer of an event: the control page, then nr_pages
// data pages (0 or a power of two).
struct perf_sample_buffer {
	int page_order;
	int nr_pages;
	int writable;
	long locked_pages; // counted against the space's limit beyond the allowance
	atomic_t poll;     // poll code of the last wake-up
	atomic_t events;   // samples since the last wake-up
	atomic_t head;     // next write position
	atomic_t done_head;
	atomic_t lock; // writer's processor, -1 when free
	atomic_t wakeup;
	atomic_t lost;
	long watermark; // bytes
	struct user_struct *user; // charged for the pages; a reference
	struct rcu_callback rcu;
	struct perf_event_mmap_page *user_page;
	void *data_pages[];
};

// The codes a buffer's wake-up leaves for poll and for SIGIO (input ready,
// and the hang-up of an event whose overflow budget ran out).
constexpr int PERF_POLL_IN = 0x20001;
constexpr int PERF_POLL_HUP = 0x20006;

#define PERF_EVENT_STATE_ERROR -2
#define PERF_EVENT_STATE_OFF -1
#define PERF_EVENT_STATE_INACTIVE 0
#define PERF_EVENT_STATE_ACTIVE 1

struct perf_context;
struct perf_sample_data;

typedef void (*perf_overflow_handler_t)(struct perf_event *event, int nmi, struct perf_sample_data *data,
					struct trap_frame *regs);

struct perf_event {
	struct list_head group_entry;
	struct list_head event_entry;
	struct list_head members;
	s32 member_count;
	struct perf_event *leader;
	struct perf_event *redirect;
	const struct perf_pmu_ops *ops;
	s32 state;
	atomic64_t count;
	u64 enabled_ns;
	u64 running_ns;
	u64 enabled_mark;
	u64 running_mark;
	u64 stopped_mark;
	struct perf_event_attr attr;
	struct perf_hw_state hw;
	struct perf_context *context;
	struct file *file;
	atomic64_t copies_enabled_ns;
	atomic64_t copies_running_ns;
	struct mutex child_mutex;
	struct list_head copies;      // head: this event's inherited copies
	struct list_head copy_entry;  // link: in the source event's copies
	struct perf_event *inherited_from;
	s32 active_cpu;
	s32 cpu;
	struct list_head owner_entry;
	struct task_struct *owner;
	struct mutex mmap_mutex;
	atomic_t map_count;
	struct perf_sample_buffer *buffer;
	struct waitqueue_head pollers;
	struct fasync_struct *fasync;
	s32 pending_wakeup;
	s32 pending_kill;
	s32 pending_disable;
	struct perf_pending_entry pending;
	atomic_t overflow_budget;
	void (*on_free)(struct perf_event *event);
	struct rcu_callback rcu;
	struct pid_ns_record *pid_ns;
	u64 id;
	perf_overflow_handler_t on_overflow;
};

struct perf_context {
	spinlock_t lock;
	struct mutex mutex;
	struct list_head group_list;
	struct list_head event_list;
	s32 event_total;
	s32 active_total;
	s32 scheduled;
	s32 stat_total;
	atomic_t refs;
	struct task_struct *task;
	u64 time;
	u64 time_mark;
	struct perf_context *clone_of;
	u64 clone_gen;
	u64 install_gen;
	s32 pins;
	struct rcu_callback rcu;
};

// The processor's state (one processor).
struct perf_cpu_state {
	struct perf_context ctx;
	struct perf_context *task_ctx; // task context scheduled in, or none
	s32 active_hw;
	s32 exclusive;
	s32 recursion[4]; // task, softirq, hardware interrupt, non-maskable
};
extern struct perf_cpu_state perf_cpu_state;

// A sample's data beside the registers.
struct perf_raw_record {
	u32 size;
	void *data;
};
struct perf_sample_data {
	u64 addr;
	u64 period;
	struct perf_raw_record *raw;
};

// Call chains from the platform: nr entries, markers among them.
struct perf_callchain_entry {
	u64 nr;
	u64 ip[PERF_MAX_STACK_DEPTH];
};

// Global counts and settings.
extern atomic_t nr_perf_events;
extern atomic_t nr_perf_mmap_events;
extern atomic_t nr_perf_comm_events;
extern atomic_t nr_perf_task_events;
extern atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
extern int sysctl_perf_event_paranoid;
extern int sysctl_perf_event_mlock_kb;
extern int sysctl_perf_event_max_sample_rate;
extern int perf_event_quota;
extern int perf_reserved_percpu;
extern int perf_overcommit;
extern spinlock_t perf_resource_lock;

// Whether some event asks for mmap, command-name or task records.
static inline bool perf_records_wanted(void)
{
	return atomic_read(&nr_perf_mmap_events) | atomic_read(&nr_perf_comm_events) | atomic_read(&nr_perf_task_events);
}

static inline bool perf_attr_has(const struct perf_event *event, u64 flag) { return (event->attr.flags & flag) != 0; }
// Whether anyone counts software event id: the reporters' callers test it
// in line, so a fast path with no listener pays one load.
static inline bool perf_sw_event_wanted(u32 id) { return atomic_read(&perf_swevent_enabled[id]) != 0; }
static inline bool is_software_event(const struct perf_event *event)
{
	return event->attr.type != PERF_TYPE_HARDWARE && event->attr.type != PERF_TYPE_HW_CACHE &&
	       event->attr.type != PERF_TYPE_RAW;
}

// Called by the scheduler, start-up, fork, exit and exec.
void perf_boot_init(void);
int perf_cpu_callback(struct notifier_block *nb, unsigned long action, void *hcpu);
void perf_task_switch_out(struct task_struct *task, struct task_struct *next);
void perf_task_switch_in(struct task_struct *task, int cpu);
void perf_tick_rotate(struct task_struct *task, int cpu);
int perf_task_inherit_events(struct task_struct *child);
void perf_task_context_release(struct task_struct *child);
void perf_task_exit_events(struct task_struct *task);
// The process-control requests: every event the caller owns; 0.
int perf_owned_events_disable(void);
int perf_owned_events_enable(void);
void perf_hw_disable_nested(void);
void perf_hw_enable_nested(void);
// Runs the work queued from interrupt context.
void perf_run_pending_work(void);
void perf_pending_queue(struct perf_pending_entry *entry, void (*func)(struct perf_pending_entry *entry));
// The performance-monitor dump that follows the system-request register
// dump.
void perf_debug_dump_hook(void);

// Kernel activity reports.
void perf_count_sw_event(u32 event_id, u64 nr, int nmi, struct trap_frame *regs, u64 addr);
void perf_note_fork(struct task_struct *task);
void perf_record_comm(struct task_struct *task);
// Reports a new executable mapping to the events that ask for it.
void perf_record_mmap(struct vm_area_struct *vma);
// The platform's counter interrupt: 1 when the event must stop.
int perf_handle_overflow(struct perf_event *event, int nmi, struct perf_sample_data *data, struct trap_frame *regs);
// Brings the control page up to date.
void perf_mmap_page_refresh(struct perf_event *event);

// Shared by the core, its sampling side and the event file.
struct perf_event *perf_event_alloc(struct perf_event_attr *attr, int cpu, struct perf_context *ctx,
				    struct perf_event *group_leader, struct perf_event *parent_event,
				    perf_overflow_handler_t on_overflow);
void perf_event_free(struct perf_event *event);
struct perf_context *perf_find_get_context(int pid, int cpu);
// A zeroed context with one reference, for the task (none: the processor's);
// the caller takes the task reference the context keeps.
void perf_context_init(struct perf_context *ctx, struct task_struct *task);
// A new task context as perf_context_init makes it, with the task
// reference taken; NULL without memory.
struct perf_context *perf_context_alloc(struct task_struct *task);
void perf_context_get(struct perf_context *ctx);
void perf_context_put(struct perf_context *ctx);
void perf_context_unclone(struct perf_context *ctx);
void perf_install_in_context(struct perf_context *ctx, struct perf_event *event, int cpu);
void perf_remove_from_context(struct perf_event *event);
void perf_ev_enable(struct perf_event *event);
void perf_ev_disable(struct perf_event *event);
void perf_ev_reset(struct perf_event *event);
u64 perf_ev_read(struct perf_event *event);
// The event's count with its inherited copies and their times.
u64 perf_ev_read_value(struct perf_event *event, u64 *enabled, u64 *running);
void perf_update_context_time(struct perf_context *ctx);
void perf_update_event_times(struct perf_event *event);
void perf_update_group_times(struct perf_event *leader);
int perf_group_can_go_on(struct perf_event *event, struct perf_cpu_state *cpuctx, int can_add_hw);
int perf_group_sched_in(struct perf_event *leader, struct perf_cpu_state *cpuctx, struct perf_context *ctx,
			int cpu);
void perf_group_sched_out(struct perf_event *leader, struct perf_cpu_state *cpuctx, struct perf_context *ctx);
int perf_event_sched_in(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx,
			int cpu);
void perf_event_sched_out(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx);
void perf_ctx_sched_in(struct perf_context *ctx, struct perf_cpu_state *cpuctx, int cpu);
void perf_ctx_sched_out(struct perf_context *ctx, struct perf_cpu_state *cpuctx);
void perf_ctx_adjust_freq(struct perf_context *ctx);
void perf_ctx_enable_on_exec(struct task_struct *task);

// The sampling side.
extern const struct perf_pmu_ops perf_generic_sw_ops;
extern const struct perf_pmu_ops perf_cpu_clock_ops;
extern const struct perf_pmu_ops perf_task_clock_ops;
// Lowers the listener count of a generic software event (its on_free).
void perf_swevent_put_disable(struct perf_event *event);
// Runs an event's deferred disable and wake-up (its pending entry).
void perf_event_pending_work(struct perf_pending_entry *entry);
// Counts one watch-style hit: the address is the attribute word at 56.
void perf_count_watch_event(struct perf_event *event, struct trap_frame *regs);
// Size in bytes of what read(2) returns for the event's read format.
u32 perf_read_format_size(const struct perf_event *event);
void perf_event_wakeup(struct perf_event *event);
void perf_record_read_at_exit(struct perf_event *child, struct task_struct *task);
void perf_record_task_exit(struct task_struct *task, struct perf_context *ctx);
void perf_adjust_period(struct perf_event *event, u64 nsec, u64 count);
void perf_buffer_release(struct perf_event *event);
extern const struct vm_area_ops perf_mmap_vmops;
// The event file.
extern const struct file_operations perf_event_fops;
long perf_event_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

// The platform's side (the embedded performance monitor on the e500): the
// ops for a hardware, cache or raw event, ERR_PTR on error, NULL when the
// event is refused without an error code; the whole-monitor freeze and
// resume; the reset at "prepare"; and the call chain of a sample.
const struct perf_pmu_ops *perf_arch_event_setup(struct perf_event *event);
void perf_arch_disable(void);
void perf_arch_enable(void);
void perf_arch_reset(void);
void perf_arch_cpu_online_hook(int cpu);
void perf_arch_cpu_dead_hook(int cpu);
struct perf_callchain_entry *perf_capture_callchain(struct trap_frame *regs);
}
