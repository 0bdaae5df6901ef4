// The capget and capset calls. Sets are 64 bits; the old one-element
// user layout still reads and writes the low word only.
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/rcupdate.h>

// One warning per boot for each legacy layout.
static bool warned_v1, warned_v2;

// The element count of the header's version, or an error; an unknown
// version is answered with the current one.
static int capability_version_check(struct cap_user_header __user *header, unsigned int *count)
{
	u32 version;
	if (get_user(version, &header->version))
		return -EFAULT;
	switch (version) {
	case CAP_VERSION_1:
		if (!warned_v1) {
			warned_v1 = true;
			printk("<6>warning: `%s' uses 32-bit capabilities (legacy support in use)\n", current->comm);
		}
		*count = 1;
		return 0;
	case CAP_VERSION_2:
		if (!warned_v2) {
			warned_v2 = true;
			printk("<6>warning: `%s' uses deprecated v2 capabilities in a way that may be insecure.\n",
			       current->comm);
		}
		*count = 2;
		return 0;
	case CAP_VERSION_3:
		*count = 2;
		return 0;
	default:
		if (put_user(CAP_VERSION_3, &header->version))
			return -EFAULT;
		return -EINVAL;
	}
}

extern "C" {

long sys_capget(struct cap_user_header __user *header, struct cap_user_data __user *data)
{
	unsigned int count;
	int err = capability_version_check(header, &count);
	if (err)
		return err;
	s32 pid;
	if (get_user(pid, &header->pid))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	kernel_cap_t e, i, p;
	if (pid == 0 || pid == task_pid_vnr(current)) {
		capability_get_sets(current, &e, &i, &p);
	} else {
		rcu_read_lock();
		struct task_struct *t = find_task_by_vpid(pid);
		if (t)
			capability_get_sets(t, &e, &i, &p);
		rcu_read_unlock();
		if (!t)
			return -ESRCH;
	}

	struct cap_user_data out[2];
	for (unsigned int k = 0; k < count; k++)
		out[k] = {e.cap[k], p.cap[k], i.cap[k]};
	if (copy_to_user(data, out, count * sizeof(out[0])))
		return -EFAULT;
	return 0;
}

long sys_capset(struct cap_user_header __user *header, const struct cap_user_data __user *data)
{
	unsigned int count;
	int err = capability_version_check(header, &count);
	if (err)
		return err;
	s32 pid;
	if (get_user(pid, &header->pid))
		return -EFAULT;
	// Only the caller's own sets can be changed.
	if (pid != 0 && pid != task_pid_vnr(current))
		return -EPERM;

	struct cap_user_data in[2] = {};
	if (copy_from_user(in, data, count * sizeof(in[0])))
		return -EFAULT;
	kernel_cap_t e, i, p;
	for (unsigned int k = 0; k < 2; k++) {
		e.cap[k] = in[k].effective;
		p.cap[k] = in[k].permitted;
		i.cap[k] = in[k].inheritable;
	}

	struct cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	err = capability_set_sets(n, current->cred, &e, &i, &p);
	if (err) {
		abort_creds(n);
		return err;
	}
	return commit_creds(n);
}

}
