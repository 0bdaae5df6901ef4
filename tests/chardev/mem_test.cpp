// The memory devices: the open of major 1 and its holes, null, zero and
// full, the /dev/mem range check and access policy with partial copies,
// kmem's limits, the seek rules, /dev/port's window and the log writer.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <asm/host-user.h>
#include "fake_printk.h"
#include "fake_timekeeping.h"
#include "kheaders_prep.h"
#include "../../drivers/char/mem.h"
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/cdev.h>
#include <orvane/cred.h>
#include <orvane/device.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/memory.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/mutex.h>
#include <orvane/random.h>
#include <orvane/errno.h>
#include <asm/io-map.h>
#include <asm/pgtable.h>

namespace {

constexpr unsigned long low_pages = 16;
struct cred admin_cred, plain_cred;

struct MemTest : ::testing::Test {
	char *user = nullptr;
	struct inode inode {};
	struct dentry dentry {};
	struct address_space mapping {};
	struct file file {};
	const struct cred *saved_cred = nullptr;
	unsigned long saved_high = 0, saved_mapnr = 0;

	void SetUp() override
	{
		user = (char *)host_user_map(8 * HOST_USER_PAGE);
		saved_high = high_memory;
		saved_mapnr = max_mapnr;
		high_memory = KERNEL_BASE + low_pages * 4096;
		// All of low memory is RAM; the linear map cannot be backed on the
		// host, so no test lets a copy through to it.
		max_mapnr = low_pages;

		admin_cred.cap_effective = CAP_FULL_SET;
		plain_cred.cap_effective = CAP_EMPTY_SET;
		saved_cred = current->cred;
		current->cred = &admin_cred;

		mutex_init(&inode.i_mutex, "test_inode");
		dentry.d_inode = &inode;
		file.f_path.dentry = &dentry;
		file.f_mapping = &mapping;
	}
	void TearDown() override
	{
		current->cred = saved_cred;
		high_memory = saved_high;
		max_mapnr = saved_mapnr;
		host_user_unmap();
	}
	int open_minor(u32 minor)
	{
		inode.i_rdev = MKDEV(1, minor);
		file.f_op = nullptr;
		return mem_minor_open(&inode, &file);
	}
};

TEST_F(MemTest, OpenSwitchesToTheRowAndRefusesHoles)
{
	for (u32 minor : {0u, 6u, 10u, 12u, 255u})
		EXPECT_EQ(open_minor(minor), -ENXIO) << minor;
	EXPECT_EQ(open_minor(3), 0);
	EXPECT_EQ(file.f_op, memdev_table[3].fops);
	EXPECT_EQ(open_minor(5), 0);
	EXPECT_EQ(mapping.backing_dev_info, &zero_backing_dev);
	EXPECT_EQ(zero_backing_dev.capabilities, 0x87u);
	EXPECT_EQ(open_minor(8), 0);
	EXPECT_EQ(file.f_op, &random_fops);
	EXPECT_EQ(open_minor(9), 0);
	EXPECT_EQ(file.f_op, &urandom_fops);

	// mem, kmem and port need CAP_SYS_RAWIO.
	for (u32 minor : {1u, 2u, 4u})
		EXPECT_EQ(open_minor(minor), 0) << minor;
	current->cred = &plain_cred;
	for (u32 minor : {1u, 2u, 4u})
		EXPECT_EQ(open_minor(minor), -EPERM) << minor;
	EXPECT_EQ(open_minor(7), 0);
}

TEST_F(MemTest, NodeModesFollowTheTable)
{
	struct device dev {};
	for (u32 minor = 1; minor < MEMDEV_ROWS; minor++) {
		if (!memdev_table[minor].name)
			continue;
		dev.devt = MKDEV(1, minor);
		u32 mode = 0;
		EXPECT_EQ(mem_node_mode(&dev, &mode), nullptr);
		bool world = minor == 3 || minor == 5 || minor == 7 || minor == 8 || minor == 9;
		EXPECT_EQ(mode, world ? 0666u : 0u) << memdev_table[minor].name;
	}
}

TEST_F(MemTest, NullZeroAndFull)
{
	EXPECT_EQ(null_read(&file, io_buf::user(user), 100, &file.f_pos), 0);
	EXPECT_EQ(null_write(&file, const_io_buf::user(user), 1000, &file.f_pos), 1000);
	file.f_pos = 77;
	EXPECT_EQ(null_seek(&file, 5000, 0), 0);
	EXPECT_EQ(file.f_pos, 0);

	std::memset(user, 0xff, 8 * HOST_USER_PAGE);
	EXPECT_EQ(zero_read(&file, io_buf::user(user), 10000, &file.f_pos), 10000);
	EXPECT_EQ(std::string(user, 10000), std::string(10000, '\0'));
	EXPECT_EQ((u8)user[10000], 0xffu);
	EXPECT_EQ(zero_read(&file, io_buf::user(user), 0, &file.f_pos), 0);
	// A clear that faults part-way reports what it cleared.
	host_user_set_fault((unsigned long)user + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(zero_read(&file, io_buf::user(user + HOST_USER_PAGE), 2 * HOST_USER_PAGE, &file.f_pos), (ssize_t)HOST_USER_PAGE);
	EXPECT_EQ(zero_read(&file, io_buf::user(user + 2 * HOST_USER_PAGE), 10, &file.f_pos), -EFAULT);
	EXPECT_EQ(zero_read(&file, io_buf::user((char *)0xbfff0000), 10, &file.f_pos), -EFAULT);

	EXPECT_EQ(full_write(&file, const_io_buf::user(user), 10, &file.f_pos), -ENOSPC);
	EXPECT_EQ(memdev_table[7].fops->read, zero_read);
}

TEST_F(MemTest, PhysRangeCheckAndRamRefusal)
{
	const u32 end = low_pages * 4096;
	// Ending exactly at the end of low memory passes the range check and
	// meets the RAM refusal; one byte more fails the range check.
	file.f_pos = end - 100;
	EXPECT_EQ(phys_mem_read(&file, io_buf::user(user), 100, &file.f_pos), -EPERM);
	EXPECT_EQ(phys_mem_read(&file, io_buf::user(user), 101, &file.f_pos), -EFAULT);
	EXPECT_EQ(phys_mem_write(&file, const_io_buf::user(user), 100, &file.f_pos), -EPERM);
	EXPECT_EQ(phys_mem_write(&file, const_io_buf::user(user), 101, &file.f_pos), -EFAULT);
	EXPECT_EQ(file.f_pos, end - 100);
	// The end is computed without wrapping past 4 GB.
	file.f_pos = 0xffffff00;
	EXPECT_EQ(phys_mem_read(&file, io_buf::user(user), 0x200, &file.f_pos), -EFAULT);
	EXPECT_EQ(phys_mem_write(&file, const_io_buf::user(user), 0x200, &file.f_pos), -EFAULT);
	// Only the low 32 bits of the position address memory.
	file.f_pos = 0x100000000LL + end - 4;
	EXPECT_EQ(phys_mem_read(&file, io_buf::user(user), 4, &file.f_pos), -EPERM);
	file.f_pos = 0x100000000LL + end;
	EXPECT_EQ(phys_mem_read(&file, io_buf::user(user), 4, &file.f_pos), -EFAULT);

	EXPECT_FALSE(devmem_is_allowed(0));
	EXPECT_FALSE(devmem_is_allowed(low_pages - 1));
	EXPECT_TRUE(devmem_is_allowed(low_pages)); // beyond RAM: device frames
}

extern "C" unsigned long fake_remap_pfn, fake_remap_size;

TEST_F(MemTest, MappingsReachDeviceFramesOnly)
{
	struct vm_area_struct vma {};
	vma.vm_start = 0x10000000;
	vma.vm_end = 0x10002000;
	vma.vm_pgoff = low_pages - 1; // the second frame is past RAM, the first is not
	EXPECT_EQ(phys_mem_mmap(&file, &vma), -EPERM);
	vma.vm_pgoff = 0xfe000; // the SoC's registers
	fake_remap_pfn = 0;
	EXPECT_EQ(phys_mem_mmap(&file, &vma), 0);
	EXPECT_EQ(fake_remap_pfn, 0xfe000u);
	EXPECT_EQ(fake_remap_size, 0x2000u);
	ASSERT_NE(vma.vm_ops, nullptr);
	EXPECT_EQ(vma.vm_ops->access, vma_phys_access);

	// kmem translates through the linear map; past the last frame is -EIO,
	// a RAM frame the same refusal as /dev/mem.
	vma.vm_pgoff = (KERNEL_BASE >> 12) + low_pages;
	EXPECT_EQ(kmem_mmap(&file, &vma), -EIO);
	vma.vm_pgoff = KERNEL_BASE >> 12;
	EXPECT_EQ(kmem_mmap(&file, &vma), -EPERM);
}

TEST_F(MemTest, KmemOutsideLowMemoryAndVmallocSpace)
{
	file.f_pos = KERNEL_BASE + 3 * 4096;
	EXPECT_EQ(kmem_read(&file, io_buf::user(user), 16, &file.f_pos), -EPERM);
	EXPECT_EQ(kmem_write(&file, const_io_buf::user(user), 16, &file.f_pos), -EPERM);
	EXPECT_EQ(file.f_pos, KERNEL_BASE + 3 * 4096);
	file.f_pos = high_memory;
	EXPECT_EQ(kmem_read(&file, io_buf::user(user), 16, &file.f_pos), -ENXIO);
	EXPECT_EQ(kmem_write(&file, const_io_buf::user(user), 16, &file.f_pos), -ENXIO);
	// Below the linear map is user space, not kernel memory.
	file.f_pos = 0x1000;
	EXPECT_EQ(kmem_read(&file, io_buf::user(user), 16, &file.f_pos), -ENXIO);
	EXPECT_EQ(kmem_write(&file, const_io_buf::user(user), 16, &file.f_pos), -ENXIO);
}

TEST_F(MemTest, SeekSetsOrAddsButNeverFromTheEnd)
{
	unsigned marks = fake_tk.never_error_marks;
	EXPECT_EQ(mem_seek(&file, 0xF0000000LL, 0), 0xF0000000LL);
	EXPECT_EQ(mem_seek(&file, 0x10, 1), 0xF0000010LL);
	EXPECT_EQ(file.f_pos, 0xF0000010LL);
	EXPECT_EQ(fake_tk.never_error_marks, marks + 2);
	EXPECT_EQ(mem_seek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(file.f_pos, 0xF0000010LL);
}

TEST_F(MemTest, PortsStopAtTheLastPort)
{
	static u8 window[65536];
	unsigned long saved = isa_io_base;
	file.f_pos = 0;
	EXPECT_EQ(port_read(&file, io_buf::user(user), 4, &file.f_pos), -ENXIO) << "no window set up";
	isa_io_base = (unsigned long)window;
	window[65534] = 0xab;
	window[65535] = 0xcd;
	file.f_pos = 65534;
	EXPECT_EQ(port_read(&file, io_buf::user(user), 10, &file.f_pos), 2);
	EXPECT_EQ(file.f_pos, 65536);
	EXPECT_EQ((u8)user[0], 0xabu);
	EXPECT_EQ((u8)user[1], 0xcdu);
	EXPECT_EQ(port_read(&file, io_buf::user(user), 10, &file.f_pos), 0);

	user[0] = 0x5e;
	file.f_pos = 0x60;
	EXPECT_EQ(port_write(&file, const_io_buf::user(user), 1, &file.f_pos), 1);
	EXPECT_EQ(window[0x60], 0x5eu);
	EXPECT_EQ(file.f_pos, 0x61);
	EXPECT_EQ(port_write(&file, const_io_buf::user((char *)0xbfff0000), 1, &file.f_pos), -EFAULT);
	isa_io_base = saved;
}

TEST_F(MemTest, KmsgWritesOneMessageAtItsLevel)
{
	fake_printk_clear();
	std::memcpy(user, "<4>hey!\n", 8);
	EXPECT_EQ(kmsg_log_write(&file, const_io_buf::user(user), 8, &file.f_pos), 8);
	EXPECT_NE(strstr(fake_printk_log, "<4>hey!"), nullptr) << fake_printk_log;
	EXPECT_EQ(kmsg_log_write(&file, const_io_buf::user((char *)0xbfff0000), 8, &file.f_pos), -EFAULT);
	EXPECT_EQ(kmsg_log_write(&file, const_io_buf::user(user), (size_t)-1, &file.f_pos), -EINVAL);
}

} // namespace
