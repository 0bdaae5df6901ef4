#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <unistd.h>
#include "fat_dir_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/nls/nls_table.h"

extern "C" {
unsigned long totalhigh_pages;
}

namespace {

constexpr int FAT_MAJOR = 242;
FatVolume *current_volume;
std::vector<uint8_t> *current_image;
std::vector<uint64_t> *current_bad;

int volume_submit(struct blkdev_queue *, struct bio *bio)
{
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		bool bad = off + bv->bv_len > current_image->size();
		if (!(bio->bi_rw & WRITE)) {
			for (u64 s : *current_bad)
				if (s * 512 >= off && s * 512 < off + bv->bv_len)
					bad = true;
		}
		if (bad) {
			bio_endio(bio, -EIO);
			return 0;
		}
		char *k = (char *)kmap(bv->bv_page) + bv->bv_offset;
		if (bio->bi_rw & WRITE)
			memcpy(&(*current_image)[off], k, bv->bv_len);
		else
			memcpy(k, &(*current_image)[off], bv->bv_len);
		kunmap(bv->bv_page);
		off += bv->bv_len;
	}
	bio_endio(bio, 0);
	return 0;
}

const struct bdev_disk_ops volume_ops = {};

int list_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	auto *v = (std::vector<Listed> *)state;
	v->push_back({std::string(name, (size_t)len), pos, ino, type});
	return 0;
}

} // namespace

void FatVolume::SetUp()
{
	if (access("/usr/sbin/mkfs.fat", X_OK) != 0)
		GTEST_SKIP() << "mkfs.fat is not installed: the FAT directory tests need dosfstools";
	set_up = true;
	block_boot();
	VfsTree::SetUp();
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_blkdev(FAT_MAJOR, "fatvol"), 0);
		fat_test_register();
		ASSERT_EQ(init_nls_cp437(), 0);
		ASSERT_EQ(init_nls_ascii(), 0);
		ASSERT_EQ(init_nls_iso8859_1(), 0);
		struct timespec now = {1700000000, 0};
		do_settimeofday(&now);
		vm_dirty_bytes = 256u << 20;
		dirty_background_bytes = 128u << 20;
	}
	fat_test_reset();
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	char tmpl[] = "/tmp/fatdirtest.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	image_path = dir + "/image";
	current_volume = this;
	current_image = &image;
	current_bad = &bad_sectors;
	ASSERT_EQ(kernel_mkdir("/mnt", 0755), 0);
	fake_printk_clear();
}

void FatVolume::TearDown()
{
	if (!set_up)
		return;
	if (mounted)
		umount();
	if (disk) {
		kernel_unlink("/fatdev");
		del_gendisk(disk);
		put_disk(disk);
		del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
		blk_cleanup_queue(q);
		disk = nullptr;
		q = nullptr;
	}
	kernel_rmdir("/mnt");
	current->cred = saved_cred;
	current->real_cred = saved_real;
	volume_run(dir, "rm -rf '" + dir + "'", nullptr);
	current_volume = nullptr;
	VfsTree::TearDown();
}

void FatVolume::save_image()
{
	std::ofstream f(image_path, std::ios::binary | std::ios::trunc);
	f.write((const char *)image.data(), (std::streamsize)image.size());
}

