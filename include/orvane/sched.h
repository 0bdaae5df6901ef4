// include/orvane/sched.h: the task record, one per thread, and the
// scheduler's view of it. Fields stay in the record order callers and the
// entry code rely on; records owned by other code are reached by pointer.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rbtree.h>
#include <orvane/plist.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/cpumask.h>
#include <orvane/time.h>
#include <orvane/rcupdate.h>
#include <orvane/ptrace.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <orvane/syscalls.h>

// Task states (run_state): 0 is runnable; the rest is a bit set.
#define TASK_RUNNING 0
#define TASK_RUNNING_MUTEX 1
#define TASK_INTERRUPTIBLE 2
#define TASK_UNINTERRUPTIBLE 4
#define __TASK_STOPPED 8
#define __TASK_TRACED 16
#define EXIT_ZOMBIE 32
#define EXIT_DEAD 64
#define TASK_DEAD 128
#define TASK_WAKEKILL 256
#define TASK_WAKING 512
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_STOPPED (TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_TRACED (TASK_WAKEKILL | __TASK_TRACED)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_ALL (TASK_NORMAL | __TASK_STOPPED | __TASK_TRACED)
#define TASK_STATE_LETTERS "RMSDTtZXxKW"

#include <orvane/abi/sched.h>

// Priorities: 0..99 real-time, 100..139 nice -20..19.
#define MAX_USER_RT_PRIO 100
#define MAX_RT_PRIO MAX_USER_RT_PRIO
#define MAX_PRIO (MAX_RT_PRIO + 40)
#define DEFAULT_PRIO (MAX_RT_PRIO + 20)
#define NICE_TO_PRIO(nice) (MAX_RT_PRIO + (nice) + 20)
#define PRIO_TO_NICE(prio) ((prio) - MAX_RT_PRIO - 20)

// process_flags
#define PF_STARTING 0x2u
#define PF_EXITING 0x4u
#define PF_EXITPIDONE 0x8u
#define PF_VCPU 0x10u
#define PF_FORKNOEXEC 0x40u
#define PF_MCE_PROCESS 0x80u // a machine-check kill policy of its own
#define PF_SUPERPRIV 0x100u
#define PF_SIGNALED 0x400u
#define PF_FREEZING 0x4000u
#define PF_NOFREEZE 0x8000u
#define PF_KTHREAD 0x200000u
#define PF_MCE_EARLY 0x08000000u // killed early on a machine check
#define PF_RANDOMIZE 0x400000u
// Reclaim and the out-of-memory killer.
#define TASK_EXITING PF_EXITING
#define TASK_KERNEL_THREAD PF_KTHREAD
#define TASK_IN_RECLAIM 0x800u     // reclaiming: its allocations neither reclaim nor wait
#define TASK_KSWAPD 0x40000u       // the node's background reclaim thread
#define TASK_OOM_ORIGIN 0x80000u   // the first to go when memory runs out
#define TASK_SWAP_WRITE 0x800000u  // may write pages out to a congested device
// Writeback.
#define TASK_FLUSHER 0x1000u         // a flusher thread
#define TASK_LESS_THROTTLE 0x100000u // throttled less: it writes for others

// extra_flags (never inherited)
#define XF_DEFERRED_OR_SOFTIRQ 0x1u
#define XF_IRQ_THREAD 0x2u
#define XF_LIVEDUMP 0x1000u

// The one-bit flag word.
#define TBIT_DID_EXEC 0x80000000u
#define TBIT_IN_EXECVE 0x40000000u
#define TBIT_IO_WAITING 0x20000000u
#define TBIT_RESET_ON_FORK 0x10000000u

// Wake flags given to check_wakeup_preempt.
#define WAKE_SYNC 0x1
#define WAKE_FORK 0x2

// Sleeping primitives live in their own text section, so wait-channel
// reporting can look past them.
#define __sched __attribute__((section(".sched.text")))

// Preemption-count bit set while a task runs a forced scheduling pass.
#define FORCED_PASS_BIT PREEMPT_ACTIVE

extern "C" {
struct mm_struct;
struct fs_struct;
struct files_struct;
struct nsproxy;
struct pid;
struct signal_cache;
struct sighand_cache;
struct sigqueue;
struct completion;
struct io_context;
struct bio;
struct reclaim_progress;
struct exec_domain;
struct cred;
struct livedump_request;
struct pipe;
struct sched_policy_class;
struct run_queue;
struct mutex_wait_record;
struct sysv_sem_undo_list;
struct journal_handle;
struct perf_context;

struct load_weight {
	u32 weight;
	u32 inv_weight;
};

// The scheduler's statistics of a task, clear in a new one.
struct sched_entity_stats {
	u64 wait_start, wait_max, wait_count, wait_sum;
	u64 iowait_count, iowait_sum;
	u64 sleep_start, sleep_max, sum_sleep;
	u64 block_start, block_max;
	u64 exec_max, slice_max;
	u64 nr_migrations_cold;
	u64 nr_failed_migrations_affine, nr_failed_migrations_running, nr_failed_migrations_hot;
	u64 nr_forced_migrations, nr_forced2_migrations;
	// Every wake-up is a local one (one processor): the local count shown
	// is nr_wakeups.
	u64 nr_wakeups, nr_wakeups_sync, nr_wakeups_migrate, nr_wakeups_remote;
	u64 nr_wakeups_affine, nr_wakeups_affine_attempts, nr_wakeups_passive, nr_wakeups_idle;
};

struct task_sched_entity {
	struct load_weight load;
	struct rbtree_node tree_node;
	struct list_head list_node;
	u32 queued;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 slice_start_runtime;
	u64 last_wakeup_runtime;
	u64 avg_overlap;
	u64 nr_migrations;
	u64 enqueue_runtime;
	u64 avg_wakeup;
	u64 avg_running;
	struct sched_entity_stats stats;
};

struct rt_queue_link {
	struct list_head rt_list;
	u32 rt_watchdog_ticks;
	u32 rt_slice_left;
};

// The run statistics, clear in a new child.
struct task_sched_info {
	u64 run_delay;
	u64 last_queued;
	u32 arrival_count;
	u32 bkl_count;
};

#include <orvane/abi/sigset.h>

// Pending signals: a queue of sigqueue records and the 64-bit set.
struct sigpending {
	struct list_head list;
	u32 signal[2];
};

// The three kinds of pid link a task holds.
enum pid_type { PIDTYPE_PID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };

struct pid_link {
	struct hlist_node node;
	struct pid *pid;
};

struct task_cputime_expires {
	u64 prof_exp;
	u64 virt_exp;
	u64 sched_exp;
};

// The run-time accounting: CPU times, context-switch and fault counts
// and the CPU-timer expiries. A new child starts with all of it clear.
struct task_acct {
	u64 utime, stime, utimescaled, stimescaled, gtime, prev_utime, prev_stime;
	struct task_cputime_expires cputime_expires;
	u32 nvcsw, nivcsw;
	u32 min_flt, maj_flt;
};

// Work the task has under way on its own account: a child starts with
// none of it (the parent that forks is inside none of these).
struct task_transient {
	u64 dirty_prop_events; // dirty-page proportion of this task
	struct completion *vfork_completion;
	struct bio *bio_list;  // bios submitted while a make-request function runs here
	struct bio **bio_tail; // set while one runs
	struct pipe *splice_pipe;
	struct livedump_request *livedump;
	struct mutex_wait_record *mutex_waiting_on; // debugging: the wait the task is queued on
	struct rcu_callback reap_rcu; // the reaped record's reference goes after a grace period
	struct pid *reap_pid;         // its unhashed pid, dropped in the same callback
	struct reclaim_progress *reclaim_record; // slab pages freed while the task reclaims
	u32 dirty_prop_period;
	s32 pagefault_disabled; // pagefault_disable sections the task is inside
	atomic_t fs_excl_count;
	s16 syspage_slot;
	struct journal_handle *journal_info; // the open journal handle, null when none
};

// What a child takes from its parent as it stands: the fork rewrites none
// of it (but the alternate stack, which a thread with a stack of its own
// gives up).
struct task_inherited {
	u32 exit_status;
	u32 personality_word;
	u32 last_switch_count; // the switch count the hung-task detector saw last
	s32 nested_link_count; // links the current walk follows one inside another
	s32 walk_link_count;   // links followed in the current top-level walk
	struct sigset_words real_blocked;
	struct sigset_words saved_sigmask;
	u32 altstack_base;
	u32 altstack_size;
	int (*notifier)(void *priv);
	void *notifier_data;
	struct sigset_words *notifier_mask;
	u32 seccomp_mode;
	u32 ptrace_message;
	unsigned long timer_slack_ns;
	u8 fault_notify;
};

// The task list and every task's family links (parent, children, siblings,
// tracer, thread group): taken for writing to change them, for reading to
// walk them.
extern rwlock_t tasklist_lock;

// The task list held for reading for a scope.
struct SCOPED_CAPABILITY tasklist_read_guard {
	tasklist_read_guard() ACQUIRE_SHARED(tasklist_lock) { read_lock(&tasklist_lock); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~tasklist_read_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { read_unlock(&tasklist_lock); }
	tasklist_read_guard(const tasklist_read_guard &) = delete;
	tasklist_read_guard &operator=(const tasklist_read_guard &) = delete;
};

struct task_struct {
	s32 run_state;
	void *kernel_stack; // 8 KB; task_stack_info at its base
	atomic_t ref_count;
	u32 process_flags;
	u32 extra_flags;
	u32 trace_flags;
	s32 big_lock_depth;

	// scheduling
	s32 prio;
	s32 static_nice_prio;
	s32 normal_prio_value;
	u32 rt_priority_value;
	const struct sched_policy_class *sched_class_ptr;
	struct task_sched_entity se;
	u32 policy;
	struct cpumask allowed_cpus;
	u32 nr_allowed_cpus;
	struct task_sched_info sched_info;

	// The parts a fork clears or copies whole. The fork clears the first
	// two by the cache line where they start on one, as they do here in
	// the task cache's records: what lies before them keeps it so.
	struct task_acct acct;
	struct task_transient transient;
	struct task_inherited inherited;
	struct rt_queue_link rt;

	struct prio_list_node pushable_node;
	struct list_head all_tasks_link GUARDED_BY(tasklist_lock);
	struct mm_struct *addr_space;
	struct mm_struct *active_addr_space;
	u32 exit_phase;
	s32 death_signal;
	u32 parent_death_signal;
	u32 bit_flags; // TBIT_*
	s32 thread_id;
	s32 group_id;
	struct task_struct *birth_parent;
	struct task_struct *report_parent;
	struct list_head child_list GUARDED_BY(tasklist_lock);
	struct list_head sibling_link GUARDED_BY(tasklist_lock);
	struct task_struct *thread_group_leader;
	struct list_head traced_children GUARDED_BY(tasklist_lock);
	struct list_head tracer_link GUARDED_BY(tasklist_lock);
	struct pid_link pid_links[PIDTYPE_MAX];
	struct list_head thread_link;
	void *child_tid_set_addr;
	void *child_tid_clear_addr;
	struct timespec start_monotonic;
	struct timespec start_boottime;
	struct list_head cpu_timers[3];
	const struct cred *real_cred;
	const struct cred *cred;
	char comm[16];
	// The process's semaphore undo records, shared under CLONE_SYSVSEM.
	struct sysv_sem_undo_list *sysvsem_undo_list;
	struct arch_thread_state thread; // SPRG3 points here while the task runs
	struct fs_struct *fs;
	struct files_struct *files;
	struct nsproxy *namespaces;
	struct signal_cache *group_signals;
	struct sighand_cache *handlers;
	struct sigqueue *cached_sigqueue;
	struct sigset_words blocked_set;
	struct sigpending private_pending;
	void *utrace;
	u32 utrace_flags;
	u32 exec_ids[2]; // parent's exec counter at fork, own exec counter
	spinlock_t alloc_lock;
	spinlock_t pi_lock;
	struct prio_list_head pi_waiters;
	void *pi_blocked_on;
	struct io_context *io_context;
	void *robust_list_head;
	struct list_head pi_records;
	struct mutex cred_guard_mutex; // exec against ptrace attach
	void *pi_record_cache;
	unsigned long default_timer_slack_ns;
	// Descriptor lists still to release while one release runs (net/core/scm.cpp).
	struct list_head *scm_work_list;
	// Performance events: the task's context, and the events it opened
	// (under perf_event_mutex).
	struct perf_context *perf_event_ctxp;
	struct mutex perf_event_mutex;
	struct list_head perf_event_list;
};

extern struct task_struct init_task;

// The system call the task is in, from its saved user registers: the call
// number (-1 when none) and the first maxargs (at most 6) arguments.
// -EAGAIN for another task that is running or for one without user
// registers; -EINVAL for more than six arguments.
int task_current_syscall(struct task_struct *task, long *callno, unsigned long args[6], unsigned int maxargs,
			 unsigned long *sp, unsigned long *pc);

// The initial task's stack: its task_stack_info at the base, the stack-end
// marker right after it.
struct init_stack_area {
	struct task_stack_info info;
	u32 end_marker;
	u8 stack[THREAD_SIZE - sizeof(struct task_stack_info) - 4];
};
extern struct init_stack_area init_stack;

// Every process, in task-list order (tasklist_lock held).
#define for_each_process(p) list_for_each_entry(p, &init_task.all_tasks_link, all_tasks_link)
// The next thread of p's group; p itself when it is alone.
static inline struct task_struct *next_thread(const struct task_struct *p)
{
	return list_entry(p->thread_link.next, struct task_struct, thread_link);
}
static inline bool thread_group_empty(const struct task_struct *p) { return list_empty(&p->thread_link); }
// Traced by the classic path or through the tracing engine.
static inline bool task_traced(const struct task_struct *p) { return p->trace_flags & PT_TRACED_ANY; }

// Scheduling entry points: they run on the current task.
void schedule(void);
// One pass, called and returning with interrupts disabled.
void sched_run_pass(void);
// The same for a task that has set TASK_UNINTERRUPTIBLE with interrupts
// disabled since (so still has it): its own copy of the pass, with the
// sleep's tests folded.
void sched_run_pass_uninterruptible(void);
// The exit's last pass, for a task that has set TASK_DEAD with interrupts
// disabled: no wake-up takes that state, and the pass never returns.
void sched_run_pass_dead(void);
void sched_resched_loop(void);
int _cond_resched(void);
int __cond_resched_lock(spinlock_t *lock) REQUIRES(lock);
int __cond_resched_softirq(void);
int cond_resched_softirq_context(void);
void io_schedule(void);
long io_schedule_timeout_wait(long ticks);
// schedule_timeout and its forms: timer.h.
void yield(void);

// Wake-ups: 1 when the task was woken, 0 when it was not asleep in a state
// of the mask.
int try_wake_up(struct task_struct *p, unsigned int state, int wake_flags, int mutex);
// The same for a caller with interrupts off (complete's wake-up of its
// lone waiter, a wait queue's walk under its head's lock): no save and
// restore of them around the run-queue lock.
int try_wake_up_irqs_off(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
int wake_up_process_sync(struct task_struct *p);
int wake_up_process_mutex(struct task_struct *p);
int wake_up_process_mutex_sync(struct task_struct *p);
int task_wake_state(struct task_struct *p, unsigned int state);

// Fork hand-over.
void sched_child_prepare(struct task_struct *p, unsigned long clone_flags);
void sched_child_wake(struct task_struct *p, unsigned long clone_flags);
void sched_child_start(struct task_struct *prev);

// The running task's need-resched flag, a task's pending-signal flag.
int need_resched(void);
int signal_pending(struct task_struct *p);
// Asks for a reschedule of the running task at its next preemption point.
void set_need_resched(void);
// True while the idle task runs.
int cpu_is_idle(void);
// Context switches so far.
unsigned long runqueue_nr_switches(void);

void sched_tick(void);
void task_load_weight_set(struct task_struct *p);
bool task_is_current(const struct task_struct *p);
bool task_is_current_alt(const struct task_struct *p);
int runqueue_is_locked(void);
// For a task ending in an oops: lets go of the run-queue lock it held (the
// exit needs the scheduler); -1 when it faulted in the middle of a switch,
// where the queue already names the next task and it cannot end.
int sched_oops_release(void);
void runqueue_unlock_wait(void);
u64 runqueue_migrations_in(void);
bool addr_in_sched_text(unsigned long addr);
unsigned long lock_caller_address(unsigned long addr);
// The state's letter in "RMSDTtZXxKW"; '?' for unknown bits.
char task_state_letter(long state);
void console_conditional_schedule(void);
void set_kernel_trace_flag_all_tasks(void);
void clear_kernel_trace_flag_all_tasks(void);
void synchronize_sched_expedited(void);
int rcu_expedited_torture_stats(char *page);
void run_on_task_cpu_if_running(struct task_struct *p, void (*fn)(void *), void *arg);

// Start-up, clock and processor binding.
void sched_setup_runqueues(void);
// Set once the time base is scaled: the scheduler clock reads 0 until then.
extern int sched_clock_running;
void sched_clock_mark_running(void);
u64 sched_clock_now(int cpu);
u64 cpu_clock(int cpu);
u64 jiffies_sched_clock(void);
void sched_tunables_publish(void);
int sched_features_file_init(void);
int schedstat_file_init(void);
int sched_debug_file_init(void);
void idle_task_init(struct task_struct *idle, int cpu);
struct trap_frame;
void idle_regs_clear(struct trap_frame *regs);
struct task_struct *idle_task_fork(int cpu);
void kthread_bind(struct task_struct *p, unsigned int cpu);

struct sched_param {
	int sched_priority;
};
struct run_queue;
struct timespec;

// Policy changes: 0 or a negative error. The checked form applies the
// caller's rights and limits; the kernel form is for kernel threads.
int sched_setscheduler_core(struct task_struct *p, int policy, const struct sched_param *param, int check);
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setscheduler_kernel(struct task_struct *p, int policy, const struct sched_param *param);
long sched_setscheduler_user(s32 pid, int policy, struct sched_param __user *param);
// The caller for pid 0, else the task of that number; null when none.
struct task_struct *task_find_by_pid_or_current(s32 pid);
// The store step of a policy change; the task is off the run queue.
void task_policy_apply(struct run_queue *rq, struct task_struct *p, int policy, int rtp);
// Applies a priority computed by priority inheritance.
void sched_set_inherited_prio(struct task_struct *p, int prio);
// Returns every user task to normal scheduling (SysRq).
void rt_tasks_reset_to_normal(void);
int sched_getaffinity_mask(s32 pid, struct cpumask *mask);
int sched_setaffinity_mask(s32 pid, const struct cpumask *mask);
// Sets the nice value (-20..19; others are ignored).
void set_user_nice(struct task_struct *p, long nice);
// 1 when the task's limit or the caller's rights allow that nice value.
int task_can_nice(struct task_struct *p, int nice);
static inline int task_nice(const struct task_struct *p) { return PRIO_TO_NICE(p->static_nice_prio); }
// The priority the per-process stat file shows: prio - 100.
static inline int task_priority_offset(const struct task_struct *p) { return p->prio - MAX_RT_PRIO; }
// The task's scheduler statistics as text, and their reset.
struct seq_file;
void sched_task_show(struct task_struct *p, struct seq_file *m);
void sched_task_stats_clear(struct task_struct *p);
struct task_struct *runqueue_idle(void);
void yield_now(void);
void schedule_plain(void);

#include <orvane/abi/wait.h>

// Exit and wait. Status words: (code & 0xff) << 8 for an exit, the
// signal (| 0x80 with a core file) for a kill.
struct completion;
struct rusage;
struct siginfo;
__attribute__((noreturn)) void do_exit(long code);
__attribute__((noreturn)) void group_exit_all(long code);
__attribute__((noreturn)) void complete_and_exit(struct completion *comp, long code);
// wait4 for a kernel caller: the status word goes to *status.
long kernel_wait4(s32 pid, int *status, int options);
// Reaps a dead task: out of the lists and its pid, its record freed after
// a grace period.
void release_exited_task(struct task_struct *p);
// Wakes the parent's waiters in wait for child.
void parent_wait_wakeup(struct task_struct *child, struct task_struct *parent);
// 1 when the caller's process group is orphaned.
int current_pgrp_is_orphaned(void);
// The session of the process group's leader (or the single process with
// that pid); null when neither exists.
struct pid *pgrp_session_lookup(struct pid *pgrp);
// A kernel thread leaves the user world: name, address space, session,
// signals, files and credentials of the boot task's kind.
void daemonize(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void task_files_release(struct task_struct *tsk);
void files_restore_current(struct files_struct *files);

void __put_task_struct(struct task_struct *t);
void get_task_struct(struct task_struct *t);
// One task's lines of a task listing: command, state, saved user
// address, pid, parent and flags, then its call trace.
void task_state_print(struct task_struct *p);
// The system-request task listing: every thread whose state shares a bit
// with mask (0: every thread).
void task_state_dump_filtered(long mask);
// Drops a reference; the last one frees the record.
void put_task_struct(struct task_struct *t);
// Stores the state between compiler barriers, so a waker that sees it
// also sees what the sleeper wrote before.
void set_task_state(struct task_struct *tsk, long state);
}

static_assert(sizeof(struct init_stack_area) == THREAD_SIZE);

// The scheduling fields of a boot task's initialiser: a normal task at nice
// 0 that may run on processor 0.
#define INIT_TASK_SCHED(t)                                        \
	.prio = DEFAULT_PRIO, .static_nice_prio = DEFAULT_PRIO,   \
	.normal_prio_value = DEFAULT_PRIO,                        \
	.se = {.list_node = LIST_HEAD_INIT((t).se.list_node)},    \
	.policy = SCHED_NORMAL, .allowed_cpus = {{1}},            \
	.nr_allowed_cpus = 1,                                     \
	.rt = {.rt_list = LIST_HEAD_INIT((t).rt.rt_list)}

// The whole initialiser of a boot task, shared by the board and the host
// build. What differs between them are the arguments: its flags, address
// space, pid links (an initialiser macro), filesystem context, open files,
// namespaces and signal records; the host's tests bring their own records.
#define INIT_TASK(t, flags, mm, PID_LINKS, fsctx, filetab, nsp, sig, sighand)                      \
	{                                                                                           \
		.run_state = TASK_RUNNING, .kernel_stack = &init_stack, .ref_count = ATOMIC_INIT(2), \
		.process_flags = (flags), .big_lock_depth = -1, INIT_TASK_SCHED(t),                \
		.all_tasks_link = LIST_HEAD_INIT((t).all_tasks_link), .active_addr_space = (mm),   \
		.birth_parent = &(t), .report_parent = &(t),                                        \
		.child_list = LIST_HEAD_INIT((t).child_list),                                       \
		.sibling_link = LIST_HEAD_INIT((t).sibling_link), .thread_group_leader = &(t),      \
		.traced_children = LIST_HEAD_INIT((t).traced_children),                             \
		.tracer_link = LIST_HEAD_INIT((t).tracer_link), .pid_links = PID_LINKS,             \
		.thread_link = LIST_HEAD_INIT((t).thread_link),                                     \
		.cpu_timers = {LIST_HEAD_INIT((t).cpu_timers[0]), LIST_HEAD_INIT((t).cpu_timers[1]), \
			       LIST_HEAD_INIT((t).cpu_timers[2])},                                  \
		.comm = "idle", .fs = (fsctx), .files = (filetab), .namespaces = (nsp),             \
		.group_signals = (sig), .handlers = (sighand),                                      \
		.private_pending = {LIST_HEAD_INIT((t).private_pending.list), {0, 0}},              \
		.alloc_lock = __SPIN_LOCK_UNLOCKED((t).alloc_lock),                                 \
		.pi_lock = __SPIN_LOCK_UNLOCKED((t).pi_lock),                                       \
		.pi_records = LIST_HEAD_INIT((t).pi_records),                                       \
		.cred_guard_mutex = __MUTEX_INITIALIZER((t).cred_guard_mutex),                      \
		.perf_event_mutex = __MUTEX_INITIALIZER((t).perf_event_mutex),                      \
		.perf_event_list = LIST_HEAD_INIT((t).perf_event_list),                             \
	}
#define INIT_TASK_NO_PID_LINKS {}

// The task_stack_info of the stack a kernel stack pointer lies in.
static inline struct task_stack_info *stack_info_of(unsigned long sp)
{
	return (struct task_stack_info *)(sp & ~(unsigned long)(THREAD_SIZE - 1));
}

static inline struct task_stack_info *task_stack_info_of(const struct task_struct *p)
{
	return (struct task_stack_info *)p->kernel_stack;
}

#include <asm/current.h>

static inline bool test_tsk_thread_flag(const struct task_struct *t, u32 flag)
{
	return __atomic_load_n(&task_stack_info_of(t)->work_flags, __ATOMIC_RELAXED) & flag;
}
static inline void set_tsk_thread_flag(struct task_struct *t, u32 flag)
{
	__atomic_fetch_or(&task_stack_info_of(t)->work_flags, flag, __ATOMIC_SEQ_CST);
}
static inline void clear_tsk_thread_flag(struct task_struct *t, u32 flag)
{
	__atomic_fetch_and(&task_stack_info_of(t)->work_flags, ~flag, __ATOMIC_SEQ_CST);
}
static inline void set_tsk_need_resched(struct task_struct *t) { set_tsk_thread_flag(t, TIF_NEED_RESCHED); }
static inline void clear_tsk_need_resched(struct task_struct *t) { clear_tsk_thread_flag(t, TIF_NEED_RESCHED); }

static inline int cond_resched(void) { return _cond_resched(); }

static inline bool rt_prio(int prio) { return prio < MAX_RT_PRIO; }
static inline bool rt_task(const struct task_struct *p) { return rt_prio(p->prio); }
static inline bool thread_group_leader(const struct task_struct *p) { return p->thread_group_leader == p; }
static inline s32 task_pid_nr(const struct task_struct *p) { return p->thread_id; }
static inline s32 task_tgid_nr(const struct task_struct *p) { return p->group_id; }

static inline void set_current_state(long state) { set_task_state(get_current(), state); }
// get_task_struct and put_task_struct in line, for a caller that takes
// and drops its reference around a wait in a frame it has anyway.
static inline __attribute__((always_inline)) void get_task_struct_inline(struct task_struct *t)
{
	atomic_inc(&t->ref_count);
}
static inline __attribute__((always_inline)) void put_task_struct_inline(struct task_struct *t)
{
	if (atomic_dec_and_test(&t->ref_count))
		__put_task_struct(t);
}
// set_task_state in line, for the sleeping paths that have a frame anyway.
static inline __attribute__((always_inline)) void set_task_state_inline(struct task_struct *tsk, long state)
{
	// One core: the only other party is an interrupt on this processor,
	// which sees this core's accesses in program order, so a compiler
	// barrier on each side orders the store with the sleeper's condition
	// test and what it wrote before; a wake from another task comes after
	// a switch.
	barrier();
	__atomic_store_n(&tsk->run_state, (s32)state, __ATOMIC_RELAXED);
	barrier();
}

// The pending-signal test the sleeping paths make: an interruptible sleep
// ends on any signal, a killable one only on SIGKILL (signal 9).
static inline bool sched_signal_abandons_sleep(const struct task_struct *p, long state)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!test_tsk_thread_flag(p, TIF_SIGPENDING))
		return false;
	return (state & TASK_INTERRUPTIBLE) || (p->private_pending.signal[0] & (1u << (9 - 1)));
}
static inline bool task_is_runnable(const struct task_struct *t) { return t->run_state == TASK_RUNNING; }
