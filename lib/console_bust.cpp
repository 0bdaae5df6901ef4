// The console side of an oops: while one is reported the consoles print
// whatever locks they meet; when it is over the screen and the consoles are
// unblanked and the log's readers woken. Apart from the lock checks, so a
// program that only takes locks does not bring the terminals along.
#include <orvane/vt.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/kernel.h>

extern "C" {

void console_lock_bust(int yes)
{
	if (yes) {
		oops_in_progress++;
		return;
	}
	vt_screen_unblank();
	console_unblank_all();
	if (--oops_in_progress == 0)
		klog_request_wakeup();
}

} // extern "C"
