// The misc layer: minors fixed and dynamic, deregistration, the open that
// switches to the driver (or asks for a module first), and /dev/nvram.
#include <gtest/gtest.h>
#include <cstring>
#include <asm/host-user.h>
#include "fake_module.h"
#include "kheaders_prep.h"
#include "../../drivers/char/nvram.h"
#include <orvane/fs.h>
#include <orvane/device.h>
#include <orvane/miscdevice.h>
#include <orvane/errno.h>
#include "../fs_namei/fixture.h"
#include "misc_boot.h"

namespace {

int driver_opens;
int driver_open_result;
int driver_open(struct inode *, struct file *)
{
	driver_opens++;
	return driver_open_result;
}
const struct file_operations driver_fops = {.open = driver_open};
const struct file_operations before_fops = {};

// Four zeroed device entries for the tests to register. They live in the fixture so that a test
// that stops at a failed ASSERT still gets its minors released in TearDown.
struct MiscTest : ::testing::Test {
	misc_dev_entry a{}, b{}, c{}, d{};
	void SetUp() override
	{
		misc_test_boot();
		// The request log and the two driver variables outlive a test, and the open test compares
		// exact counts, so they start over here.
		fake_module_reset();
		driver_opens = 0;
		driver_open_result = 0;
		// Each a name of its own: they are directories of /sys/class/misc.
		static const char *const names[] = {"testdev0", "testdev1", "testdev2", "testdev3"};
		int i = 0;
		for (misc_dev_entry *e : {&a, &b, &c, &d}) {
			e->minor = MISC_DYNAMIC_MINOR;
			e->name = names[i++];
			e->fops = &driver_fops;
		}
	}
	void TearDown() override
	{
		// An entry that was never registered still has a null list.next, and a refused one has an
		// empty list, so only entries still linked are deregistered. One left behind would hold
		// minor 63 and shift the numbers the next test expects.
		for (misc_dev_entry *e : {&a, &b, &c, &d})
			if (e->list.next && !list_empty(&e->list))
				misc_deregister(e);
	}
};

TEST_F(MiscTest, DynamicMinorsComeFromTheTopAndAreReused)
{
	ASSERT_EQ(misc_register(&a), 0);
	ASSERT_EQ(misc_register(&b), 0);
	ASSERT_EQ(misc_register(&c), 0);
	EXPECT_EQ(a.minor, 63);
	EXPECT_EQ(b.minor, 62);
	EXPECT_EQ(c.minor, 61);
	ASSERT_NE(a.this_device, nullptr);
	EXPECT_EQ(a.this_device->devt, MKDEV(10, 63));
	EXPECT_EQ(misc_deregister(&b), 0);
	EXPECT_EQ(misc_deregister(&b), -EINVAL);
	// The free minor nearest the top wins: with 63 and 61 taken, d gets the 62 that b gave back,
	// not 60.
	ASSERT_EQ(misc_register(&d), 0);
	EXPECT_EQ(d.minor, 62);
}

TEST_F(MiscTest, FixedMinorsInUseAreBusy)
{
	ASSERT_EQ(misc_register(&a), 0); // dynamic: 63
	// The fixed number asks for what a was just given dynamically, so both kinds of minor share
	// one record of what is in use.
	b.minor = 63;
	EXPECT_EQ(misc_register(&b), -EBUSY);
	EXPECT_TRUE(list_empty(&b.list));
	c.minor = 131;
	ASSERT_EQ(misc_register(&c), 0);
	d.minor = 131;
	EXPECT_EQ(misc_register(&d), -EBUSY);
	EXPECT_EQ(misc_deregister(&c), 0);
	EXPECT_EQ(misc_register(&d), 0);
}

TEST_F(MiscTest, OpenSwitchesToTheDriverOrAsksForAModule)
{
	struct inode inode {};
	struct file file {};
	// Minor 200 has no driver yet. The open asks for a module by major and minor, and as the
	// request brings no driver here it ends in -ENODEV.
	inode.i_rdev = MKDEV(10, 200);
	file.f_op = &before_fops;
	EXPECT_EQ(misc_dev_open(&inode, &file), -ENODEV);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "char-major-10-200");
	EXPECT_EQ(file.f_op, &before_fops);

	a.minor = 200;
	ASSERT_EQ(misc_register(&a), 0);
	EXPECT_EQ(misc_dev_open(&inode, &file), 0);
	EXPECT_EQ(file.f_op, &driver_fops);
	EXPECT_EQ(file.private_data, &a);
	EXPECT_EQ(driver_opens, 1);
	EXPECT_EQ(fake_module_request_count, 1);

	// A failing driver open leaves the file as it was.
	file.f_op = &before_fops;
	driver_open_result = -EIO;
	EXPECT_EQ(misc_dev_open(&inode, &file), -EIO);
	EXPECT_EQ(file.f_op, &before_fops);
}

TEST(nvram, ReadsStopAtTheLengthAndSeeksStayPositive)
{
	char *user = (char *)host_user_map(4 * HOST_USER_PAGE);
	struct file file {};
	nvram_len = 8192;
	// Two bytes remain before the length of 8192, so a request for 10 returns 2 and a further read
	// at the end returns 0.
	loff_t pos = 8190;
	std::memset(user, 0, 16);
	// No board hooks: the bytes read as 0xff.
	EXPECT_EQ(nvram_dev_read(&file, io_buf::user(user), 10, &pos), 2);
	EXPECT_EQ(pos, 8192);
	EXPECT_EQ((unsigned char)user[0], 0xffu);
	EXPECT_EQ((unsigned char)user[2], 0u);
	EXPECT_EQ(nvram_dev_read(&file, io_buf::user(user), 10, &pos), 0);
	pos = 10;
	EXPECT_EQ(nvram_dev_write(&file, const_io_buf::user(user), 5, &pos), 5);
	EXPECT_EQ(pos, 15);
	EXPECT_EQ(nvram_dev_read(&file, io_buf::user((char *)0xbfff0000), 1, &pos), -EFAULT);

	// A refused seek leaves the position at 100. Origin 2 counts from the length, 8192 - 1 = 8191;
	// origin 1 then counts from there, 8191 - 8191 = 0, and one step further back would be
	// negative.
	file.f_pos = 100;
	EXPECT_EQ(nvram_dev_llseek(&file, -1, 0), -EINVAL);
	EXPECT_EQ(file.f_pos, 100);
	EXPECT_EQ(nvram_dev_llseek(&file, -1, 2), 8191);
	EXPECT_EQ(nvram_dev_llseek(&file, -8191, 1), 0);
	EXPECT_EQ(nvram_dev_llseek(&file, -1, 1), -EINVAL);

	EXPECT_EQ(nvram_dev_ioctl(&file, 0x20007043u, 0), 0);
	EXPECT_EQ(nvram_dev_ioctl(&file, 0x20007044u, 0), -EINVAL);
	host_user_unmap();
}

} // namespace
