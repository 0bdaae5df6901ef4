#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include "fat_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/seq_file.h>
#include <orvane/timer.h>
#include <orvane/writeback.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/nls/nls_table.h"

extern "C" {
unsigned long totalhigh_pages;
}

namespace {

constexpr int VOLUME_MAJOR = 242;
std::vector<uint8_t> *current_image;

int volume_submit(struct blkdev_queue *, struct bio *bio)
{
	std::vector<uint8_t> &img = *current_image;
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

const struct bdev_disk_ops volume_ops = {};

} // namespace

bool dosfstools_present()
{
	return access("/usr/sbin/mkfs.fat", X_OK) == 0 && access("/usr/sbin/fsck.fat", X_OK) == 0;
}

void FatVolume::SetUp()
{
	if (!dosfstools_present())
		GTEST_SKIP() << "mkfs.fat is not installed: the FAT volume tests need dosfstools";
	set_up = true;
	block_boot();
	VfsTree::SetUp();
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_blkdev(VOLUME_MAJOR, "fatvol"), 0);
		ASSERT_EQ(init_nls_cp437(), 0);
		ASSERT_EQ(init_nls_ascii(), 0);
		ASSERT_EQ(init_nls_iso8859_1(), 0);
		ASSERT_EQ(fat_init_caches(), 0);
		ASSERT_EQ(vfat_init_fs(), 0);
		ASSERT_EQ(msdos_init_fs(), 0);
		vm_dirty_bytes = 256u << 20;
		dirty_background_bytes = 128u << 20;
	}
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	char tmpl[] = "/tmp/fattest.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	image_path = dir + "/image";
	current_image = &image;
	ASSERT_EQ(kernel_mkdir("/mnt", 0755), 0);
	fake_printk_clear();
}

void FatVolume::TearDown()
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
	VfsTree::TearDown();
}

int FatVolume::run(const std::string &cmd, std::string *out) { return volume_run(dir, cmd, out); }

void FatVolume::save_image()
{
	std::ofstream f(image_path, std::ios::binary | std::ios::trunc);
	f.write((const char *)image.data(), (std::streamsize)image.size());
}

bool FatVolume::mkfs(const std::string &options, unsigned size_kb)
{
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C " + options + " '" + image_path + "' " +
			  std::to_string(size_kb);
	std::string out;
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	std::ifstream f(image_path, std::ios::binary);
	image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::fsck(std::string *out)
{
	save_image();
	return run("/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

void FatVolume::attach(unsigned logical_block)
{
	q = blk_alloc_queue(GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	blk_queue_make_request(q, volume_submit);
	blk_queue_logical_block_size(q, (u16)logical_block);
	disk = alloc_disk(1);
	ASSERT_NE(disk, nullptr);
	disk->major = VOLUME_MAJOR;
	disk->first_minor = 0;
	disk->fops = &volume_ops;
	disk->queue = q;
	strcpy(disk->disk_name, "fatvol");
	set_capacity(disk, image.size() / 512);
	add_disk(disk);
	ASSERT_EQ(kernel_mknod("/fatdev", S_IFBLK | 0600, MKDEV(VOLUME_MAJOR, 0)), 0);
}

void FatVolume::detach()
{
	if (!disk)
		return;
	kernel_unlink("/fatdev");
	del_gendisk(disk);
	put_disk(disk);
	del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
	blk_cleanup_queue(q);
	disk = nullptr;
	q = nullptr;
}

long FatVolume::mount(const char *type, const char *options, unsigned long flags)
{
	if (!disk)
		attach();
	char buf[256] = {};
	if (options)
		snprintf(buf, sizeof(buf), "%s", options);
	long r = kernel_mount("/fatdev", "/mnt", type, flags, options ? buf : nullptr);
	mounted = r == 0;
	return r;
}

long FatVolume::umount()
{
	long r = kernel_umount("/mnt", 0);
	if (r == 0)
		mounted = false;
	return r;
}

struct superblock *FatVolume::sb()
{
	struct path p;
	EXPECT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct superblock *s = p.dentry->d_sb;
	path_put(&p);
	return s;
}

std::string FatVolume::show_options()
{
	char buf[512];
	struct seq_file seq {};
	seq.buffer = buf;
	seq.size = sizeof(buf);
	struct vfsmount mnt {};
	mnt.mnt_sb = sb();
	EXPECT_EQ(mnt.mnt_sb->s_op->show_options(&seq, &mnt), 0);
	return std::string(buf, seq.count);
}

uint32_t FatVolume::le32_at(size_t off) const
{
	return (uint32_t)image[off] | (uint32_t)image[off + 1] << 8 | (uint32_t)image[off + 2] << 16 |
	       (uint32_t)image[off + 3] << 24;
}
uint16_t FatVolume::le16_at(size_t off) const { return (uint16_t)(image[off] | image[off + 1] << 8); }
void FatVolume::put_le32(size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		image[off + (size_t)i] = (uint8_t)(v >> (8 * i));
}
void FatVolume::put_le16(size_t off, uint16_t v)
{
	image[off] = (uint8_t)v;
	image[off + 1] = (uint8_t)(v >> 8);
}

uint32_t FatVolume::raw_entry(unsigned bits, unsigned copy, uint32_t n) const
{
	size_t base = fat_offset(copy);
	if (bits == 32)
		return le32_at(base + 4 * n);
	if (bits == 16)
		return le16_at(base + 2 * n);
	uint16_t v = le16_at(base + n + n / 2);
	return n & 1 ? v >> 4 : v & 0xfff;
}

void FatVolume::put_raw_entry(unsigned bits, uint32_t n, uint32_t v)
{
	for (unsigned c = 0; c < nr_fats(); c++) {
		size_t base = fat_offset(c);
		if (bits == 32) {
			put_le32(base + 4 * n, v);
		} else if (bits == 16) {
			put_le16(base + 2 * n, (uint16_t)v);
		} else {
			size_t off = base + n + n / 2;
			uint16_t old = le16_at(off);
			put_le16(off, n & 1 ? (uint16_t)((old & 0x000f) | (v << 4)) : (uint16_t)((old & 0xf000) | (v & 0xfff)));
		}
	}
}

bool FatVolume::fats_identical() const
{
	size_t len = (size_t)fat_sectors() * sector_size();
	for (unsigned c = 1; c < nr_fats(); c++)
		if (memcmp(&image[fat_offset(0)], &image[fat_offset(c)], len) != 0)
			return false;
	return true;
}
