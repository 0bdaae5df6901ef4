// include/orvane/utrace.h: the tracing engine. Engines attach to a task
// with a table of callbacks and an event mask; the task itself runs the
// callbacks at its report points and stops, resumes or steps as the
// engines answer.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/kref.h>
#include <orvane/spinlock.h>

// Event bits of an engine's mask and of the task's union of them.
#define UTRACE_EVENT_QUIESCE 0x0001u
#define UTRACE_EVENT_REAP 0x0002u
#define UTRACE_EVENT_CLONE 0x0004u
#define UTRACE_EVENT_EXEC 0x0008u
#define UTRACE_EVENT_EXIT 0x0010u
#define UTRACE_EVENT_DEATH 0x0020u
#define UTRACE_EVENT_SYSCALL_ENTRY 0x0040u
#define UTRACE_EVENT_SYSCALL_EXIT 0x0080u
#define UTRACE_EVENT_SIGNAL 0x0100u
#define UTRACE_EVENT_SIGNAL_IGN 0x0200u
#define UTRACE_EVENT_SIGNAL_STOP 0x0400u
#define UTRACE_EVENT_SIGNAL_TERM 0x0800u
#define UTRACE_EVENT_SIGNAL_CORE 0x1000u
#define UTRACE_EVENT_JCTL 0x2000u
#define ENGINE_STOP 0x4000u // private: the engine holds the task stopped
#define UTRACE_EVENT_DEATH_EVENTS 0x0021u
#define UTRACE_EVENT_SYSCALL 0x00c0u
#define UTRACE_EVENT_SIGNAL_ALL 0x1f00u

// Resume actions, strongest first.
enum utrace_resume_action {
	UTRACE_STOP = 0,
	UTRACE_INTERRUPT = 1,
	UTRACE_REPORT = 2,
	UTRACE_SINGLESTEP = 3,
	UTRACE_BLOCKSTEP = 4,
	UTRACE_RESUME = 5,
	UTRACE_DETACH = 6,
};
#define UTRACE_RESUME_MASK 0x7u
#define utrace_resume_action(v) ((enum utrace_resume_action)((v) & UTRACE_RESUME_MASK))

// Signal dispositions (bits 4-7 of a signal callback's result).
#define UTRACE_SIGNAL_DELIVER 0x00u
#define UTRACE_SIGNAL_IGN 0x10u
#define UTRACE_SIGNAL_TERM 0x20u
#define UTRACE_SIGNAL_CORE 0x30u
#define UTRACE_SIGNAL_STOP 0x40u
#define UTRACE_SIGNAL_TSTP 0x50u
#define UTRACE_SIGNAL_REPORT 0x60u
#define UTRACE_SIGNAL_HANDLER 0x70u
#define UTRACE_SIGNAL_MASK 0xf0u
#define UTRACE_SIGNAL_HOLD 0x100u
// System-call entry results.
#define UTRACE_SYSCALL_RUN 0x00u
#define UTRACE_SYSCALL_ABORT 0x10u
#define UTRACE_SYSCALL_MASK 0xf0u
#define UTRACE_SYSCALL_RESUMED 0x100u

// Attach flags.
#define UTRACE_ATTACH_MATCH_OPS 0x01u
#define UTRACE_ATTACH_MATCH_DATA 0x02u
#define UTRACE_ATTACH_MATCH_MASK 0x0fu
#define UTRACE_ATTACH_CREATE 0x10u
#define UTRACE_ATTACH_EXCLUSIVE 0x20u

