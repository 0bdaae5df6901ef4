// /proc/exiting_bays: the exiting-bays flags of the system page. Reading is
// left to the file mode; a write needs the administrator capability,
// checked at the write itself so that an opened file passed on grants
// nothing.
#include <orvane/proc_fs.h>
#include <orvane/syspage.h>
#include <orvane/libfs.h>
#include <orvane/capability.h>
#include <orvane/vsprintf.h>
#include "router_text.h"

extern "C" {

ssize_t exiting_bays_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	char buffer[21];
	u8 *page = __atomic_load_n(&syspage, __ATOMIC_ACQUIRE);
	unsigned value = page ? page[SYSPAGE_OFF_EXITING_BAYS] : 0;
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%u\n", value);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

ssize_t exiting_bays_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char buffer[21];
	ssize_t err = text_take(buf, count, buffer, 20);
	if (err < 0)
		return err;
	long value;
	ssize_t used = number_parse(buffer, &value);
	// Text without a number changes nothing; a change that could not be
	// made is not reported as taken.
	if (!used)
		return -EIO;
	int r = set_syspage_exiting_bays((u32)value);
	return r ? r : used;
}

constinit const struct file_operations exiting_bays_fops = {
	.read = exiting_bays_read,
	.write = exiting_bays_write,
};
}
