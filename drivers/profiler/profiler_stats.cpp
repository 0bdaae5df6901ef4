// The profiler's loss and sample counters and their "stats" directory.
#include "profiler_internal.h"
#include <orvane/export.h>

extern "C" {

// Keeps the profiler's event counters, clears them and lists them as read-only files. Counters in
// sample_cpu_state are plain unsigned longs, while those in profiler_stats are atomics, so each
// kind has its own way of being reset and its own profilefs helper. The files are handed the
// addresses of the counters.
struct profiler_stats profiler_stats;

// multiplex_counter is cleared with the rest, although it has no file in the directory.
void profiler_reset_stats(void)
{
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	cpu_buf->sample_received = 0;
	cpu_buf->sample_lost_overflow = 0;
	cpu_buf->backtrace_aborted = 0;
	cpu_buf->sample_invalid_eip = 0;
	atomic_set(&profiler_stats.sample_lost_no_mm, 0);
	atomic_set(&profiler_stats.sample_lost_no_mapping, 0);
	atomic_set(&profiler_stats.event_lost_overflow, 0);
	atomic_set(&profiler_stats.bt_lost_no_mapping, 0);
	atomic_set(&profiler_stats.multiplex_counter, 0);
}

void profiler_create_stats_files(struct superblock *sb, struct dentry *root)
{
	struct dentry *dir = profilefs_mkdir(sb, root, "stats");
	if (!dir)
		return;
	// The only processor.
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	struct dentry *cpudir = profilefs_mkdir(sb, dir, "cpu0");
	// A missing cpu0 directory costs just the four files inside it; the atomic counters below
	// still get theirs.
	if (cpudir) {
		profilefs_add_ro_ulong(sb, cpudir, "sample_received", &cpu_buf->sample_received);
		profilefs_add_ro_ulong(sb, cpudir, "sample_lost_overflow", &cpu_buf->sample_lost_overflow);
		profilefs_add_ro_ulong(sb, cpudir, "backtrace_aborted", &cpu_buf->backtrace_aborted);
		profilefs_add_ro_ulong(sb, cpudir, "sample_invalid_eip", &cpu_buf->sample_invalid_eip);
	}
	profilefs_add_ro_atomic(sb, dir, "sample_lost_no_mm", &profiler_stats.sample_lost_no_mm);
	profilefs_add_ro_atomic(sb, dir, "sample_lost_no_mapping", &profiler_stats.sample_lost_no_mapping);
	profilefs_add_ro_atomic(sb, dir, "event_lost_overflow", &profiler_stats.event_lost_overflow);
	profilefs_add_ro_atomic(sb, dir, "bt_lost_no_mapping", &profiler_stats.bt_lost_no_mapping);
}
}
