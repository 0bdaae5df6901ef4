// include/orvane/profiler.h: the sampling profiler: what a sample source
// supplies, the sample entry points of interrupt context, the event buffer
// the daemon reads and the helpers of its control filesystem.
#pragma once
#include <orvane/atomic.h>
#include <orvane/types.h>
#include <orvane/io_buf.h>

extern "C" {
struct trap_frame;
struct superblock;
struct dentry;
struct file_operations;
struct rb_event;

// Filled by the sample source at boot.
struct profiler_ops {
	int (*create_files)(struct superblock *sb, struct dentry *root);
	int (*setup)(void);
	void (*shutdown)(void);
	int (*start)(void);
	void (*stop)(void);
	int (*sync_start)(void);
	int (*sync_stop)(void);
	void (*backtrace)(struct trap_frame *const regs, unsigned int depth);
	int (*switch_events)(void); // not set in this system
	const char *cpu_type;
};

// Control state, under profiler_start_mutex.
extern unsigned long profiler_started;
extern unsigned long profiler_backtrace_depth;
extern unsigned long profiler_enhanced_backtrace;

int profiler_setup(void);
int profiler_start(void);
void profiler_stop(void);
void profiler_shutdown(void);
int profiler_set_backtrace_depth(unsigned long depth);
int profiler_set_enhanced_backtrace(unsigned long value);

// Sample entry points (interrupt context).
void profiler_add_sample(struct trap_frame *const regs, unsigned long event);
void profiler_add_ext_sample(unsigned long pc, struct trap_frame *const regs, unsigned long event, int is_kernel);
void profiler_add_pc(unsigned long pc, int is_kernel, unsigned long event);
void profiler_add_trace(unsigned long pc);
void profiler_trace_to_user(void);

// A data record under construction.
struct profiler_entry {
	struct rb_event *event;
	u32 *sample; // the record: pc, event, then data words
	unsigned long size; // data words reserved
	unsigned long used;
};
int profiler_write_reserve(struct profiler_entry *entry, struct trap_frame *const regs, unsigned long pc,
			   int code, int size);
int profiler_add_data(struct profiler_entry *entry, unsigned long val);
int profiler_add_data64(struct profiler_entry *entry, u64 val);
int profiler_write_commit(struct profiler_entry *entry);

// The event buffer the daemon reads through "buffer".
extern unsigned long profiler_buffer_size;
extern unsigned long profiler_buffer_watershed;
extern unsigned long profiler_cpu_buffer_size;
void event_buffer_add(unsigned long value);
void event_buffer_put_range(unsigned long *buf, unsigned long start, unsigned long stop, unsigned long size);
int event_buffer_alloc(void);
void event_buffer_free(void);
void event_buffer_wake(void);
extern const struct file_operations event_buffer_fops;

// Statistics, reset at every start.
struct profiler_stats {
	atomic_t sample_lost_no_mm;
	atomic_t sample_lost_no_mapping;
	atomic_t bt_lost_no_mapping;
	atomic_t event_lost_overflow;
	atomic_t multiplex_counter;
};
extern struct profiler_stats profiler_stats;
void profiler_reset_stats(void);

// The control filesystem: 0, or -EFAULT when the entry was not made.
int profilefs_add_file(struct superblock *sb, struct dentry *root, const char *name,
		       const struct file_operations *fops);
int profilefs_add_file_mode(struct superblock *sb, struct dentry *root, const char *name,
			    const struct file_operations *fops, int perm);
int profilefs_add_ulong(struct superblock *sb, struct dentry *root, const char *name, unsigned long *val);
int profilefs_add_ro_ulong(struct superblock *sb, struct dentry *root, const char *name, unsigned long *val);
int profilefs_add_ro_atomic(struct superblock *sb, struct dentry *root, const char *name, atomic_t *val);
struct dentry *profilefs_mkdir(struct superblock *sb, struct dentry *root, const char *name);
// A number written at position 0 (fewer than 50 bytes, automatic base):
// the bytes consumed, 0 for an empty write, or an error.
ssize_t profilefs_ulong_from_user(unsigned long *val, const_io_buf buf, size_t count);
ssize_t profilefs_ulong_to_user(unsigned long val, io_buf buf, size_t count, loff_t *offset);
ssize_t profilefs_str_to_user(const char *str, io_buf buf, size_t count, loff_t *offset);

// The sample sources: the timer tick, or the platform's counters.
void profiler_timer_init(struct profiler_ops *ops);
int ppc_profiler_arch_init(struct profiler_ops *ops);
void ppc_profiler_arch_exit(void);
int profiler_boot_init(void);
void profiler_exit(void);
}
