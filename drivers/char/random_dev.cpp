// drivers/char/random_dev.cpp: the random (1, 8) and urandom (1, 9)
// devices, their ioctls, and kernel/random under /proc/sys.
#include "random_pool.h"
#include <orvane/capability.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/sysctl.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>

extern "C" {

// Connects the entropy pools to user space through two devices and a sysctl table. Reads of random
// draw on the blocking pool and sleep on random_read_wait until the input pool's count reaches the
// read threshold; urandom draws on the nonblocking pool without that wait. Writes and ioctls are
// shared by both devices, and the ioctls act on the input pool's count whichever device was
// opened. The pools are reset at device init, before the late step that draws the hash secret.
#define RANDOM_READ_MAX 512

ssize_t random_dev_read(struct file *file, io_buf buf, size_t nbytes, loff_t *)
{
	if (!nbytes)
		return 0;
	// A request for 4096 becomes 512; the debit then trims it to the blocking pool's count, which
	// tops out at 32 words, or 128 bytes.
	nbytes = min<size_t>(nbytes, RANDOM_READ_MAX);
	// Zero from the extraction means less than one whole byte was counted. After a wakeup another
	// reader may have drained the input pool first, so the extraction is tried again rather than
	// assumed to succeed.
	for (;;) {
		ssize_t r = pool_extract_to_buf(&blocking_pool, buf, nbytes);
		if (r)
			return r;
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		DEFINE_WAIT(wait);
		for (;;) {
			// Queue before testing the count: a credit arriving between the test and schedule()
			// then still wakes this task.
			prepare_to_wait(&random_read_wait, &wait, TASK_INTERRUPTIBLE);
			if (input_pool.entropy_count >= random_read_wakeup_thresh || signal_pending(current))
				break;
			schedule();
		}
		finish_wait(&random_read_wait, &wait);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
}

ssize_t urandom_dev_read(struct file *, io_buf buf, size_t nbytes, loff_t *)
{
	// This pool's limit is 0, so the debit never shortens the request, even at a count of zero.
	return pool_extract_to_buf(&nonblocking_pool, buf, nbytes);
}

// Written bytes stir the output pools but are never counted as entropy.
ssize_t random_dev_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	// The caller's buffer is read twice, once per pool. An error in the first pass skips the
	// second, and no partial count is reported.
	int err = pool_write_from_buf(&blocking_pool, buf, count);
	if (!err)
		err = pool_write_from_buf(&nonblocking_pool, buf, count);
	return err ? err : (ssize_t)count;
}

static unsigned int random_dev_poll(struct file *file, struct poll_hook *hook)
{
	poll_wait(file, &random_read_wait, hook);
	poll_wait(file, &random_write_wait, hook);
	unsigned int mask = 0;
	// Both directions can be ready at once: with the initial thresholds of 64 and 128, a count of
	// 100 sets the read and write bits.
	if (input_pool.entropy_count >= random_read_wakeup_thresh)
		mask |= POLLIN | POLLRDNORM;
	if (input_pool.entropy_count < random_write_wakeup_thresh)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

long random_dev_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;
	int count, size;

	switch (cmd) {
	case RNDGETENTCNT:
		return put_user(input_pool.entropy_count, p) ? -EFAULT : 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(count, p))
			return -EFAULT;
		// A negative count lowers the entropy count; the pool clamps the result to 0..4096 bits.
		pool_credit_bits(&input_pool, count);
		return 0;
	case RNDADDENTROPY: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(count, p) || get_user(size, p + 1))
			return -EFAULT;
		// A negative byte count would read as a huge length.
		if (count < 0 || size < 0)
			return -EINVAL;
		// The argument is two ints, bits then bytes, followed by the data. Mixing comes before
		// crediting so that no reader is promised entropy whose bytes have not arrived; a failed
		// copy credits nothing.
		int err = pool_write_from_buf(&input_pool, const_io_buf::user(p + 2), (size_t)size);
		if (err)
			return err;
		pool_credit_bits(&input_pool, count);
		return 0;
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		// Counts drop to zero, but the pool words stay and get the clock and system names mixed
		// in.
		pools_reset_all();
		return 0;
	default:
		return -EINVAL;
	}
}

