// drivers/profiler/profiler_internal.h: what the profiler's own files share:
// the sample ring's record codes and per-processor state, the event buffer's
// lock and flags, the synchronisation calls and the control state.
#pragma once
#include <orvane/profiler.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>

extern "C" {
struct task_struct;
struct mm_struct;
struct ring_buffer;

// A pc of all ones marks a code record, and the same word escapes a
// record in the event buffer.
#define ESCAPE_CODE 0xffffffffUL
#define INVALID_COOKIE 0xffffffffUL

// Flags of a code record in the sample ring.
#define KERNEL_CTX_SWITCH 0x1u
#define IS_KERNEL 0x2u
#define TRACE_BEGIN 0x4u
#define USER_CTX_SWITCH 0x8u

// Codes after the escape word in the event buffer.
#define CTX_SWITCH_CODE 1
#define CPU_SWITCH_CODE 2
#define COOKIE_SWITCH_CODE 3
#define KERNEL_ENTER_SWITCH_CODE 4
#define KERNEL_EXIT_SWITCH_CODE 5
#define MODULE_LOADED_CODE 6
#define CTX_TGID_CODE 7
#define TRACE_BEGIN_CODE 8

// One event of the sample ring: pc, event, then optional data words.
struct sample_record {
	u32 pc;
	u32 event;
	u32 data[];
};
static_assert(sizeof(struct sample_record) == 8);

struct sample_cpu_state {
	u32 buffer_size;
	struct task_struct *last_task;
	int last_is_kernel; // -1: not known yet
	u32 tracing;
	// 32 bits on the board; unsigned long so the stats files show them.
	unsigned long sample_received;
	unsigned long sample_lost_overflow;
	unsigned long backtrace_aborted;
	unsigned long sample_invalid_eip;
	u32 cpu;
	struct delayed_work sync_work;
};

// cpu_buffer.cpp: the sample ring of the only processor.
extern struct sample_cpu_state sample_cpu_state;
extern struct ring_buffer *profiler_sample_ring;
int alloc_cpu_buffers(void);
void free_cpu_buffers(void);
void start_cpu_work(void);
void end_cpu_work(void);
void flush_cpu_work(void);
void cpu_buffer_reset(struct sample_cpu_state *cpu_buf);
int sample_log(struct sample_cpu_state *cpu_buf, unsigned long pc, unsigned long backtrace, int is_kernel,
	       unsigned long event);
// Consuming side, for the synchronisation: the record count now, and the
// next record (null when the ring is empty) with its data word count.
unsigned long cpu_buffer_entries(void);
struct sample_record *cpu_buffer_read_entry(unsigned long *data_words);

// event_buffer.cpp.
extern struct mutex buffer_mutex;
extern u32 *event_buffer;
extern unsigned long buffer_pos;
extern atomic_t buffer_ready;
extern unsigned long buffer_opened;
extern struct waitqueue_head buffer_wait;

// profilefs.cpp: the settings' lock and their defaults.
extern spinlock_t profilefs_lock;
extern unsigned long profiler_time_slice;
void profiler_settings_reset(void);
int profilefs_register(void);
void profilefs_unregister(void);

// buffer_sync.cpp, under buffer_mutex.
extern unsigned long last_cookie;
extern unsigned long marked_cpus;
int sync_start(void);
void sync_stop(void);
void buffer_sync_cpu(unsigned int cpu);
// The cookie of the mapping that holds addr (0 anonymous, all ones none)
// and, for a file, the offset into it in *offset (else the address).
unsigned long cookie_lookup(struct mm_struct *mm, unsigned long addr, unsigned long *offset);

// profiler_core.cpp.
extern struct mutex profiler_start_mutex;
extern unsigned long profiler_is_setup;
extern struct profiler_ops profiler_ops;

// profiler_files.cpp and profiler_stats.cpp: the control files.
void profiler_create_files(struct superblock *sb, struct dentry *root);
void profiler_create_stats_files(struct superblock *sb, struct dentry *root);
}