void FatVolume::load_image()
{
	std::ifstream f(image_path, std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FatVolume::mkfs(const std::string &options, unsigned size_kb)
{
	std::string out;
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C " + options + " '" + image_path + "' " +
			  std::to_string(size_kb);
	if (volume_run(dir, cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::host(const std::string &cmd, std::string *out)
{
	std::string c = cmd;
	for (size_t at; (at = c.find("IMG")) != std::string::npos;)
		c.replace(at, 3, "'" + image_path + "'");
	save_image();
	int r = volume_run(dir, "cd '" + dir + "' && MTOOLS_SKIP_CHECK=1 " + c, out);
	load_image();
	return r;
}

int FatVolume::fsck(std::string *out)
{
	save_image();
	return volume_run(dir, "/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

long FatVolume::mount(const char *options)
{
	if (!disk) {
		q = blk_alloc_queue(GFP_KERNEL);
		blk_queue_make_request(q, volume_submit);
		disk = alloc_disk(1);
		disk->major = FAT_MAJOR;
		disk->first_minor = 0;
		disk->fops = &volume_ops;
		disk->queue = q;
		strcpy(disk->disk_name, "fatvol");
		set_capacity(disk, image.size() / 512);
		add_disk(disk);
		EXPECT_EQ(kernel_mknod("/fatdev", S_IFBLK | 0600, MKDEV(FAT_MAJOR, 0)), 0);
	}
	std::string opts = options ? options : "";
	std::string type = fat_test_mount_type(opts);
	char buf[256] = {};
	snprintf(buf, sizeof(buf), "%s", opts.c_str());
	long r = kernel_mount("/fatdev", "/mnt", type.c_str(), 0, opts.empty() ? nullptr : buf);
	mounted = r == 0;
	return r;
}

long FatVolume::umount()
{
	long r = kernel_umount("/mnt", 0);
	if (r == 0) {
		mounted = false;
		// The image then holds everything written; a fresh device cache
		// on the next mount reads it again.
		kernel_unlink("/fatdev");
		del_gendisk(disk);
		put_disk(disk);
		del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
		blk_cleanup_queue(q);
		disk = nullptr;
		q = nullptr;
	}
	return r;
}

std::vector<Listed> FatVolume::list(const std::string &path, int *err)
{
	std::vector<Listed> out;
	struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		if (err)
			*err = (int)PTR_ERR(f);
		return out;
	}
	int r = 0;
	for (;;) {
		size_t before = out.size();
		r = vfs_readdir(f, list_fill, &out);
		if (r < 0 || out.size() == before)
			break;
	}
	filp_close(f, nullptr);
	if (err)
		*err = r;
	return out;
}

struct inode *FatVolume::inode_of(const std::string &path)
{
	struct dentry *d = lookup_at(path.c_str());
	if (!d)
		return nullptr;
	struct inode *inode = d->d_inode;
	dput(d);
	return inode;
}

size_t FatVolume::root_off() const
{
	uint32_t ss = le16_at(11), res = le16_at(14), fats = image[16], fatlen = le16_at(22);
	return (size_t)(res + fats * fatlen) * ss;
}

size_t FatVolume::cluster_off(uint32_t c) const
{
	uint32_t ss = le16_at(11), spc = image[13], res = le16_at(14), fats = image[16], fatlen = le16_at(22);
	uint32_t rootents = le16_at(17);
	if (!fatlen)
		fatlen = le32_at(36);
	uint32_t data = res + fats * fatlen + rootents * 32 / ss;
	return ((size_t)(c - 2) * spc + data) * ss;
}

uint8_t short_checksum(const char name11[12])
{
	uint8_t s = 0;
	for (int i = 0; i < 11; i++)
		s = (uint8_t)(((s & 1) << 7) + (s >> 1) + (uint8_t)name11[i]);
	return s;
}

std::vector<uint8_t> short_entry(const char name11[12], uint8_t attr, uint8_t lcase, uint32_t start, uint32_t size)
{
	std::vector<uint8_t> e(32, 0);
	memcpy(e.data(), name11, 11);
	e[11] = attr;
	e[12] = lcase;
	e[20] = (uint8_t)(start >> 16);
	e[21] = (uint8_t)(start >> 24);
	e[26] = (uint8_t)start;
	e[27] = (uint8_t)(start >> 8);
	for (int i = 0; i < 4; i++)
		e[28 + i] = (uint8_t)(size >> (8 * i));
	e[24] = 0x21; // a valid date: 1980-01-01
	return e;
}

std::vector<std::vector<uint8_t>> long_slots(const std::u16string &name, const char name11[12])
{
	static const int where[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
	int n = (int)(name.size() + 12) / 13;
	uint8_t sum = short_checksum(name11);
	std::vector<std::vector<uint8_t>> out;
	for (int seq = n; seq >= 1; seq--) {
		std::vector<uint8_t> s(32, 0);
		s[0] = (uint8_t)(seq | (seq == n ? 0x40 : 0));
		s[11] = 0x0f;
		s[13] = sum;
		for (int k = 0; k < 13; k++) {
			size_t i = (size_t)(seq - 1) * 13 + (size_t)k;
			uint16_t u = i < name.size() ? name[i] : i == name.size() ? 0 : 0xffff;
			s[(size_t)where[k]] = (uint8_t)u;
			s[(size_t)where[k] + 1] = (uint8_t)(u >> 8);
		}
		out.push_back(s);
	}
	return out;
}
