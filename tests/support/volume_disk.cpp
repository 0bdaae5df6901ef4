/*
 * Puts an image held in memory behind a registered block disk and drives it through the VFS as a
 * mounted file system. SetUp prepares the block layer, credentials and directories, attach()
 * publishes the disk, and bios then travel from its queue through submit() and transfer() to the
 * image. The queue passes no fixture pointer, so the file-level current_disk carries it. Teardown
 * runs the other way: unmount, detach, then give the borrowed state back.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include "volume_disk.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/timer.h>
#include <orvane/time.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// The volume tests' board has no high memory.
extern "C" {
unsigned long totalhigh_pages;
}

namespace {

// Set by SetUp and cleared by TearDown after detach(), so a write that unmounting causes still
// finds its fixture. Just one VolumeDisk can serve bios at a time.
VolumeDisk *current_disk;

const struct bdev_disk_ops volume_ops = {};

} // namespace

int VolumeDisk::submit(struct blkdev_queue *, struct bio *bio) { return current_disk->transfer(bio); }

int image_bio_transfer(std::vector<uint8_t> &img, struct bio *bio)
{
	// bi_sector counts 512-byte units whatever logical block size attach() was given: sector 8
	// starts at byte 4096.
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		// The bound is checked segment by segment, so segments before the failing one are already
		// copied when -EIO is reported. A 512-byte segment at 3584 still fits a 4096-byte image;
		// the next one does not.
		if (off + bv->bv_len > img.size()) {
			bio_endio(bio, -EIO);
			return 0;
		}
		char *k = (char *)kmap(bv->bv_page) + bv->bv_offset;
		if (bio->bi_rw & WRITE)
			memcpy(&img[off], k, bv->bv_len);
		else
			memcpy(k, &img[off], bv->bv_len);
		kunmap(bv->bv_page);
		off += bv->bv_len;
	}
	bio_endio(bio, 0);
	return 0;
}

void VolumeDisk::set_test_clock()
{
	struct timespec now = {1700000000, 0};
	do_settimeofday(&now);
}

void VolumeDisk::no_flusher()
{
	vm_dirty_bytes = 256u << 20;
	dirty_background_bytes = 128u << 20;
}

void VolumeDisk::SetUp()
{
	// Set before anything can fail, so TearDown cleans up after an early ASSERT return, yet does
	// nothing when a derived fixture skipped first.
	set_up = true;
	block_boot();
	VfsTree::SetUp();
	// One flag serves every fixture derived from this class in a program, so only the first one's
	// major and types are registered.
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_blkdev(names.major, names.disk_name), 0);
		register_types();
		// A failed ASSERT in register_types() returns from that function alone, so it has to be
		// looked for here.
		if (HasFatalFailure())
			return;
	}
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	// The task will point at a member of this fixture, so both old pointers are kept for TearDown
	// to restore before the object dies.
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	std::string tmpl = std::string("/tmp/") + names.tmp_prefix + ".XXXXXX";
	ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
	dir = tmpl;
	image_path = dir + "/image";
	current_disk = this;
	ASSERT_EQ(kernel_mkdir("/mnt", 0755), 0);
	fake_printk_clear();
}

void VolumeDisk::TearDown()
{
	if (!set_up)
		return;
	if (mounted)
		umount();
	detach();
	kernel_rmdir("/mnt");
	current->cred = saved_cred;
	current->real_cred = saved_real;
	run("rm -rf '" + dir + "'");
	current_disk = nullptr;
	VfsTree::TearDown();
}

int VolumeDisk::run(const std::string &cmd, std::string *out) { return volume_run(dir, cmd, out); }

// Host tools see the file, not the vector: a round trip is save_image(), run(), load_image().
// Capacity is fixed in attach(), so load a resized image before attaching.
void VolumeDisk::save_image()
{
	std::ofstream f(image_path, std::ios::binary | std::ios::trunc);
	f.write((const char *)image.data(), (std::streamsize)image.size());
}

void VolumeDisk::load_image()
{
	std::ifstream f(image_path, std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void VolumeDisk::attach(unsigned logical_block)
{
	q = blk_alloc_queue(GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	blk_queue_make_request(q, submit);
	blk_queue_logical_block_size(q, (u16)logical_block);
	disk = alloc_disk(1);
	ASSERT_NE(disk, nullptr);
	disk->major = names.major;
	disk->first_minor = 0;
	disk->fops = &volume_ops;
	disk->queue = q;
	strcpy(disk->disk_name, names.disk_name);
	// Capacity is in 512-byte sectors: a 1 MiB image gives 2048, and a trailing part of a sector
	// is dropped.
	set_capacity(disk, disk_bytes() / 512);
	add_disk(disk);
	ASSERT_EQ(kernel_mknod(names.node, S_IFBLK | 0600, MKDEV(names.major, 0)), 0);
}

void VolumeDisk::detach()
{
	if (!disk)
		return;
	kernel_unlink(names.node);
	del_gendisk(disk);
	put_disk(disk);
	// The queue's writeback record was never registered here, so its
	// destruction leaves the flusher wake-up the device's writes armed.
	del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
	blk_cleanup_queue(q);
	disk = nullptr;
	q = nullptr;
}

long VolumeDisk::mount_type(const char *type, const char *options, unsigned long flags)
{
	if (!disk)
		attach();
	char buf[256] = {};
	// The mount gets a writable copy, cut at 255 characters; null options stay null.
	if (options)
		snprintf(buf, sizeof(buf), "%s", options);
	long r = kernel_mount(names.node, "/mnt", type, flags, options ? buf : nullptr);
	mounted = r == 0;
	return r;
}

long VolumeDisk::umount()
{
	long r = kernel_umount("/mnt", 0);
	if (r == 0)
		mounted = false;
	return r;
}

// There is no O_TRUNC, so shorter data leaves an existing file's tail in place. Success is 0, not
// a byte count.
long VolumeDisk::write_file(const std::string &path, const std::string &data, loff_t at, bool create)
{
	struct file *f = filp_open(path.c_str(), O_WRONLY | (create ? O_CREAT : 0), 0644);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = at;
	long r = 0;
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = kernel_write(f, data.data() + done, data.size() - done, &pos);
		if (n <= 0) {
			// A write of 0 bytes becomes -EIO, since retrying it could loop for ever.
			r = n ? n : -EIO;
			break;
		}
		done += (size_t)n;
	}
	filp_close(f, nullptr);
	return r;
}

struct inode *VolumeDisk::inode_of(const char *path, int *err)
{
	struct path p;
	// Flags of 0 leave out LOOKUP_FOLLOW, so a final symlink yields its own inode.
	int e = kern_path(path, 0, &p);
	if (err)
		*err = e;
	if (e)
		return nullptr;
	struct inode *i = p.dentry->d_inode;
	path_put(&p);
	return i;
}

std::string VolumeDisk::read_file(const std::string &path, long *err)
{
	std::string out;
	struct file *f = filp_open(path.c_str(), O_RDONLY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = PTR_ERR(f);
		return out;
	}
	long r = volume_read_all(f, out);
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return out;
}

std::map<std::string, unsigned> VolumeDisk::list_dir(const std::string &path, int *err)
{
	std::map<std::string, unsigned> found;
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = (int)PTR_ERR(f);
		return found;
	}
	int r = volume_list_all(f, found);
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return found;
}

uint32_t VolumeDisk::le32_at(size_t off) const
{
	// Each byte is widened before shifting, as a byte of 0x80 or more shifted by 24 would overflow
	// int. Bytes 78 56 34 12 give 0x12345678.
	return (uint32_t)image[off] | (uint32_t)image[off + 1] << 8 | (uint32_t)image[off + 2] << 16 |
	       (uint32_t)image[off + 3] << 24;
}
uint16_t VolumeDisk::le16_at(size_t off) const { return (uint16_t)(image[off] | image[off + 1] << 8); }
void VolumeDisk::put_le32(size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		image[off + (size_t)i] = (uint8_t)(v >> (8 * i));
}
void VolumeDisk::put_le16(size_t off, uint16_t v)
{
	image[off] = (uint8_t)v;
	image[off + 1] = (uint8_t)(v >> 8);
}
