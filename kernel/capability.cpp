// The capability test every privileged operation asks.
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

extern "C" {

int capable(int cap)
{
	if ((unsigned int)cap > CAP_LAST_CAP) {
		printk("<2>capable() called with invalid cap=%u\n", (unsigned int)cap);
		BUG();
	}
	const struct cred *c = current->cred;
	// The boot task before its set is installed holds nothing.
	if (!c || !cap_raised(c->cap_effective, cap))
		return 0;
	current->process_flags |= PF_SUPERPRIV;
	return 1;
}

int capability_check_effective(struct task_struct *, const struct cred *cred, int cap, int)
{
	return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
}

}
