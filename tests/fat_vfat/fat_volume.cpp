#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "fat_volume.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/timer.h>
#include <orvane/time.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/fat/fat.h"
#include "../../fs/nls/nls_table.h"

// The test board has no high memory.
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

bool tools_present()
{
	return access("/usr/sbin/mkfs.fat", X_OK) == 0 && access("/usr/sbin/fsck.fat", X_OK) == 0 &&
	       system("command -v mcopy >/dev/null 2>&1 && command -v mdir >/dev/null 2>&1") == 0;
}

} // namespace

void FatVolume::SetUp()
{
	if (!tools_present())
		GTEST_SKIP() << "dosfstools and mtools are needed for the volume tests";
	set_up = true;
	block_boot();
	VfsTree::SetUp();
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_blkdev(VOLUME_MAJOR, "fatvol"), 0);
		ASSERT_EQ(init_nls_cp437(), 0);
		ASSERT_EQ(init_nls_iso8859_1(), 0);
		ASSERT_EQ(fat_init_caches(), 0);
		ASSERT_EQ(vfat_init_fs(), 0);
		ASSERT_EQ(msdos_init_fs(), 0);
		struct timespec now = {1700000000, 0};
		do_settimeofday(&now);
		vm_dirty_bytes = 256u << 20;
		dirty_background_bytes = 128u << 20;
	}
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	char tmpl[] = "/tmp/vfattest.XXXXXX";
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

int FatVolume::run(const std::string &cmd, std::string *out)
{
	return volume_run(dir, "export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; " + cmd, out);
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

bool FatVolume::mkfs(int bits, unsigned size_kb, const std::string &extra)
{
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C -F " + std::to_string(bits) + " " + extra +
			  " '" + image_path + "' " + std::to_string(size_kb);
	std::string out;
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::fsck(std::string *out)
{
	save_image();
	return run("/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

void FatVolume::mcopy_in(const std::string &data, const std::string &dos_path)
{
	save_image();
	{
		std::ofstream f(dir + "/in", std::ios::binary | std::ios::trunc);
		f.write(data.data(), (std::streamsize)data.size());
	}
	std::string out;
	EXPECT_EQ(run("mcopy -i '" + image_path + "' '" + dir + "/in' '::" + dos_path + "'", &out), 0) << out;
	load_image();
}

void FatVolume::mmd(const std::string &dos_path)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mmd -i '" + image_path + "' '::" + dos_path + "'", &out), 0) << out;
	load_image();
}

std::set<std::string> FatVolume::mtools_paths()
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mdir -/ -b -i '" + image_path + "' ::", &out), 0) << out;
	std::set<std::string> paths;
	std::istringstream in(out);
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("::", 0) == 0)
			paths.insert(line.substr(2));
	}
	return paths;
}

std::string FatVolume::mdir(const std::string &dos_dir)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mdir -i '" + image_path + "' '::" + dos_dir + "'", &out), 0) << out;
	return out;
}

std::string FatVolume::mtype(const std::string &dos_path, bool *ok)
{
	save_image();
	std::string out;
	int r = run("mcopy -n -i '" + image_path + "' '::" + dos_path + "' '" + dir + "/got'", &out);
	if (ok)
		*ok = r == 0;
	if (r != 0)
		return "";
	std::ifstream f(dir + "/got", std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	run("rm -f '" + dir + "/got'");
	return ss.str();
}

void FatVolume::attach()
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
	// The queue's writeback record was never registered here, so its
	// destruction leaves the flusher wake-up the device's writes armed.
	del_timer_sync(&q->backing_dev_info.wb.wakeup_timer);
	blk_cleanup_queue(q);
	disk = nullptr;
	q = nullptr;
}

long FatVolume::mount(const char *options, unsigned long flags)
{
	if (!disk)
		attach();
	char buf[256] = {};
	if (options)
		snprintf(buf, sizeof(buf), "%s", options);
	long r = kernel_mount("/fatdev", "/mnt", fs_type.c_str(), flags, options ? buf : nullptr);
	mounted = r == 0;
	return r;
}

long FatVolume::umount()
{
	long r = kernel_umount("/mnt", 0);
	if (r == 0) {
		mounted = false;
		// The disk goes too: the next mount reads the image afresh.
		detach();
	}
	return r;
}

long FatVolume::write_file(const std::string &path, const std::string &data)
{
	struct file *f = filp_open(path.c_str(), O_WRONLY | O_CREAT, 0644);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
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

std::string FatVolume::read_file(const std::string &path, long *err)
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

std::map<std::string, unsigned> FatVolume::list_dir(const std::string &path, int *err)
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
