// The event file "[perf_event]": counts by read, wake-ups by poll and
// SIGIO, control by ioctl, the sample buffer by mmap.
#include <orvane/perf_event.h>
#include <orvane/bug.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/poll.h>
#include <orvane/rcupdate.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include "perf_file.h"

extern "C" {

// A copy reports the id of the event it was inherited from, so user space sees the id it opened.
static u64 perf_event_shown_id(const struct perf_event *event)
{
	return event->inherited_from ? event->inherited_from->id : event->id;
}

// The values of read(2) into vals, which holds perf_read_format_size bytes.
static u32 perf_read_values(struct perf_event *event, u64 *vals)
{
	// The order of the words must agree with the size that perf_read_format_size computes, since
	// the array is allocated from it and perf_event_read compares the two.
	u64 format = event->attr.read_format;
	u32 n = 0;
	u64 enabled, running;
	if (!(format & PERF_FORMAT_GROUP)) {
		vals[n++] = perf_ev_read_value(event, &enabled, &running);
		if (format & PERF_FORMAT_TOTAL_TIME_ENABLED)
			vals[n++] = enabled;
		if (format & PERF_FORMAT_TOTAL_TIME_RUNNING)
			vals[n++] = running;
		if (format & PERF_FORMAT_ID)
			vals[n++] = perf_event_shown_id(event);
		return n;
	}
	// Any member of a group may be read: the values start from the leader whichever event the file
	// belongs to.
	struct perf_event *leader = event->leader;
	// The leader is not on its own members list, hence the extra one: a leader with two siblings
	// reports 3.
	vals[n++] = 1 + (u64)leader->member_count;
	// The count is held back in a local because the group layout puts the leader's times before
	// it.
	u64 count = perf_ev_read_value(leader, &enabled, &running);
	if (format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		vals[n++] = enabled;
	if (format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		vals[n++] = running;
	vals[n++] = count;
	if (format & PERF_FORMAT_ID)
		vals[n++] = perf_event_shown_id(leader);
	struct perf_event *sib;
	list_for_each_entry(sib, &leader->members, group_entry) {
		// The times of a sibling are fetched but dropped: a group read carries one pair of times,
		// the leader's.
		vals[n++] = perf_ev_read_value(sib, &enabled, &running);
		if (format & PERF_FORMAT_ID)
			vals[n++] = perf_event_shown_id(sib);
	}
	return n;
}

// The group's lock is taken only for group reads.
static ssize_t perf_event_read(struct file *file, io_buf buf, size_t count, loff_t *) NO_THREAD_SAFETY_ANALYSIS
{
	auto *event = (struct perf_event *)file->private_data;
	// A pinned group that could not go on reads as end of file.
	if (event->state == PERF_EVENT_STATE_ERROR)
		return 0;
	struct perf_context *ctx = event->leader->context;
	bool group = event->attr.read_format & PERF_FORMAT_GROUP;
	// The group's member list stays put while installing and removing wait.
	if (group)
		mutex_lock(&ctx->mutex);
	// The size depends on member_count in a group read, so it is taken under the mutex, and no
	// sibling can join or leave before the values are filled in.
	u32 size = perf_read_format_size(event);
	// A read too short for all the values fails whole; no partial result is given.
	ssize_t ret = -ENOSPC;
	u64 *vals = nullptr;
	if (count < size)
		goto out;
	ret = -ENOMEM;
	vals = (u64 *)kmalloc(size, GFP_KERNEL);
	if (!vals)
		goto out;
	WARN_ON_ONCE(perf_read_values(event, vals) * 8 != size);
	ret = copy_to_iobuf(buf, vals, size) ? -EFAULT : (ssize_t)size;
	kfree(vals);
out:
	if (group)
		mutex_unlock(&ctx->mutex);
	return ret;
}

static unsigned int perf_event_poll(struct file *file, struct poll_hook *hook)
{
	auto *event = (struct perf_event *)file->private_data;
	// Without a buffer there is nothing to wait for: the hang-up code.
	unsigned int events = PERF_POLL_HUP;
	// Registering on the wait queue comes before looking at the poll code, so a wake-up arriving
	// between the two is not missed.
	poll_wait(file, &event->pollers, hook);
	rcu_read_lock();
	// The read-side section keeps the buffer alive, because perf_buffer_release frees it through
	// call_rcu. The acquire pairs with the release store in perf_event_mmap.
	struct perf_sample_buffer *buffer = __atomic_load_n(&event->buffer, __ATOMIC_ACQUIRE);
	// The exchange takes the code and clears it, so one wake-up is reported once; polls after it
	// return 0 until output_wakeup stores a new code.
	if (buffer)
		events = (unsigned int)atomic_xchg(&buffer->poll, 0);
	rcu_read_unlock();
	return events;
}

// The event and each of its inherited copies.
static void perf_for_each_copy(struct perf_event *event, void (*func)(struct perf_event *))
{
	func(event);
	// Held so that the list of copies stays put during the walk; func therefore runs on the copies
	// with this mutex held, but on the event itself without it.
	mutex_lock(&event->child_mutex);
	struct perf_event *copy;
	list_for_each_entry(copy, &event->copies, copy_entry)
		func(copy);
	mutex_unlock(&event->child_mutex);
}

// The whole group the event belongs to, with the copies of each member.
static void perf_for_each_in_group(struct perf_event *event, void (*func)(struct perf_event *))
{
	struct perf_context *ctx = event->context;
	// The context mutex is the outer lock here and each member's child_mutex the inner one. It is
	// taken before the leader and its members are looked up.
	mutex_lock(&ctx->mutex);
	struct perf_event *leader = event->leader;
	perf_for_each_copy(leader, func);
	struct perf_event *sib;
	list_for_each_entry(sib, &leader->members, group_entry)
		perf_for_each_copy(sib, func);
	mutex_unlock(&ctx->mutex);
}

static int perf_event_refresh(struct perf_event *event, unsigned long refresh)
{
	// A budget cannot be shared out among copies.
	if (perf_attr_has(event, PERF_ATTR_INHERIT))
		return -EINVAL;
	// The number is added to what is left: with 2 overflows remaining, a refresh of 3 gives 5. It
	// must precede the enabling, since perf_overflow_common takes a budget of zero as no limit.
	atomic_add((int)refresh, &event->overflow_budget);
	perf_ev_enable(event);
	return 0;
}

static int perf_event_period(struct perf_event *event, u64 __user *arg)
{
	// An event opened without a period only counts, and cannot be turned into a sampling one here.
	if (!event->attr.sample_period)
		return -EINVAL;
	u64 value;
	// The user copy may fault and sleep, so it is done before the spinlock is taken.
	if (copy_from_user(&value, arg, sizeof(value)))
		return -EFAULT;
	if (!value)
		return -EINVAL;
	struct perf_context *ctx = event->context;
	int ret = 0;
	spin_lock_irq(&ctx->lock);
	// In frequency mode sample_period holds samples per second, so it is checked against the rate
	// limit. hw.period is left alone, as perf_adjust_period moves it towards the new rate step by
	// step.
	if (perf_attr_has(event, PERF_ATTR_FREQ)) {
		if (value > (u64)sysctl_perf_event_max_sample_rate)
			ret = -EINVAL;
		else
			event->attr.sample_period = value;
	} else {
		// With a fixed period both the attribute and the working copy in hw change together, under
		// the context lock.
		event->attr.sample_period = value;
		event->hw.period = value;
	}
	spin_unlock_irq(&ctx->lock);
	return ret;
}

// The meaning of arg depends on the command: a budget, a user pointer, a file descriptor, or
// flags. Only enable, disable and reset get as far as the flag test at the end; the other commands
// return from the switch.
long perf_event_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *event = (struct perf_event *)file->private_data;
	void (*func)(struct perf_event *);
	switch (cmd) {
	case PERF_EVENT_IOC_ENABLE:
		func = perf_ev_enable;
		break;
	case PERF_EVENT_IOC_DISABLE:
		func = perf_ev_disable;
		break;
	case PERF_EVENT_IOC_RESET:
		func = perf_ev_reset;
		break;
	case PERF_EVENT_IOC_REFRESH:
		return perf_event_refresh(event, arg);
	case PERF_EVENT_IOC_PERIOD:
		return perf_event_period(event, (u64 __user *)arg);
	case PERF_EVENT_IOC_SET_OUTPUT:
		return perf_event_set_output(event, (int)arg);
	default:
		return -ENOTTY;
	}
	if (arg & PERF_IOC_FLAG_GROUP)
		perf_for_each_in_group(event, func);
	else
		perf_for_each_copy(event, func);
	return 0;
}

// Sends the event's records to another event's buffer. The file reference from fget is kept for as
// long as the redirection stands, and each failure path gives it back.
int perf_event_set_output(struct perf_event *event, int output_fd)
{
	struct file *output_file = nullptr;
	struct perf_event *output_event = nullptr;
	// Descriptor 0 cancels the redirection and so cannot name a target; output_event then stays
	// null.
	if (output_fd) {
		output_file = output_fd < 0 ? nullptr : fget((u32)output_fd);
		if (!output_file)
			return -EBADF;
		output_event = perf_file_event(output_file);
		// Redirections are one step: a target never sends on, and an
		// event sent to itself would pin its own file for ever.
		if (!output_event || output_event->redirect || output_event == event) {
			fput(output_file);
			return -EINVAL;
		}
	}
	mutex_lock(&event->mmap_mutex);
	// An event that already has a mapped buffer cannot be redirected; even a cancel is refused in
	// that state.
	if (event->buffer) {
		mutex_unlock(&event->mmap_mutex);
		if (output_file)
			fput(output_file);
		return -EINVAL;
	}
	struct perf_event *old = event->redirect;
	__atomic_store_n(&event->redirect, output_event, __ATOMIC_RELEASE);
	// The mutex is released before the grace period, so mappers of this event do not have to wait
	// it out.
	mutex_unlock(&event->mmap_mutex);
	if (old) {
		// Writers in interrupt context may still be on their way into it.
		synchronize_rcu();
		// Drops the reference taken when the old target was set. Naming the same target again also
		// balances: one new reference is taken and the old one goes.
		fput(old->file);
	}
	return 0;
}

static int perf_event_fasync(int fd, struct file *file, int on)
{
	auto *event = (struct perf_event *)file->private_data;
	struct inode *inode = file->f_path.dentry->d_inode;
	// The inode mutex serialises changes to the event's list of SIGIO receivers.
	mutex_lock(&inode->i_mutex);
	int ret = fasync_helper(fd, file, on, &event->fasync);
	mutex_unlock(&inode->i_mutex);
	// A positive result is folded to 0, so callers see either success or an error.
	return ret < 0 ? ret : 0;
}

static struct perf_sample_buffer *perf_buffer_alloc(struct perf_event *event, int nr_pages)
{
	// The page pointers lie directly behind the structure. With nr_pages of 0 there is only a
	// control page, and perf_output_begin counts each record as lost.
	size_t size = sizeof(struct perf_sample_buffer) + (size_t)nr_pages * sizeof(void *);
	auto *buffer = (struct perf_sample_buffer *)kzalloc(size, GFP_KERNEL);
	if (!buffer)
		return nullptr;
	buffer->user_page = (struct perf_event_mmap_page *)get_zeroed_page(GFP_KERNEL);
	// Set before the first jump to fail, whose loop relies on it: if page 3 cannot be allocated,
	// pages 2, 1 and 0 are freed; if the control page fails, none are.
	int i = 0;
	if (!buffer->user_page)
		goto fail;
	for (; i < nr_pages; i++) {
		buffer->data_pages[i] = (void *)get_zeroed_page(GFP_KERNEL);
		if (!buffer->data_pages[i])
			goto fail;
	}
	buffer->nr_pages = nr_pages;
	// The value -1 means free. The zero left by kzalloc would read as held by processor 0, and no
	// writer would ever publish.
	atomic_set(&buffer->lock, -1);
	{
		long data_size = (long)nr_pages * (long)PAGE_SIZE;
		long watermark = 0;
		// In this mode wakeup_events is a number of bytes, capped at the ring size; a zero falls
		// through to the default.
		if (perf_attr_has(event, PERF_ATTR_WATERMARK)) {
			watermark = (long)event->attr.wakeup_events;
			if (watermark > data_size)
				watermark = data_size;
		}
		// The default is half the ring but at least one page: 8 data pages give 4, while 2 pages
		// or 1 give 1.
		if (!watermark)
			watermark = data_size / 2 > (long)PAGE_SIZE ? data_size / 2 : (long)PAGE_SIZE;
		buffer->watermark = watermark;
	}
	return buffer;
fail:
	while (i-- > 0)
		free_page((unsigned long)buffer->data_pages[i]);
	if (buffer->user_page)
		free_page((unsigned long)buffer->user_page);
	kfree(buffer);
	return nullptr;
}

static int perf_event_mmap(struct file *file, struct vm_area_struct *vma)
{
	auto *event = (struct perf_event *)file->private_data;
	if (!(vma->vm_flags & AREA_SHARED))
		return -EINVAL;
	unsigned long vma_size = vma->vm_end - vma->vm_start;
	if (vma_size < PAGE_SIZE || vma_size % PAGE_SIZE)
		return -EINVAL;
	// The first page of the mapping is the control page; the rest is the ring.
	unsigned long nr_pages = vma_size / PAGE_SIZE - 1;
	// The writer wraps offsets with a mask of data size minus one, which needs a power of two. A
	// mapping of 9 pages leaves 8 and passes; one of 8 leaves 7, and 7 & 6 is not zero. No data
	// pages at all also passes.
	if (nr_pages & (nr_pages - 1))
		return -EINVAL;
	if (vma->vm_pgoff != 0)
		return -EINVAL;
	if (event->redirect)
		return -EINVAL;

	int ret = 0;
	mutex_lock(&event->mmap_mutex);
	// A further mapping shares the existing buffer and must have the same size; it only raises
	// map_count, and nothing more is charged.
	if (event->buffer) {
		if ((unsigned long)event->buffer->nr_pages == nr_pages)
			atomic_inc(&event->map_count);
		else
			ret = -EINVAL;
	} else {
		struct user_struct *user = current->cred->user;
		struct mm_struct *mm = vma->vm_mm;
		long user_extra = (long)nr_pages + 1;
		// Kilobytes become pages: with 4 KiB pages the shift is 2, so 516 kB allow 129 pages.
		long user_lock_limit = (long)sysctl_perf_event_mlock_kb >> (PAGE_SHIFT - 10);
		long user_locked = (long)atomic_read(&user->perf_locked_pages) + user_extra;
		// Only what exceeds the user's allowance is charged to the address space: with 129 allowed
		// and 120 in use, a mapping of 17 pages reaches 137 and leaves 8 extra.
		long extra = user_locked > user_lock_limit ? user_locked - user_lock_limit : 0;
		struct signal_cache *sig = current->group_signals;
		unsigned long lock_limit = sig ? sig->rlimits[RLIMIT_MEMLOCK].rlim_cur : RLIM_INFINITY;
		unsigned long locked = mm->locked_vm + (unsigned long)extra;
		// The resource limit is in bytes, hence the shift. A negative paranoid setting or
		// CAP_IPC_LOCK lifts it.
		if (lock_limit != RLIM_INFINITY && locked > (lock_limit >> PAGE_SHIFT) &&
		    sysctl_perf_event_paranoid >= 0 && !capable(CAP_IPC_LOCK)) {
			ret = -EPERM;
		} else {
			struct perf_sample_buffer *buffer = perf_buffer_alloc(event, (int)nr_pages);
			if (!buffer) {
				ret = -ENOMEM;
			} else {
				// Makes buffer_has_room honour the reader's tail; without it the writer overwrites
				// old records.
				if (vma->vm_flags & AREA_WRITE)
					buffer->writable = 1;
				// Remembered so that perf_mmap_close subtracts the same amount from locked_vm.
				buffer->locked_pages = extra;
				// The last close gives the pages back to this user.
				atomic_add((int)user_extra, &user->perf_locked_pages);
				buffer->user = get_uid(user);
				mm->locked_vm += (unsigned long)extra;
				atomic_set(&event->map_count, 1);
				// Published last: writers and faults look at the buffer without this mutex, so its
				// fields must be complete first.
				__atomic_store_n(&event->buffer, buffer, __ATOMIC_RELEASE);
				// The control page shows the event as it stands now.
				perf_mmap_page_refresh(event);
			}
		}
	}
	mutex_unlock(&event->mmap_mutex);
	if (ret)
		return ret;
	WARN_ON_ONCE(event->context->clone_of);
	vma->vm_flags |= AREA_RESERVED;
	// Installed only on success, so the close handler, which lowers map_count, never runs for a
	// mapping that was refused.
	vma->vm_ops = &perf_mmap_vmops;
	return 0;
}

static int perf_event_release(struct inode *, struct file *file)
{
	auto *event = (struct perf_event *)file->private_data;
	file->private_data = nullptr;
	struct perf_context *ctx = event->context;
	// The event leaves its context first, under the mutex that group reads and group ioctls hold
	// while walking the members.
	mutex_lock(&ctx->mutex);
	perf_remove_from_context(event);
	mutex_unlock(&ctx->mutex);
	if (struct task_struct *owner = event->owner) {
		mutex_lock(&owner->perf_event_mutex);
		list_del_init(&event->owner_entry);
		mutex_unlock(&owner->perf_event_mutex);
		event->owner = nullptr;
		// The owner's mutex lives in the task, so the task reference is dropped only after the
		// unlock.
		put_task_struct(owner);
	}
	perf_event_free(event);
	return 0;
}

// No seek: the values are read whole each time.
constinit const struct file_operations perf_event_fops = {
	.read = perf_event_read,
	.poll = perf_event_poll,
	.unlocked_ioctl = perf_event_ioctl,
	.compat_ioctl = perf_event_ioctl,
	.mmap = perf_event_mmap,
	.release = perf_event_release,
	.fasync = perf_event_fasync,
};

}
