// drivers/char/vc_screen.cpp: the screen-memory devices of major 7. "vcs"
// nodes carry the characters of a console's cells, "vcsa" nodes a 4-byte
// header (rows, columns, cursor column, cursor row) and then each cell as
// attribute byte and character byte. Minor 0 and 128 follow the foreground
// console as shown (scroll-back included); minor n and 128 + n are console
// n - 1's own screen.
#include <orvane/vt_ioctl.h>
#include <orvane/vt_kern.h>
#include <orvane/vt_display.h>
#include <orvane/console.h>
#include <orvane/cdev.h>
#include <orvane/dcache.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/abi/vt.h>

extern "C" {

struct device_class *vcs_class;

// One transfer buffer for every device: transfers serialise on the mutex.
static DEFINE_MUTEX(vcs_mutex);
static u8 vcs_chunk[4096];

static constexpr unsigned VCS_CHUNK = sizeof(vcs_chunk);
static constexpr unsigned VCS_HDR = 4;

static unsigned vcs_minor(struct file *file) { return MINOR(file->f_path.dentry->d_inode->i_rdev); }
static bool vcs_is_attr(unsigned minor) { return minor & VCS_ATTR_MINOR; }
static bool vcs_is_alias(unsigned minor) { return (minor & 127) == 0; }

// The record a minor names, or null; console lock held.
static struct vc_record *vcs_record(unsigned minor)
{
	unsigned n = minor & 127;
	unsigned con = n ? n - 1 : (unsigned)fg_console;
	return vc_cons_allocated(con) ? vc_cons[con].d : nullptr;
}

// Contents size of the device, or -ENXIO; console lock held.
static long vcs_dev_size(unsigned minor)
{
	struct vc_record *vc = vcs_record(minor);
	if (!vc)
		return -ENXIO;
	long size = (long)vc->rows * vc->cols;
	return vcs_is_attr(minor) ? 2 * size + VCS_HDR : size;
}

// The console-locked start of a read or a write: the device's size, -ENXIO
// when its console is gone, -EINVAL for a negative position. The caller
// releases the console lock either way.
static long vcs_begin(unsigned minor, loff_t pos)
{
	acquire_console_mutex();
	long size = vcs_dev_size(minor);
	if (size >= 0 && pos < 0)
		return -EINVAL;
	return size;
}

// Bytes from p to the end, 0 at or past it, -ENXIO without the console:
// it may have been resized or freed while the lock was dropped for a copy.
static long vcs_left(unsigned minor, long p)
{
	long size = vcs_dev_size(minor);
	if (size < 0)
		return size;
	return p < size ? size - p : 0;
}

// The attribute devices' header: rows, columns, cursor column and row.
static void vcs_header(struct vc_record *vc, u8 hdr[VCS_HDR])
{
	hdr[0] = (u8)vc->rows;
	hdr[1] = (u8)vc->cols;
	vt_getxy(vc, hdr + 2);
}

// The cell that byte p (past an attribute device's header) falls in; *odd:
// in an attribute device, the byte is that cell's character.
static unsigned vcs_cell_index(unsigned minor, long p, bool *odd)
{
	*odd = false;
	if (!vcs_is_attr(minor))
		return (unsigned)p;
	long off = p - VCS_HDR;
	*odd = off & 1;
	return (unsigned)(off / 2);
}

extern "C++" {
// Hands fn the cells from cell i on until it returns false: the alias's
// what is shown, a numbered device's the console's own screen. Rows are
// looked up one by one because a driver's screen_pos need not keep the
// shown rows contiguous.
template <typename Fn>
static void vcs_walk(struct vc_record *vc, unsigned minor, unsigned i, Fn fn)
{
	for (bool more = true; more;) {
		u16 *cell = vt_screen_pos(vc, (int)i, vcs_is_alias(minor));
		for (unsigned col = i % vc->cols; more && col < vc->cols; col++, i++)
			more = fn(cell++);
	}
}
}

int vcs_dev_open(struct inode *inode, struct file *)
{
	unsigned n = MINOR(inode->i_rdev) & 127;
	int ret = 0;
	acquire_console_mutex();
	if (n && !vc_cons_allocated(n - 1))
		ret = -ENXIO;
	release_console_mutex();
	return ret;
}

loff_t vcs_dev_seek(struct file *file, loff_t offset, int whence)
{
	mutex_guard g(&vcs_mutex);
	acquire_console_mutex();
	long size = vcs_dev_size(vcs_minor(file));
	release_console_mutex();
	if (size < 0)
		return size;
	switch (whence) {
	case 0:
		break;
	case 1:
		offset += file->f_pos;
		break;
	case 2:
		offset += size;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > size)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

// Fills vcs_chunk with n bytes from position p; returns the bytes filled
// (fewer than n when the last one would be an attribute byte alone).
static unsigned vcs_fill(struct vc_record *vc, unsigned minor, long p, unsigned n, bool whole_request)
{
	u8 *out = vcs_chunk;
	bool attr = vcs_is_attr(minor);
	if (attr && p < (long)VCS_HDR) {
		u8 hdr[VCS_HDR];
		vcs_header(vc, hdr);
		while (p < (long)VCS_HDR && n) {
			*out++ = hdr[p++];
			n--;
		}
	}
	if (!n)
		return (unsigned)(out - vcs_chunk);
	bool odd;
	unsigned i = vcs_cell_index(minor, p, &odd);
	vcs_walk(vc, minor, i, [&](u16 *cell) {
		u16 v = vt_cell_read(vc, cell);
		if (!attr || odd) {
			*out++ = (u8)v;
			odd = false;
			return --n != 0;
		}
		// A lone attribute byte at the end is left for the next read,
		// unless it is all this read could return.
		if (n == 1 && (out != vcs_chunk || !whole_request))
			return false;
		*out++ = (u8)(v >> 8);
		if (--n) {
			*out++ = (u8)v;
			n--;
		}
		return n != 0;
	});
	return (unsigned)(out - vcs_chunk);
}

ssize_t vcs_dev_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	unsigned minor = vcs_minor(file);
	mutex_guard g(&vcs_mutex);
	long p = (long)*ppos;
	size_t total = 0;
	ssize_t ret = vcs_begin(minor, *ppos);
	if (ret < 0)
		goto out;
	ret = 0;
	while (count) {
		long left = vcs_left(minor, p);
		if (left <= 0) {
			if (left < 0 && !total)
				ret = left;
			break;
		}
		if (count > (size_t)left)
			count = (size_t)left;
		unsigned want = (unsigned)min<size_t>(count, VCS_CHUNK);
		unsigned got = vcs_fill(vcs_record(minor), minor, p, want, total == 0 && want == count);
		if (!got)
			break;
		release_console_mutex();
		unsigned long uncopied = copy_to_iobuf(buf, vcs_chunk, got);
		acquire_console_mutex();
		if (uncopied) {
			total += got - uncopied;
			p += (long)(got - uncopied);
			if (!total)
				ret = -EFAULT;
			break;
		}
		buf += got;
		p += got;
		total += got;
		count -= got;
		if (got < want)
			break;
	}
	*ppos += (loff_t)total;
	if (total)
		ret = (ssize_t)total;
out:
	release_console_mutex();
	return ret;
}

// Stores n bytes of vcs_chunk at position p; returns the first changed
// cell's address and the number of cells changed through *cells.
static u16 *vcs_store(struct vc_record *vc, unsigned minor, long p, unsigned n, unsigned *cells)
{
	const u8 *in = vcs_chunk;
	u16 *first = nullptr;
	unsigned changed = 0;
	bool attr = vcs_is_attr(minor);
	if (attr && p < (long)VCS_HDR) {
		u8 hdr[VCS_HDR];
		vcs_header(vc, hdr);
		while (p < (long)VCS_HDR && n) {
			hdr[p++] = *in++;
			n--;
		}
		// Rows and columns are not changed through the header; only a
		// named console's cursor moves, never the alias's.
		if (!vcs_is_alias(minor))
			vt_putxy(vc, hdr + 2);
	}
	*cells = 0;
	if (!n)
		return nullptr;
	bool odd;
	unsigned i = vcs_cell_index(minor, p, &odd);
	vcs_walk(vc, minor, i, [&](u16 *cell) {
		u16 v = vt_cell_read(vc, cell);
		if (!attr || odd) {
			v = (u16)((v & 0xff00) | *in++);
			n--;
			odd = false;
		} else if (n >= 2) {
			v = (u16)(in[0] << 8 | in[1]);
			in += 2;
			n -= 2;
		} else {
			v = (u16)((v & 0x00ff) | *in++ << 8);
			n--;
		}
		vt_cell_write(vc, v, cell);
		if (!first)
			first = cell;
		changed++;
		return n != 0;
	});
	*cells = changed;
	return first;
}

ssize_t vcs_dev_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos)
{
	unsigned minor = vcs_minor(file);
	mutex_guard g(&vcs_mutex);
	long p = (long)*ppos;
	size_t total = 0;
	ssize_t ret = vcs_begin(minor, *ppos);
	if (ret >= 0 && p > ret)
		ret = -EINVAL;
	if (ret < 0)
		goto out;
	// Only what fits is taken from the caller.
	if (count > (size_t)(ret - p))
		count = (size_t)(ret - p);
	ret = 0;
	while (count) {
		unsigned want = (unsigned)min<size_t>(count, VCS_CHUNK);
		release_console_mutex();
		unsigned long uncopied = copy_from_iobuf(vcs_chunk, buf, want);
		acquire_console_mutex();
		if (uncopied) {
			want -= (unsigned)uncopied;
			if (!want) {
				if (!total)
					ret = -EFAULT;
				break;
			}
		}
		long left = vcs_left(minor, p);
		if (left <= 0) {
			if (left < 0 && !total)
				ret = left;
			break;
		}
		if (want > (unsigned long)left)
			want = (unsigned)left;
		struct vc_record *vc = vcs_record(minor);
		unsigned cells = 0;
		u16 *first = vcs_store(vc, minor, p, want, &cells);
		if (first && cells)
			update_region(vc, (unsigned long)first, (int)cells);
		buf += want;
		p += want;
		total += want;
		count -= want;
		if (uncopied)
			break;
	}
	*ppos += (loff_t)total;
	if (total)
		ret = (ssize_t)total;
out:
	release_console_mutex();
	return ret;
}

