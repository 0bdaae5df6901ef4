// The event buffer: the words the synchronisation writes and the daemon
// reads whole through "buffer". The reader sleeps on an atomic flag so it
// does not need the mutex the writers hold.
#include "profiler_internal.h"
#include <orvane/fs.h>
#include <orvane/dcookies.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/vmalloc.h>
#include <orvane/printk.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

DEFINE_MUTEX(buffer_mutex);
u32 *event_buffer;
unsigned long buffer_pos;
atomic_t buffer_ready;
unsigned long buffer_opened;
struct waitqueue_head buffer_wait = __WAITQUEUE_HEAD_INITIALIZER(buffer_wait);

// Copied at allocation, so a setting written meanwhile does not change the
// buffer under its writers.
static unsigned long event_buffer_words;
static unsigned long event_buffer_watershed;
static struct dcookie_client *buffer_cookie_client;

void event_buffer_wake(void)
{
	mutex_lock(&buffer_mutex);
	atomic_set(&buffer_ready, 1);
	wake_up(&buffer_wait);
	mutex_unlock(&buffer_mutex);
}

void event_buffer_add(unsigned long value)
{
	if (!event_buffer) {
		WARN_ON_ONCE(1);
		return;
	}
	if (buffer_pos == event_buffer_words) {
		atomic_inc(&profiler_stats.event_lost_overflow);
		return;
	}
	event_buffer[buffer_pos] = (u32)value;
	if (++buffer_pos == event_buffer_words - event_buffer_watershed) {
		atomic_set(&buffer_ready, 1);
		wake_up(&buffer_wait);
	}
}
EXPORT_SYMBOL_GPL(event_buffer_add);

// Words start up to stop of a circular array of size words.
void event_buffer_put_range(unsigned long *buf, unsigned long start, unsigned long stop, unsigned long size)
{
	if (!size || start >= size || stop >= size)
		return;
	mutex_guard guard(&buffer_mutex);
	for (unsigned long i = start; i != stop; i = (i + 1) % size)
		event_buffer_add(buf[i]);
}
EXPORT_SYMBOL_GPL(event_buffer_put_range);

int event_buffer_alloc(void)
{
	unsigned long size, watershed;
	spin_lock(&profilefs_lock);
	size = profiler_buffer_size;
	watershed = profiler_buffer_watershed;
	spin_unlock(&profilefs_lock);
	if (watershed >= size)
		return -EINVAL;
	// A size whose byte count does not fit the address space.
	if (size > ~0UL / sizeof(u32))
		return -ENOMEM;
	buffer_pos = 0;
	u32 *buf = (u32 *)vmalloc(size * sizeof(u32));
	if (!buf)
		return -ENOMEM;
	mutex_lock(&buffer_mutex);
	event_buffer = buf;
	event_buffer_words = size;
	event_buffer_watershed = watershed;
	mutex_unlock(&buffer_mutex);
	return 0;
}

void event_buffer_free(void)
{
	mutex_lock(&buffer_mutex);
	vfree(event_buffer);
	buffer_pos = 0;
	event_buffer = nullptr;
	mutex_unlock(&buffer_mutex);
}

static int event_buffer_open(struct inode *, struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (test_and_set_bit(0, &buffer_opened))
		return -EBUSY;
	int err = -EINVAL;
	buffer_cookie_client = dcookie_register();
	if (!buffer_cookie_client)
		goto out;
	err = profiler_setup();
	if (err)
		goto unregister;
	file->private_data = buffer_cookie_client;
	return 0;
unregister:
	dcookie_unregister(buffer_cookie_client);
	buffer_cookie_client = nullptr;
out:
	clear_bit(0, &buffer_opened);
	return err;
}

static int event_buffer_release(struct inode *, struct file *file)
{
	profiler_stop();
	profiler_shutdown();
	dcookie_unregister((struct dcookie_client *)file->private_data);
	buffer_cookie_client = nullptr;
	buffer_pos = 0;
	atomic_set(&buffer_ready, 0);
	clear_bit(0, &buffer_opened);
	return 0;
}

// Sleeps until the buffer is ready: 0, -EINTR on a signal, -EAGAIN when
// woken without it.
static int wait_buffer_ready(void)
{
	if (atomic_read(&buffer_ready))
		return 0;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&buffer_wait, &wait, TASK_INTERRUPTIBLE);
		if (atomic_read(&buffer_ready) || signal_pending(current))
			break;
		schedule();
	}
	finish_wait(&buffer_wait, &wait);
	if (signal_pending(current))
		return -EINTR;
	return atomic_read(&buffer_ready) ? 0 : -EAGAIN;
}

static ssize_t event_buffer_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	size_t max;
	{
		// The size the buffer was made with, not the setting now: a
		// smaller setting written since must not shrink the reader's room.
		mutex_guard guard(&buffer_mutex);
		if (!event_buffer)
			return -EINVAL;
		max = event_buffer_words * sizeof(u32);
	}
	if (count != max || *offset)
		return -EINVAL;
	int err = wait_buffer_ready();
	if (err)
		return err;
	mutex_guard guard(&buffer_mutex);
	if (!event_buffer)
		return -EINTR;
	atomic_set(&buffer_ready, 0);
	size_t n = buffer_pos * sizeof(u32);
	if (copy_to_iobuf(buf, event_buffer, n))
		return -EFAULT;
	buffer_pos = 0;
	return (ssize_t)n;
}

const struct file_operations event_buffer_fops = {
	.read = event_buffer_read,
	.open = event_buffer_open,
	.release = event_buffer_release,
};
}
