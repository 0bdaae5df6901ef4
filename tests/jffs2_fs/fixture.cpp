/*
 * Runs jffs2 on a flash chip held in memory and checks the outcome both through the mounted volume
 * and with the host's own tools. mkfs or blank puts a new chip in place, mount registers it as an
 * MTD device and mounts it on /mnt, and file operations then enter the kernel code through drive.
 * dump and host_read instead save the chip's bytes to the image file and run a host program on it.
 * The kernel is booted once for the whole program, while the chip, credentials and scratch
 * directory belong to one test.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include "jffs2_volume.h"
#include "volume_io.h"
#include "../kthreads/task_support.h"
#include "../sched/fifo_class.h"
#include "host_tasks.h"
#include "fake_pages.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/dirent.h>
#include <orvane/uio.h>
#include <orvane/time.h>
#include <orvane/capability.h>
#include <orvane/kthread.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/jffs2/nodelist.h"

namespace {

// The write hook is handed only the MTD device, so it finds its ram_flash here. The latest init
// wins, hence one chip at a time.
ram_flash *cur_flash;

// Counts writes and splits number cut_at in two, copying the chip in between: cut_copy shows the
// flash as a power loss halfway would leave it. With cut_at 3 and a third write of 101 bytes, the
// copy has the first 50 and the other 51 follow. The live chip still gets the whole write, so the
// mounted volume carries on. With cut_at 0 nothing is split.
int cutting_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	ram_flash *f = cur_flash;
	f->writes++;
	if (!f->cut_at || f->writes != f->cut_at)
		return f->chip_write(mtd, to, len, retlen, buf);
	size_t half = len / 2;
	int r = f->chip_write(mtd, to, half, retlen, buf);
	f->cut_copy = f->bytes();
	size_t rest = 0;
	if (!r)
		r = f->chip_write(mtd, to + half, len - half, &rest, buf + half);
	*retlen += rest;
	return r;
}

} // namespace

void ram_flash::init(uint32_t size, uint32_t erasesize)
{
	release();
	r = ram_mtd_new("jtest", size, erasesize);
	// Saved before the hook replaces it; cutting_write passes the data on through this pointer.
	chip_write = r->mtd.write;
	r->mtd.write = cutting_write;
	cur_flash = this;
	writes = 0;
	cut_at = 0;
	cut_copy.clear();
}

// Copies no more than the chip holds; a shorter image leaves the rest of the chip as it was.
void ram_flash::load(const std::vector<uint8_t> &b)
{
	memcpy(r->data, b.data(), std::min<size_t>(b.size(), r->mtd.size));
}

std::vector<uint8_t> ram_flash::bytes() const { return std::vector<uint8_t>(r->data, r->data + r->mtd.size); }

void ram_flash::release()
{
	if (r)
		ram_mtd_free(r);
	r = nullptr;
}

bool jffs2_tools_present()
{
	return access("/usr/sbin/mkfs.jffs2", X_OK) == 0 || system("command -v mkfs.jffs2 >/dev/null 2>&1") == 0;
}

std::string jpattern(size_t n, unsigned seed) { return volume_pattern(n, seed); }

void Jffs2Volume::SetUp()
{
	if (!jffs2_tools_present())
		GTEST_SKIP() << "mkfs.jffs2 is not installed: the volume tests need mtd-utils";
	// GoogleTest calls TearDown even after a skip, and this tells it whether there is anything to
	// undo.
	set_up = true;
	static bool booted;
	if (!booted) {
		// Set before the boot steps, so that a boot failing partway is not repeated by the next
		// test.
		booted = true;
		kts::boot_with_kthreadd();
		if (HasFatalFailure())
			return;
		fake_pages_setup();
		namei_vfs_boot();
		// The flushers and the periodic super-block writes run as on the
		// board: the mount's device is a registered backing device.
		drive([] {
			model_test_boot();
			if (!bdi_class)
				EXPECT_EQ(bdi_class_init(), 0);
			EXPECT_EQ(default_bdi_init(), 0);
			ram_mtd_core_boot();
		});
		ASSERT_EQ(jffs2_module_init(), 0);
		struct timespec now = {1700000000, 0};
		do_settimeofday(&now);
		// The few pages of the page fake must not stall writers on the
		// dirty limits: jffs2 never leaves pages dirty anyway.
		vm_dirty_bytes = 256u << 20;
		dirty_background_bytes = 128u << 20;
	}
	VfsTree::SetUp();
	// admin is a member of the fixture, so the saved credentials must be back in current before
	// the fixture goes. The count of 1 is the fixture's own reference, which keeps balanced gets
	// and puts from reaching zero.
	atomic_set(&admin.usage, 1);
	admin.cap_effective = CAP_FULL_SET;
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &admin;
	// mkdtemp writes the final name over the X's, so this has to be a writable array.
	char tmpl[] = "/tmp/jffs2test.XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	image = dir + "/image";
	ASSERT_EQ(kernel_mkdir("/mnt", 0755), 0);
	fake_printk_clear();
}

void Jffs2Volume::TearDown()
{
	if (!set_up)
		return;
	// The volume goes before its chip: a mounted jffs2 still uses the device that drop_flash
	// deletes and frees.
	if (mounted)
		umount();
	drop_flash();
	kernel_rmdir("/mnt");
	current->cred = saved_cred;
	current->real_cred = saved_real;
	run("rm -rf '" + dir + "'");
	VfsTree::TearDown();
}

// Unregisters the device before its memory is freed. A chip that was never mounted was never
// registered and is just released.
void Jffs2Volume::drop_flash()
{
	if (flash.registered)
		drive([&] { del_mtd_device(&flash.r->mtd); });
	flash.registered = false;
	flash.release();
}

void Jffs2Volume::drive(std::function<void()> body) { kts::drive_as_caller(std::move(body), 20000); }

long Jffs2Volume::call(std::function<long()> f)
{
	long r = 0;
	// The body writes to r in this frame, so this relies on drive returning only once the body has
	// ended.
	drive([&] { r = f(); });
	return r;
}

int Jffs2Volume::run(const std::string &cmd, std::string *out) { return volume_run(dir, cmd, out); }

void Jffs2Volume::save_image(const std::vector<uint8_t> &bytes)
{
	std::ofstream f(image, std::ios::binary | std::ios::trunc);
	f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

bool Jffs2Volume::mkfs(const std::string &src, const std::string &options, uint32_t size)
{
	std::string out;
	std::string cmd = "mkfs.jffs2 -l -e " + std::to_string(ERASE) + " --pad=" + std::to_string(size) + " " + options +
			  " -r '" + src + "' -o '" + image + "'";
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	std::ifstream f(image, std::ios::binary);
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	// --pad fills the image up to size but cannot shrink it: a tree needing 300000 bytes with size
	// 262144 fails here. The old chip is replaced only after this check, so a failure leaves it in
	// place.
	if (bytes.size() != size) {
		ADD_FAILURE() << "image of " << bytes.size() << " bytes, not " << size;
		return false;
	}
	drop_flash();
	flash.init(size, ERASE);
	flash.load(bytes);
	return true;
}

void Jffs2Volume::blank(uint32_t size)
{
	drop_flash();
	flash.init(size, ERASE);
}

std::string Jffs2Volume::dump(int *bad)
{
	save_image(flash.bytes());
	std::string out;
	run("jffs2dump -l -c -e '" + dir + "/swapped' '" + image + "'", &out);
	// Counts lines, not matches: one line with both "Wrong" and "Bad" adds 1.
	int n = 0;
	std::istringstream in(out);
	for (std::string line; std::getline(in, line);)
		if (line.find("Wrong") != std::string::npos || line.find("CRC failed") != std::string::npos ||
		    line.find("crc failed") != std::string::npos || line.find("Bad") != std::string::npos)
			n++;
	*bad = n;
	return out;
}

// The path starts at the volume's root, not the mount point: /mnt/a in write_file is /a here.
std::string Jffs2Volume::host_read(const std::string &path, bool listing)
{
	save_image(flash.bytes());
	std::string out;
	run("jffs2reader '" + image + "' " + (listing ? "-d" : "-f") + " '" + path + "' 2>/dev/null", &out);
	return out;
}

long Jffs2Volume::mount(unsigned long flags)
{
	long r = 0;
	drive([&] {
		// Registration outlasts umount, so mounting again finds the same device with its contents;
		// only drop_flash ends it.
		if (!flash.registered) {
			if (add_mtd_device(&flash.r->mtd) != 0) {
				r = -ENODEV;
				return;
			}
			flash.registered = true;
		}
		r = kernel_mount("mtd:jtest", "/mnt", "jffs2", flags, nullptr);
	});
	mounted = r == 0;
	return r;
}

long Jffs2Volume::umount()
{
	long r = call([] { return kernel_umount("/mnt", 0); });
	// After a failed unmount mounted stays set, and TearDown tries once more.
	if (r == 0)
		mounted = false;
	return r;
}

long Jffs2Volume::remount(unsigned long flags)
{
	return call([&] { return kernel_mount("mtd:jtest", "/mnt", "jffs2", flags | MS_REMOUNT, nullptr); });
}

// Opens without O_TRUNC, so 3 bytes written at 0 into a 10-byte file leave it 10 bytes long. Empty
// data just creates the file.
long Jffs2Volume::write_file(const std::string &path, const std::string &data, loff_t at, bool sync)
{
	return call([&]() -> long {
		struct file *f = filp_open(path.c_str(), O_WRONLY | O_CREAT, 0644);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = at;
		long r = 0;
		size_t done = 0;
		while (done < data.size()) {
			ssize_t n = kernel_write(f, data.data() + done, data.size() - done, &pos);
			// A short write goes round again: of 5000 bytes, 4096 taken leaves 904 for the next
			// call, with pos moved on by kernel_write. A return of 0 becomes -EIO, or the loop
			// would never end.
			if (n <= 0) {
				r = n ? n : -EIO;
				break;
			}
			done += (size_t)n;
		}
		if (!r && sync)
			r = vfs_fsync(f, f->f_path.dentry, 0);
		filp_close(f, nullptr);
		return r;
	});
}

std::string Jffs2Volume::read_file(const std::string &path, long *err)
{
	std::string out;
	long r = call([&]() -> long {
		struct file *f = filp_open(path.c_str(), O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		long e = volume_read_all(f, out);
		filp_close(f, nullptr);
		return e;
	});
	// Without err, a failed open looks the same as an empty file.
	if (err)
		*err = r;
	return out;
}

std::map<std::string, unsigned> Jffs2Volume::list_dir(const std::string &path, int *err)
{
	std::map<std::string, unsigned> names;
	long r = call([&]() -> long {
		struct file *f = filp_open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		int e = volume_list_all(f, names);
		filp_close(f, nullptr);
		return e;
	});
	if (err)
		*err = (int)r;
	// Removed so that an empty directory gives an empty map.
	names.erase(".");
	names.erase("..");
	return names;
}

namespace {
// The run queue and kthreadd the volumes shared go at the program's end.
const auto *scheduler_end = ::testing::AddGlobalTestEnvironment(kts::scheduler_end());
} // namespace
