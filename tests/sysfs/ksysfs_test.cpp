// /sys/kernel: the attribute files, the helper path's limit and the
// one-time profiling switch.
#include "sysfs_fixture.h"
#include <cstring>
#include <string>
#include <algorithm>
#include "kheaders_prep.h"
#include <orvane/ksysfs.h>
#include <orvane/profile.h>
#include <orvane/kexec.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/errno.h>

namespace {

class KernelAttrs : public SysfsTest {
protected:
	// A copy of the whole helper path array, so TearDown puts back every byte, including any after
	// the terminator.
	char saved_helper[UEVENT_HELPER_PATH_LEN];
	void SetUp() override
	{
		SysfsTest::SetUp();
		// kernel_kobj outlives a single test, so the boot step runs only for the first test that
		// finds it null.
		if (!kernel_kobj) {
			ASSERT_EQ(ksysfs_boot_init(), 0);
		}
		std::memcpy(saved_helper, uevent_helper, sizeof(saved_helper));
	}
	void TearDown() override
	{
		std::memcpy(uevent_helper, saved_helper, sizeof(saved_helper));
		uevent_helper_changed();
		// A start is refused with -EEXIST while profiling is on, so the switch is cleared here or
		// the next test could not turn it on.
		prof_on__imv = 0;
		SysfsTest::TearDown();
	}
	// A failed open is reported as a test failure and gives an empty string; ret is then left
	// untouched.
	std::string read(const char *p, ssize_t *ret = nullptr)
	{
		struct file *f = open_file(mnt, p, O_RDONLY);
		EXPECT_FALSE(IS_ERR(f)) << p;
		if (IS_ERR(f))
			return {};
		std::string s = read_at(f, 0, 4096, ret);
		fput(f);
		return s;
	}
	// Gives the byte count of the write, or the error of the open or of the write, whichever step
	// failed.
	ssize_t write(const char *p, const std::string &text)
	{
		struct file *f = open_file(mnt, p, O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
	unsigned mode(const char *p)
	{
		struct dentry *d = lookup(mnt, p);
		EXPECT_NE(d, nullptr) << p;
		if (!d)
			return 0;
		// The mask drops the file type bits, so a regular file of mode 0444 compares as plain
		// 0444. The lookup's reference is dropped only after the inode has been read.
		unsigned m = d->d_inode->i_mode & 07777;
		dput(d);
		return m;
	}
};

TEST_F(KernelAttrs, files_carry_their_modes_and_values)
{
	struct {
		const char *name;
		unsigned mode;
	} files[] = {{"uevent_seqnum", 0444}, {"uevent_helper", 0644}, {"profiling", 0644},
		     {"kexec_loaded", 0444}, {"kexec_crash_loaded", 0444}, {"vmcoreinfo", 0444}};
	auto names = list(mnt, "kernel");
	for (auto &f : files) {
		EXPECT_NE(std::find(names.begin(), names.end(), f.name), names.end()) << f.name;
		EXPECT_EQ(mode((std::string("kernel/") + f.name).c_str()), f.mode) << f.name;
	}
	// The host image has no notes, so there is no file for them.
	EXPECT_EQ(std::find(names.begin(), names.end(), "notes"), names.end());

	EXPECT_EQ(read("kernel/uevent_seqnum"), std::to_string(uevent_seqnum_read()) + "\n");
	EXPECT_EQ(read("kernel/uevent_helper"), std::string(uevent_helper) + "\n");
	EXPECT_EQ(read("kernel/kexec_loaded"), "0\n");
	EXPECT_EQ(read("kernel/kexec_crash_loaded"), "0\n");
	char note[40];
	// Both numbers are hexadecimal without a prefix: the physical address of the note, then its
	// size, 0x1000.
	snprintf(note, sizeof(note), "%lx 1000\n", vmcoreinfo_note_phys());
	EXPECT_EQ(read("kernel/vmcoreinfo"), note);
	EXPECT_EQ(write("kernel/uevent_seqnum", "5"), -EACCES);
}

TEST_F(KernelAttrs, the_helper_path_takes_255_bytes_and_drops_one_newline)
{
	struct {
		std::string text;
		ssize_t ret;
		std::string stored;
	} cases[] = {
		{std::string(255, 'a'), 255, std::string(255, 'a')},
		{std::string(256, 'b'), -ENOENT, std::string(255, 'a')},
		{"x\n", 2, "x"},
		{"/sbin/hotplug", 13, "/sbin/hotplug"},
	};
	// The rows run in order and share one stored path: the refused 256-byte row must still find
	// the 255 letters stored by the row before it. For "x\n" the return value counts both bytes
	// although only "x" is kept.
	for (auto &c : cases) {
		EXPECT_EQ(write("kernel/uevent_helper", c.text), c.ret) << c.text.size();
		EXPECT_EQ(std::string(uevent_helper), c.stored) << c.text.size();
		EXPECT_EQ(read("kernel/uevent_helper"), c.stored + "\n");
	}
}

TEST_F(KernelAttrs, profiling_starts_once)
{
	EXPECT_EQ(read("kernel/profiling"), "0\n");
	// The 1 returned is the length of "2". The number itself goes to prof_shift, while the file
	// shows the mode, which becomes 1.
	EXPECT_EQ(write("kernel/profiling", "2"), 1);
	EXPECT_EQ(read("kernel/profiling"), "1\n");
	EXPECT_EQ(prof_shift, 2u);
	EXPECT_EQ(write("kernel/profiling", "3"), -EEXIST);
	// The refused "3" must not have touched the shift set by the first write.
	EXPECT_EQ(prof_shift, 2u);
	// Switched off by hand, since the writes below would otherwise meet -EEXIST.
	prof_on__imv = 0;
	// A word that is neither a mode nor a shift leaves profiling off.
	EXPECT_EQ(write("kernel/profiling", "foo"), 3);
	EXPECT_EQ(read("kernel/profiling"), "0\n");
	// A mode word with a shift after the comma: all 10 bytes are taken and the file shows mode 2
	// instead of 1.
	EXPECT_EQ(write("kernel/profiling", "schedule,3"), 10);
	EXPECT_EQ(read("kernel/profiling"), "2\n");
}

} // namespace
