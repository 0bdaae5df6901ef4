// /proc/oom_stats, made at boot; without it kills are not recorded.
#include <orvane/oom.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/printk.h>
#include <orvane/init.h>

extern "C" {
int oom_stats_init(void)
{
	oom_snapshot_count = 0;
	struct proc_dir_entry *de = create_proc_entry("oom_stats", S_IFREG | 0444, nullptr);
	if (!de) {
		printk(KERN_ERR "proc_oom_init: unable to create proc fs node\n");
		oom_stats_enabled = false;
		return -1;
	}
	// The read handler is attached before oom_stats_enabled goes true. Until then oom_kill_record
	// returns without recording, so the first recorded kill finds both counts at zero.
	de->legacy_read = oom_stats_read;
	oom_event_count = 0;
	oom_stats_enabled = true;
	return 0;
}
module_init(oom_stats_init);
}
