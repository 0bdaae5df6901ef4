// The obsolete bdflush call, kept for old programs: flushing is the
// writeback threads' job, so it tunes nothing and only tells the first few
// callers so.
#include <orvane/buffer_head.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <asm/current.h>

extern "C" {

static int bdflush_warned;

long sys_bdflush(int func, long data)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (bdflush_warned < 5) {
		bdflush_warned++;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n", current->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	// Function 1 was the daemon's own loop: the caller wanted to become it.
	if (func == 1)
		do_exit(0);
	return 0;
}

}