int random_dev_fasync(int fd, struct file *file, int on)
{
	return fasync_helper(fd, file, on, &random_fasync_list);
}

constinit const struct file_operations random_fops = {
	.read = random_dev_read,
	.write = random_dev_write,
	.poll = random_dev_poll,
	.unlocked_ioctl = random_dev_ioctl,
	.fasync = random_dev_fasync,
};

constinit const struct file_operations urandom_fops = {
	.read = urandom_dev_read,
	.write = random_dev_write,
	.unlocked_ioctl = random_dev_ioctl,
	.fasync = random_dev_fasync,
};

// --- kernel/random ---

static int random_poolsize = 4096;
// The top bound, 4096, is the input pool's capacity in bits (128 * 32); a higher threshold could
// never be met and readers would sleep on.
static int read_thresh_min = 8, read_thresh_max = 4096;
static int write_thresh_min = 0, write_thresh_max = 4096;
static unsigned char random_boot_id[16];

// The entry's own 16 bytes (boot_id, filled once) or a fresh UUID per call.
static const unsigned char *uuid_of(struct sysctl_table *entry, unsigned char *tmp)
{
	unsigned char *uuid = (unsigned char *)entry->data;
	if (!uuid) {
		uuid = tmp;
		uuid[8] = 0;
	}
	// Byte 8 doubles as the "not yet made" mark: generation forces its top bits to 10, giving 0x80
	// to 0xBF, so a finished UUID never has zero there.
	if (uuid[8] == 0)
		generate_random_uuid(uuid);
	return uuid;
}

int uuid_sysctl_text(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	unsigned char tmp[16];
	const unsigned char *u = uuid_of(entry, tmp);
	char text[64];
	snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
		 u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
	// A write lands in the local copy only.
	struct sysctl_table copy = *entry;
	copy.data = text;
	copy.maxlen = sizeof(text);
	return proc_dostring(&copy, write, buffer, lenp, ppos);
}

int uuid_sysctl_binary(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *, u32)
{
	if (!oldval || !oldlenp)
		return 1;
	unsigned char tmp[16];
	const unsigned char *u = uuid_of(entry, tmp);
	u32 len;
	if (get_user(len, oldlenp))
		return -EFAULT;
	if (len) {
		// A length of 100 copies 16 bytes and reports 16; a length of 4 copies and reports 4.
		len = min<u32>(len, 16);
		if (copy_to_user(oldval, u, len) || put_user(len, oldlenp))
			return -EFAULT;
	}
	return 1;
}

constinit struct sysctl_table random_sysctl_table[] = {
	{.number = 1, .name = "poolsize", .data = &random_poolsize, .maxlen = sizeof(int), .mode = 0444,
	 .handler = proc_dointvec},
	{.number = 2, .name = "entropy_avail", .data = &input_pool.entropy_count, .maxlen = sizeof(int), .mode = 0444,
	 .handler = proc_dointvec},
	{.number = 3, .name = "read_wakeup_threshold", .data = &random_read_wakeup_thresh, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = &read_thresh_min,
	 .extra2 = &read_thresh_max},
	{.number = 4, .name = "write_wakeup_threshold", .data = &random_write_wakeup_thresh, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = &write_thresh_min,
	 .extra2 = &write_thresh_max},
	{.number = 5, .name = "boot_id", .data = random_boot_id, .maxlen = 16, .mode = 0444,
	 .handler = uuid_sysctl_text, .strategy = uuid_sysctl_binary},
	{.number = 6, .name = "uuid", .data = nullptr, .maxlen = 16, .mode = 0444, .handler = uuid_sysctl_text,
	 .strategy = uuid_sysctl_binary},
	{},
};

static const struct sysctl_path_entry random_sysctl_path[] = {{"kernel", 1}, {"random", 40}, {nullptr, 0}};

static int random_sysctl_init(void)
{
	return register_sysctl_paths(random_sysctl_path, random_sysctl_table) ? 0 : -ENOMEM;
}

device_initcall(pools_reset_all);
device_initcall(random_sysctl_init);
// Runs after the device-level calls, so the secret comes from pools already stirred by
// pools_reset_all.
late_initcall(random_secret_init);

}
