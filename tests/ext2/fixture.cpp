#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include "ext2_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/uio.h>
#include <orvane/timer.h>
#include <orvane/time.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext2/ext2.h"
#include "../../fs/ext3/ext3.h"
#include "../../fs/jbd/jbd_internal.h"

// The volume tests' board has no high memory.
extern "C" {
unsigned long totalhigh_pages;
}

namespace {

constexpr int VOLUME_MAJOR = 241;
Ext2Volume *current_volume;
std::vector<uint8_t> *current_image;

int volume_submit(struct blkdev_queue *, struct bio *bio) { return image_bio_transfer(*current_image, bio); }

const struct bdev_disk_ops volume_ops = {};

} // namespace

int image_bio_transfer(std::vector<uint8_t> &img, struct bio *bio)
{
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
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

bool e2fsprogs_present()
{
	return access("/usr/sbin/mke2fs", X_OK) == 0 || access("/sbin/mke2fs", X_OK) == 0 ||
	       system("command -v mke2fs >/dev/null 2>&1") == 0;
}

std::string pattern(size_t n, unsigned seed) { return volume_pattern(n, seed); }

void Ext2Volume::SetUp()
{
	if (!e2fsprogs_present())
		GTEST_SKIP() << "mke2fs is not installed: the volume tests need e2fsprogs";
	set_up = true;
	block_boot();
	VfsTree::SetUp();
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_blkdev(VOLUME_MAJOR, "e2vol"), 0);
		ASSERT_EQ(ext2_fs_init(), 0);
		if (!journal_head_cache) {
			ASSERT_EQ(journal_caches_init(), 0);
		}
		ASSERT_EQ(ext3_fs_init(), 0);
		// A wall clock past the epoch: a deletion time of 0 means "in use".
		struct timespec now = {1700000000, 0};
		do_settimeofday(&now);
		// No flusher runs here: writers must not wait for one.
		vm_dirty_bytes = 256u << 20;
		dirty_background_bytes = 128u << 20;
	}
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	char tmpl[] = "/tmp/ext2test.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	image_path = dir + "/image";
	current_volume = this;
	current_image = &image;
	ASSERT_EQ(kernel_mkdir("/mnt", 0755), 0);
	fake_printk_clear();
}

void Ext2Volume::TearDown()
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
	current_volume = nullptr;
	VfsTree::TearDown();
}

int Ext2Volume::run(const std::string &cmd, std::string *out) { return volume_run(dir, cmd, out); }

void Ext2Volume::save_image()
{
	std::ofstream f(image_path, std::ios::binary | std::ios::trunc);
	f.write((const char *)image.data(), (std::streamsize)image.size());
}

void Ext2Volume::load_image()
{
	std::ifstream f(image_path, std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Ext2Volume::mkfs(const std::string &options, unsigned size_kb, const std::string &src)
{
	std::string cmd = "mke2fs -q -F -t " + fs_type + " " + options;
	if (!src.empty())
		cmd += " -d '" + src + "'";
	cmd += " '" + image_path + "' " + std::to_string(size_kb) + "k";
	std::string out;
	if (run("rm -f '" + image_path + "'; " + cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	return image.size() == (size_t)size_kb * 1024;
}

std::string Ext2Volume::debugfs(const std::string &cmd)
{
	save_image();
	std::string out;
	// Only what the command prints: the banner goes to the error stream.
	run("debugfs -R '" + cmd + "' '" + image_path + "' 2>/dev/null", &out);
	return out;
}

void Ext2Volume::debugfs_write(const std::string &cmd)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("debugfs -w -R '" + cmd + "' '" + image_path + "'", &out), 0) << out;
	load_image();
}

int Ext2Volume::fsck(std::string *out)
{
	save_image();
	return run("e2fsck -fn '" + image_path + "'", out);
}

void Ext2Volume::attach()
{
	q = blk_alloc_queue(GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	blk_queue_make_request(q, volume_submit);
	disk = alloc_disk(1);
	ASSERT_NE(disk, nullptr);
	disk->major = VOLUME_MAJOR;
	disk->first_minor = 0;
	disk->fops = &volume_ops;
	disk->queue = q;
	strcpy(disk->disk_name, "e2vol");
	set_capacity(disk, image.size() / 512);
	add_disk(disk);
	ASSERT_EQ(kernel_mknod("/e2dev", S_IFBLK | 0600, MKDEV(VOLUME_MAJOR, 0)), 0);
}

void Ext2Volume::detach()
{
	if (!disk)
		return;
	kernel_unlink("/e2dev");
	del_gendisk(disk);
	put_disk(disk);
	// The queue's writeback record was never registered here, so its
	// destruction leaves the flusher wake-up the device's writes armed.
	del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
	blk_cleanup_queue(q);
	disk = nullptr;
	q = nullptr;
}

long Ext2Volume::mount(const char *options, unsigned long flags)
{
	if (!disk)
		attach();
	char buf[256] = {};
	if (options)
		snprintf(buf, sizeof(buf), "%s", options);
	long r = kernel_mount("/e2dev", "/mnt", fs_type.c_str(), flags, options ? buf : nullptr);
	mounted = r == 0;
	return r;
}

long Ext2Volume::umount()
{
	long r = kernel_umount("/mnt", 0);
	if (r == 0)
		mounted = false;
	return r;
}

long Ext2Volume::write_file(const std::string &path, const std::string &data, loff_t at, bool create)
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
			r = n ? n : -EIO;
			break;
		}
		done += (size_t)n;
	}
	filp_close(f, nullptr);
	return r;
}

std::string Ext2Volume::read_file(const std::string &path, long *err)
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

std::map<std::string, unsigned> Ext2Volume::list_dir(const std::string &path, int *err)
{
	std::map<std::string, unsigned> names;
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = (int)PTR_ERR(f);
		return names;
	}
	int r = volume_list_all(f, names);
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return names;
}

uint32_t Ext2Volume::le32_at(size_t off) const
{
	return (uint32_t)image[off] | (uint32_t)image[off + 1] << 8 | (uint32_t)image[off + 2] << 16 |
	       (uint32_t)image[off + 3] << 24;
}
uint16_t Ext2Volume::le16_at(size_t off) const { return (uint16_t)(image[off] | image[off + 1] << 8); }
void Ext2Volume::put_le32(size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		image[off + (size_t)i] = (uint8_t)(v >> (8 * i));
}
void Ext2Volume::put_le16(size_t off, uint16_t v)
{
	image[off] = (uint8_t)v;
	image[off + 1] = (uint8_t)(v >> 8);
}
