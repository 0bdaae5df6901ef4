// No ctrl-alt-del handling or resource limits of their own: the reboot
// key has no process to tell, a helper's core limit is not kept, and no
// resource usage is collected.
#include <orvane/reboot.h>
#include <orvane/resource.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>

extern "C" {
struct pid *cad_pid;
void umh_clear_core_limit(void) {}
// No usage is collected yet: the record reads all zero.
long task_rusage_copy_out(struct task_struct *, int, struct rusage __user *ru)
{
	return clear_user(ru, 72) ? -EFAULT : 0;
}
}