extern "C" {
struct seq_file;
struct task_struct;
struct trap_frame;
struct siginfo;
struct k_sigaction;
struct binfmt;
struct binprm;
struct utrace_engine;

struct utrace_report_ops {
	u32 (*report_quiesce)(u32 action, struct utrace_engine *engine, unsigned long event);
	u32 (*report_signal)(u32 action, struct utrace_engine *engine, struct trap_frame *regs,
			     struct siginfo *info, const struct k_sigaction *orig_ka, struct k_sigaction *return_ka);
	u32 (*report_clone)(u32 action, struct utrace_engine *engine, unsigned long clone_flags,
			    struct task_struct *child);
	u32 (*report_jctl)(u32 action, struct utrace_engine *engine, int type, int notify);
	u32 (*report_exec)(u32 action, struct utrace_engine *engine, const struct binfmt *fmt,
			   const struct binprm *bprm, struct trap_frame *regs);
	u32 (*report_syscall_entry)(u32 action, struct utrace_engine *engine, struct trap_frame *regs);
	u32 (*report_syscall_exit)(u32 action, struct utrace_engine *engine, struct trap_frame *regs);
	u32 (*report_exit)(u32 action, struct utrace_engine *engine, long orig_code, long *code);
	void (*report_death)(struct utrace_engine *engine, bool group_dead, int signal);
	void (*report_reap)(struct utrace_engine *engine, struct task_struct *task);
	void (*release)(void *data);
};

struct utrace_engine {
	struct kref kref;
	void (*release)(void *data);
	struct list_head entry;
	const struct utrace_report_ops *ops; // null once torn down
	void *data;
	u32 flags; // event mask plus ENGINE_STOP
};

// One per traced task, made when the first engine attaches.
struct utrace {
	spinlock_t lock;
	struct list_head attached;
	struct list_head attaching; // attached by others, not yet seen by the task
	struct task_struct *cloning;
	struct utrace_engine *reporting; // whose callback runs now
	u32 resume : 3;
	u32 signal_handler : 1;
	u32 vfork_stop : 1;
	u32 death : 1;
	u32 reap : 1;
	u32 pending_attach : 1;
};

struct utrace_exam_record {
	long state;
	unsigned long ncsw;
};

extern const struct utrace_report_ops utrace_detached_report_ops;

// Engine side.
struct utrace_engine *utrace_attach_task(struct task_struct *task, int flags, const struct utrace_report_ops *ops,
					 void *data);
struct utrace_engine *utrace_attach_pid(s32 pid, int flags, const struct utrace_report_ops *ops, void *data);
int utrace_set_events(struct task_struct *task, struct utrace_engine *engine, unsigned long mask);
int utrace_control(struct task_struct *task, struct utrace_engine *engine, enum utrace_resume_action action);
int utrace_barrier(struct task_struct *task, struct utrace_engine *engine);
int utrace_prepare_examine(struct task_struct *task, struct utrace_engine *engine, struct utrace_exam_record *exam);
int utrace_finish_examine(struct task_struct *task, struct utrace_engine *engine, struct utrace_exam_record *exam);
void __utrace_engine_release(struct kref *kref);
static inline void utrace_engine_get(struct utrace_engine *e) { kref_get(&e->kref); }
static inline void utrace_engine_put(struct utrace_engine *e) { kref_put(&e->kref, __utrace_engine_release); }

// Hooks the kernel calls, on the current task unless a task is passed.
bool utrace_hook_syscall_entry(struct trap_frame *regs);
void utrace_hook_syscall_exit(struct trap_frame *regs);
void utrace_hook_exec(const struct binfmt *fmt, const struct binprm *bprm, struct trap_frame *regs);
void utrace_hook_clone(unsigned long clone_flags, struct task_struct *child);
void utrace_hook_vfork_done(struct task_struct *task);
void utrace_hook_job_control(int type, int notify);
void utrace_hook_exit(long *exit_code);
void utrace_hook_death(struct task_struct *task, struct utrace *utrace, bool group_dead, int signal);
void utrace_reap_engines(struct task_struct *task, struct utrace *utrace, int reap);
int utrace_hook_get_signal(struct task_struct *task, struct trap_frame *regs, struct siginfo *info,
			   struct k_sigaction *return_ka);
void utrace_hook_signal_handler(struct task_struct *task, int stepping);
void utrace_hook_resume(struct task_struct *task, struct trap_frame *regs);
bool utrace_interrupt_pending(void);
void utrace_task_free(struct task_struct *task);

// Start-up: the object caches of the records.
int utrace_boot_init(void);

// The engine's line of /proc/<pid>/status: "Utrace:\t%lx\n".
void utrace_status_show(struct seq_file *m, struct task_struct *task);
}
