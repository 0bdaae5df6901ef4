// Character-device numbers: reserving ranges (dynamic majors, splits at
// major boundaries, overlaps), the /proc/devices lines, and opening
// device nodes through the records drivers attach.
#include "user_tree.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/cdev.h>
#include <orvane/seq_file.h>
#include "fake_module.h"

namespace {

using CharDev = UserTree;

// The /proc/devices lines of one chain.
std::string chain(u32 index)
{
	// The seq_file is set up by hand over a stack buffer. The string is cut by sf.count, not by a
	// terminator, and an empty chain gives an empty string.
	char buf[512];
	struct seq_file sf = {};
	sf.buffer = buf;
	sf.size = sizeof(buf);
	chrdev_show_major(&sf, index);
	return std::string(buf, sf.count);
}

TEST_F(CharDev, dynamic_majors_from_the_top)
{
	u32 a, b, c;
	ASSERT_EQ(alloc_chrdev_region(&a, 3, 2, "one"), 0);
	ASSERT_EQ(alloc_chrdev_region(&b, 0, 1, "two"), 0);
	EXPECT_EQ(a, MKDEV(254, 3));
	EXPECT_EQ(b, MKDEV(253, 0));
	EXPECT_EQ(chain(254), "254 one\n");
	// Major 254 is given back first, so chain 254 then holds only 509, which lands there because
	// 509 modulo 255 is 254.
	unregister_chrdev_region(a, 2);
	// 509 lives on chain 254: that index is skipped now.
	ASSERT_EQ(register_chrdev_region(MKDEV(509, 0), 1, "far"), 0);
	ASSERT_EQ(alloc_chrdev_region(&c, 0, 1, "three"), 0);
	EXPECT_EQ(c, MKDEV(252, 0));
	EXPECT_EQ(chain(254), "509 far\n");
	// With 255 chains the last index is 254, so 255 prints nothing.
	EXPECT_EQ(chain(255), "");
	unregister_chrdev_region(b, 1);
	unregister_chrdev_region(c, 1);
	unregister_chrdev_region(MKDEV(509, 0), 1);
	EXPECT_EQ(chain(254) + chain(253) + chain(252), "");
	// A release that names no exact reservation changes nothing.
	ASSERT_EQ(register_chrdev_region(MKDEV(10, 0), 4, "serial"), 0);
	unregister_chrdev_region(MKDEV(10, 0), 3);
	EXPECT_EQ(chain(10), " 10 serial\n");
	unregister_chrdev_region(MKDEV(10, 0), 4);
}

TEST_F(CharDev, ranges_split_at_major_boundaries)
{
	// A major has 2^20 minors, so this range fills major 10 and takes minors 0 to 9 of major 11.
	// Minor 9 is therefore busy below and 10 is free.
	ASSERT_EQ(register_chrdev_region(MKDEV(10, 0), (1u << 20) + 10, "wide"), 0);
	EXPECT_EQ(chain(10), " 10 wide\n");
	EXPECT_EQ(chain(11), " 11 wide\n");
	EXPECT_EQ(register_chrdev_region(MKDEV(11, 9), 1, "x"), -EBUSY);
	EXPECT_EQ(register_chrdev_region(MKDEV(10, 0xfffff), 1, "x"), -EBUSY);
	ASSERT_EQ(register_chrdev_region(MKDEV(11, 10), 1, "next"), 0);
	EXPECT_EQ(chain(11), " 11 wide\n 11 next\n");
	unregister_chrdev_region(MKDEV(11, 10), 1);
	// The release names the same start and count as the reservation, so it splits into the same
	// two pieces.
	unregister_chrdev_region(MKDEV(10, 0), (1u << 20) + 10);
	EXPECT_EQ(chain(10) + chain(11), "");

	// The second piece fails: the first is released again.
	ASSERT_EQ(register_chrdev_region(MKDEV(11, 3), 1, "taken"), 0);
	EXPECT_EQ(register_chrdev_region(MKDEV(10, 0), (1u << 20) + 10, "wide"), -EBUSY);
	EXPECT_EQ(chain(10), "");
	EXPECT_EQ(chain(11), " 11 taken\n");
	unregister_chrdev_region(MKDEV(11, 3), 1);

	// A first piece of major 0 takes a dynamic major; a failure later
	// releases that one.
	ASSERT_EQ(register_chrdev_region(MKDEV(1, 2), 1, "taken"), 0);
	// From minor 5, the first piece holds 2^20 - 5 minors. The other 5 are minors 0 to 4 of major
	// 1, where minor 2 is taken.
	EXPECT_EQ(register_chrdev_region(MKDEV(0, 5), 1u << 20, "dyn"), -EBUSY);
	EXPECT_EQ(chain(254), "");
	unregister_chrdev_region(MKDEV(1, 2), 1);
}

TEST_F(CharDev, overlapping_minors_are_refused)
{
	ASSERT_EQ(register_chrdev_region(MKDEV(20, 0), 8, "a"), 0);
	ASSERT_EQ(register_chrdev_region(MKDEV(20, 20), 5, "b"), 0);
	struct Case {
		u32 first, count;
		int err;
	} cases[] = {
		{5, 5, -EBUSY},   // 5-9 over 0-7
		{7, 1, -EBUSY},
		{18, 4, -EBUSY},  // 18-21 reaches into 20-24
		{24, 3, -EBUSY},
		{15, 20, -EBUSY}, // 15-34 encloses 20-24
		{8, 12, 0},       // 8-19 fits between
		{25, 1, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(register_chrdev_region(MKDEV(20, c.first), c.count, "n"), c.err) << c.first << "+" << c.count;
	// The chain is kept in order of minors, not of registration: 0-7, 8-19, 20-24, 25.
	EXPECT_EQ(chain(20), " 20 a\n 20 n\n 20 b\n 20 n\n");
	for (u32 f : {8u, 25u})
		unregister_chrdev_region(MKDEV(20, f), f == 8 ? 12 : 1);
	unregister_chrdev_region(MKDEV(20, 0), 8);
	unregister_chrdev_region(MKDEV(20, 20), 5);
	// Names are cut to 63 characters.
	std::string longname(100, 'n');
	ASSERT_EQ(register_chrdev_region(MKDEV(30, 0), 1, longname.c_str()), 0);
	EXPECT_EQ(chain(30), " 30 " + std::string(63, 'n') + "\n");
	unregister_chrdev_region(MKDEV(30, 0), 1);
}

// A driver that counts its opens.
int driver_opens;
// Lets a test make the driver's open fail.
int driver_open_result;
int driver_open(struct inode *, struct file *f)
{
	driver_opens++;
	// Any known address would do; a test compares it to see that the driver was given the same
	// file.
	f->private_data = &driver_opens;
	return driver_open_result;
}
const struct file_operations driver_fops = {.owner = nullptr, .open = driver_open};

class CharOpen : public CharDev {
protected:
	struct inode *node(const char *name, u32 rdev)
	{
		make("", name, S_IFCHR | 0666);
		struct inode *i = inode_of(name);
		// make takes no device number, so it is set on the inode before the first open.
		i->i_rdev = rdev;
		return i;
	}
	// Returns 0 or the negative error. Without out the file is closed at once; with it the caller
	// owes an fput.
	int try_open(const char *name, struct file **out = nullptr)
	{
		struct file *f = open_path_to_file(AT_FDCWD, name, O_RDONLY, 0, 0);
		if (IS_ERR(f))
			return (int)PTR_ERR(f);
		if (out)
			*out = f;
		else
			fput(f);
		return 0;
	}
	void SetUp() override
	{
		CharDev::SetUp();
		fake_module_reset();
		driver_opens = 0;
		driver_open_result = 0;
	}
};

TEST_F(CharOpen, no_driver_asks_for_a_module_then_fails)
{
	node("c", MKDEV(42, 7));
	EXPECT_EQ(try_open("c"), -ENXIO);
	ASSERT_GE(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "char-major-42-7");
}

// The callback below captures nothing, so the record it adds must have static storage.
struct cdev loaded;
TEST_F(CharOpen, a_module_loaded_on_request_is_found)
{
	node("c", MKDEV(43, 1));
	cdev_init(&loaded, &driver_fops);
	// Runs in the middle of the open, when no record covers 43:1 yet. The open succeeds only if it
	// searches the map again after the request.
	fake_module_on_request = [](const char *) { ASSERT_EQ(cdev_add(&loaded, MKDEV(43, 0), 2), 0); };
	struct file *f;
	ASSERT_EQ(try_open("c", &f), 0);
	EXPECT_EQ(f->f_op, &driver_fops);
	EXPECT_EQ(driver_opens, 1);
	EXPECT_EQ(fake_module_request_count, 1);
	fput(f);
	cdev_del(&loaded);
}

TEST_F(CharOpen, records_bind_inodes_and_outlive_their_removal)
{
	struct inode *i = node("c", MKDEV(44, 2));
	struct cdev cd;
	cdev_init(&cd, &driver_fops);
	ASSERT_EQ(cdev_add(&cd, MKDEV(44, 0), 4), 0);
	EXPECT_EQ(cdev_index(i), 2);
	struct file *f1, *f2;
	ASSERT_EQ(try_open("c", &f1), 0);
	EXPECT_EQ(f1->f_op, &driver_fops);
	EXPECT_EQ(f1->private_data, &driver_opens);
	EXPECT_EQ(i->i_cdev, &cd);
	// One reference is the record's own from cdev_init, the other belongs to f1.
	EXPECT_EQ(atomic_read(&cd.kobj.kref.refcount), 2);
	// The driver's open failing drops the file's reference.
	driver_open_result = -EIO;
	EXPECT_EQ(try_open("c"), -EIO);
	EXPECT_EQ(atomic_read(&cd.kobj.kref.refcount), 2);
	driver_open_result = 0;

	// Gone from the map: open files keep it, and the bound inode still
	// reaches it until the last reference is dropped.
	cdev_del(&cd);
	EXPECT_EQ(cdev_index(i), -1);
	// The number no longer leads to the record, so this open can succeed only through i_cdev. It
	// is the third call of the driver, as the failed one counted too.
	ASSERT_EQ(try_open("c", &f2), 0);
	EXPECT_EQ(driver_opens, 3);
	fput(f1);
	EXPECT_EQ(i->i_cdev, &cd);
	// cdev_del gave up the record's own reference and f1 is closed, so this drops the last one and
	// unbinds the inode. cd is on the stack, so that must happen before the test returns.
	fput(f2);
	EXPECT_EQ(i->i_cdev, nullptr);
	EXPECT_EQ(try_open("c"), -ENXIO);
}

TEST_F(CharOpen, register_chrdev_in_one_step)
{
	// Major 0 asks for a dynamic one, and the result is the major chosen.
	int major = __register_chrdev(0, 0, 4, "drv", &driver_fops);
	ASSERT_GT(major, 0);
	EXPECT_EQ(chain((u32)major), std::to_string(major) + " drv\n");
	node("c", MKDEV(major, 3));
	// Minors 0 to 3 are registered, so 4 is the first one outside.
	node("d", MKDEV(major, 4));
	EXPECT_EQ(try_open("c"), 0);
	EXPECT_EQ(try_open("d"), -ENXIO);
	EXPECT_EQ(__register_chrdev((u32)major, 2, 1, "again", &driver_fops), -EBUSY);
	__unregister_chrdev((u32)major, 0, 4, "drv");
	EXPECT_EQ(chain((u32)major), "");
	// A fresh node has no binding from an earlier open, so the failure shows that the record has
	// left the map.
	node("e", MKDEV(major, 1));
	EXPECT_EQ(try_open("e"), -ENXIO);
	// A fixed major answers 0.
	EXPECT_EQ(__register_chrdev(60, 0, 1, "fixed", &driver_fops), 0);
	__unregister_chrdev(60, 0, 1, "fixed");
}

} // namespace