static constinit const struct file_operations vcs_fops = {
	.llseek = vcs_dev_seek,
	.read = vcs_dev_read,
	.write = vcs_dev_write,
	.open = vcs_dev_open,
};

// Console 0 is allocated before the class exists; vcs_dev_init makes its
// nodes then.
void vcs_add_nodes(unsigned index)
{
	if (!vcs_class)
		return;
	(void)device_create(vcs_class, nullptr, MKDEV(VCS_MAJOR, index + 1), nullptr, "vcs%u", index + 1);
	(void)device_create(vcs_class, nullptr, MKDEV(VCS_MAJOR, index + 129), nullptr, "vcsa%u", index + 1);
}

void vcs_remove_nodes(unsigned index)
{
	if (!vcs_class)
		return;
	device_destroy(vcs_class, MKDEV(VCS_MAJOR, index + 1));
	device_destroy(vcs_class, MKDEV(VCS_MAJOR, index + 129));
}

int vcs_dev_init(void)
{
	if (__register_chrdev(VCS_MAJOR, 0, 256, "vcs", &vcs_fops) < 0)
		panic("unable to get major %d for vcs device", VCS_MAJOR);
	struct device_class *cls = __class_create(nullptr, "vc", nullptr);
	if (IS_ERR(cls))
		return 0; // the devices work without their nodes in the class
	vcs_class = cls;
	(void)device_create(vcs_class, nullptr, MKDEV(VCS_MAJOR, 0), nullptr, "vcs");
	(void)device_create(vcs_class, nullptr, MKDEV(VCS_MAJOR, VCS_ATTR_MINOR), nullptr, "vcsa");
	vcs_add_nodes(0);
	return 0;
}
}
