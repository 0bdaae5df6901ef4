// perf_event_open: the attribute record from user space, the checks of the
// call, the context the event goes into, and the event file it returns.
#include <orvane/perf_event.h>
#include <orvane/anon_inodes.h>
#include <orvane/bug.h>
#include <orvane/capability.h>
#include <orvane/cpumask.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/pid.h>
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/syscalls.h>
#include <orvane/uaccess.h>
#include "perf_file.h"

extern "C" {

// Copies the caller's attribute record into *attr under the size rules:
// records older than ours are zero-extended, newer ones are taken only when
// what we do not know of them is zero.
int perf_copy_attr(struct perf_event_attr __user *uattr, struct perf_event_attr *attr)
{
	if (!access_ok(uattr, PERF_ATTR_SIZE_VER0))
		return -EFAULT;
	memset(attr, 0, sizeof(*attr));
	u32 size;
	if (get_user(size, &uattr->size))
		return -EFAULT;
	if (!size)
		size = PERF_ATTR_SIZE_VER0;
	bool too_big = size > PERF_ATTR_SIZE_LIMIT || size < PERF_ATTR_SIZE_VER0;
	if (!too_big && size > PERF_ATTR_SIZE_KNOWN) {
		auto *tail = (const unsigned char __user *)uattr + PERF_ATTR_SIZE_KNOWN;
		for (u32 i = PERF_ATTR_SIZE_KNOWN; i < size; i++, tail++) {
			unsigned char byte;
			if (get_user(byte, tail))
				return -EFAULT;
			if (byte) {
				too_big = true;
				break;
			}
		}
	}
	if (too_big) {
		// Tell the caller which size we do understand.
		if (put_user((u32)PERF_ATTR_SIZE_KNOWN, &uattr->size))
			return -EFAULT;
		return -E2BIG;
	}
	u32 copy = size < PERF_ATTR_SIZE_KNOWN ? size : PERF_ATTR_SIZE_KNOWN;
	if (copy_from_user(attr, uattr, copy))
		return -EFAULT;

	if (attr->type > PERF_TYPE_RAW)
		return -EINVAL;
	if (attr->flags & PERF_ATTR_RESERVED_BITS)
		return -EINVAL;
	if (attr->reserved_52)
		return -EINVAL;
	if (attr->sample_type & ~(u64)(PERF_SAMPLE_MAX - 1))
		return -EINVAL;
	if (attr->read_format & ~(u64)(PERF_FORMAT_MAX - 1))
		return -EINVAL;
	return 0;
}

// The task's context with a reference taken, or none when it has none or
// it is on its way out.
static struct perf_context *perf_lock_task_context(struct task_struct *task)
{
	for (;;) {
		rcu_read_lock();
		struct perf_context *ctx = __atomic_load_n(&task->perf_event_ctxp, __ATOMIC_ACQUIRE);
		if (!ctx) {
			rcu_read_unlock();
			return nullptr;
		}
		unsigned long flags;
		spin_lock_irqsave(&ctx->lock, flags);
		// The context may have been swapped with a clone's meanwhile.
		if (ctx != task->perf_event_ctxp) {
			spin_unlock_irqrestore(&ctx->lock, flags);
			rcu_read_unlock();
			continue;
		}
		if (!atomic_inc_not_zero(&ctx->refs)) {
			spin_unlock_irqrestore(&ctx->lock, flags);
			rcu_read_unlock();
			return nullptr;
		}
		// An event opened here must not travel with a swap to the other clone.
		perf_context_unclone(ctx);
		spin_unlock_irqrestore(&ctx->lock, flags);
		rcu_read_unlock();
		return ctx;
	}
}

struct perf_context *perf_find_get_context(int pid, int cpu)
{
	if (cpu != -1) {
		if (sysctl_perf_event_paranoid > 0 && !capable(CAP_SYS_ADMIN))
			return (struct perf_context *)ERR_PTR(-EACCES);
		if (cpu != 0)
			return (struct perf_context *)ERR_PTR(-EINVAL);
		if (!cpumask_test_cpu(0, cpu_online_mask))
			return (struct perf_context *)ERR_PTR(-ENODEV);
		struct perf_context *ctx = &perf_cpu_state.ctx;
		perf_context_get(ctx);
		return ctx;
	}

	struct task_struct *task;
	rcu_read_lock();
	if (!pid)
		task = current;
	else
		task = find_task_by_vpid(pid);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		return (struct perf_context *)ERR_PTR(-ESRCH);

	struct perf_context *ctx = nullptr;
	int err = -ESRCH;
	if (task->process_flags & PF_EXITING)
		goto out;
	err = -EACCES;
	if (!ptrace_access_allowed(task, PTRACE_MODE_READ))
		goto out;

	err = 0;
	for (;;) {
		ctx = perf_lock_task_context(task);
		if (ctx)
			break;
		struct perf_context *fresh = perf_context_alloc(task);
		if (!fresh) {
			err = -ENOMEM;
			break;
		}
		// One reference for the task, one for the caller.
		atomic_inc(&fresh->refs);
		struct perf_context *expected = nullptr;
		if (__atomic_compare_exchange_n(&task->perf_event_ctxp, &expected, fresh, false, __ATOMIC_ACQ_REL,
						__ATOMIC_ACQUIRE)) {
			ctx = fresh;
			break;
		}
		// Another opener installed one first: use theirs.
		put_task_struct(task);
		kfree(fresh);
	}
out:
	put_task_struct(task);
	if (err)
		return (struct perf_context *)ERR_PTR(err);
	WARN_ON_ONCE(ctx->clone_of);
	return ctx;
}

// The event behind an open event file, or null for any other file.
struct perf_event *perf_file_event(struct file *file)
{
	if (!file || file->f_op != &perf_event_fops)
		return nullptr;
	return (struct perf_event *)file->private_data;
}

long sys_perf_event_open(struct perf_event_attr __user *attr_uptr, s32 pid, s32 cpu, s32 group_fd, u32 flags)
{
	if (flags & ~(PERF_FLAG_FD_NO_GROUP | PERF_FLAG_FD_OUTPUT))
		return -EINVAL;

	struct perf_event_attr attr;
	int err = perf_copy_attr(attr_uptr, &attr);
	if (err)
		return err;
	if (!(attr.flags & PERF_ATTR_EXCLUDE_KERNEL) && sysctl_perf_event_paranoid > 1 && !capable(CAP_SYS_ADMIN))
		return -EACCES;
	if ((attr.flags & PERF_ATTR_FREQ) && attr.sample_period > (u64)sysctl_perf_event_max_sample_rate)
		return -EINVAL;

	int fd = get_unused_fd();
	if (fd < 0)
		return fd;

	struct file *group_file = nullptr;
	struct perf_event *group_leader = nullptr;
	struct perf_event *event = nullptr;
	struct file *file;
	struct perf_context *ctx = perf_find_get_context(pid, cpu);
	if (IS_ERR(ctx)) {
		err = (int)PTR_ERR(ctx);
		goto fail_fd;
	}

	if (group_fd != -1 && !(flags & PERF_FLAG_FD_NO_GROUP)) {
		err = -EINVAL;
		group_file = group_fd < 0 ? nullptr : fget((u32)group_fd);
		group_leader = perf_file_event(group_file);
		if (!group_leader)
			goto fail_ctx;
		// Only a leader heads a group, and all of a group counts together.
		if (group_leader->leader != group_leader || group_leader->context != ctx)
			goto fail_ctx;
		// Members go on and off with their leader: they cannot ask for more.
		if (attr.flags & (PERF_ATTR_PINNED | PERF_ATTR_EXCLUSIVE))
			goto fail_ctx;
	}

	event = perf_event_alloc(&attr, cpu, ctx, group_leader, nullptr, nullptr);
	if (IS_ERR(event)) {
		err = (int)PTR_ERR(event);
		goto fail_ctx;
	}
	// From here the event holds the context reference.

	if (flags & PERF_FLAG_FD_OUTPUT) {
		err = perf_event_set_output(event, group_fd);
		if (err)
			goto fail_event;
	}
	file = anon_inode_getfile("[perf_event]", &perf_event_fops, event, O_RDWR);
	if (IS_ERR(file)) {
		err = (int)PTR_ERR(file);
		goto fail_event;
	}
	event->file = file;

	mutex_lock(&ctx->mutex);
	perf_install_in_context(ctx, event, cpu);
	mutex_unlock(&ctx->mutex);

	event->owner = current;
	get_task_struct(current);
	mutex_lock(&current->perf_event_mutex);
	list_add_tail(&event->owner_entry, &current->perf_event_list);
	mutex_unlock(&current->perf_event_mutex);

	if (group_file)
		fput(group_file);
	fd_install((u32)fd, file);
	return fd;

fail_event:
	perf_event_free(event);
	ctx = nullptr;
fail_ctx:
	if (group_file)
		fput(group_file);
	if (ctx)
		perf_context_put(ctx);
fail_fd:
	put_unused_fd((u32)fd);
	return err;
}

}
