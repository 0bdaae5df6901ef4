// Character minors of major 180: handing them out from a driver's base,
// the nodes of class "usb" and their names, and the open that switches a
// file to the driver's operations.
#include "usb_bus_env.h"
#include "kstring.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/device.h>
#include "../../drivers/usb/core/usb_core.h"

using namespace usbrec;

namespace {

// Counts calls of driver_open. It outlives a single test, so a test that reads it must zero it
// first.
int opens;
int driver_open(struct inode *, struct file *) { return ++opens, 0; }
int failing_open(struct inode *, struct file *) { return -EIO; }

// The tests tell these tables apart by address: after an open, f_op must point either to the
// driver's table or back to the one that was there before.
const struct file_operations with_open = {.owner = nullptr, .open = driver_open};
const struct file_operations without_open = {.owner = nullptr};
const struct file_operations failing = {.owner = nullptr, .open = failing_open};
const struct file_operations previous = {.owner = nullptr};

// The name is a fresh kstrdup copy on each call, so whoever receives it must kfree it, as
// node_names does.
char *named_node(struct device *, u32 *mode)
{
	*mode = 0600;
	return kstrdup("usb/custom", GFP_KERNEL);
}

class Minors : public UsbBusTest {
protected:
	struct usb_device *udev = nullptr;
	void SetUp() override
	{
		UsbBusTest::SetUp();
		// Seven vendor interfaces.
		cfg_spec c = {1, 0x80, 50, {}};
		// Seven is one more than the six minors from 250 to 255, so one interface is left over
		// when that range is full.
		for (u8 i = 0; i < 7; i++)
			c.ifaces.push_back({{i, 0, 0xff, 0, 0, {}}});
		udev = plug(dev_spec{}, {c});
		ASSERT_NE(udev, nullptr);
		ASSERT_NE(udev->actconfig, nullptr);
	}
	usb_interface *intf(int i) { return udev->actconfig->interface[i]; }
	bool node(const std::string &name) { return exists(mnt, ("class/usb/" + name).c_str()); }

	int open_minor(int minor, struct file *f)
	{
		// The minor travels in i_rdev alone; the rest of the inode stays zero.
		struct inode inode = {};
		inode.i_rdev = MKDEV(USB_MAJOR, minor);
		return usb_minor_open(&inode, f);
	}
};

TEST_F(Minors, handed_out_from_the_base_until_full)
{
	// Base 250 leaves the minors 250 to 255, which is six. The number in the node name counts from
	// the base, so minor 253 becomes "tmin3".
	usb_minor_driver md = {"tmin%d", nullptr, &with_open, 250};
	for (int i = 0; i < 6; i++) {
		ASSERT_EQ(usb_register_dev(intf(i), &md), 0) << i;
		EXPECT_EQ(intf(i)->minor, 250 + i);
		EXPECT_EQ(intf(i)->usb_dev->devt, MKDEV(USB_MAJOR, 250 + i));
		EXPECT_TRUE(node("tmin" + std::to_string(i))) << i;
	}
	// The failed call must leave the interface as unregistered as it was: minor -1 and no class
	// device.
	EXPECT_EQ(usb_register_dev(intf(6), &md), -EXFULL);
	EXPECT_EQ(intf(6)->minor, -1);
	EXPECT_EQ(intf(6)->usb_dev, nullptr);
	// Interface 0 still holds minor 250. The range is full here too, so this result also shows
	// that the held minor is noticed before the search for a free one.
	EXPECT_EQ(usb_register_dev(intf(0), &md), -EADDRINUSE);

	// A freed minor is the next one handed out.
	usb_deregister_dev(intf(2), &md);
	EXPECT_EQ(intf(2)->minor, -1);
	EXPECT_FALSE(node("tmin2"));
	ASSERT_EQ(usb_register_dev(intf(6), &md), 0);
	// 252 is the minor interface 2 gave back (250 + 2). The others are still taken, so it is the
	// one free slot.
	EXPECT_EQ(intf(6)->minor, 252);

	// Interface 2 holds nothing at this point, so its second deregistration has to be harmless as
	// well.
	for (int i = 0; i < 7; i++)
		usb_deregister_dev(intf(i), &md);
	usb_deregister_dev(intf(0), &md); // holds none: nothing
	// The class goes with the last minor.
	EXPECT_FALSE(exists(mnt, "class/usb"));
}

TEST_F(Minors, bad_registrations)
{
	usb_minor_driver no_fops = {"tbad%d", nullptr, nullptr, 0};
	EXPECT_EQ(usb_register_dev(intf(0), &no_fops), -EINVAL);
	usb_minor_driver bad_base = {"tbad%d", nullptr, &with_open, -1};
	EXPECT_EQ(usb_register_dev(intf(0), &bad_base), -EINVAL);
	// 256 is one past the last minor. It counts as a range with no room (-EXFULL), not as a bad
	// argument like -1.
	usb_minor_driver above = {"tbad%d", nullptr, &with_open, 256};
	EXPECT_EQ(usb_register_dev(intf(0), &above), -EXFULL);
	EXPECT_EQ(intf(0)->minor, -1);
	// A refused registration must not leave the class behind, since no later deregistration would
	// remove it.
	EXPECT_FALSE(exists(mnt, "class/usb"));
}

TEST_F(Minors, node_names)
{
	// With a directory in the pattern, the node takes the part after the last slash, so
	// "tdir/tlp0" becomes "tlp0". A slash at the very end has nothing after it, and the whole name
	// is used.
	usb_minor_driver in_dir = {"tdir/tlp%d", nullptr, &with_open, 16};
	usb_minor_driver trailing = {"tdir%d/", nullptr, &with_open, 16};
	usb_minor_driver too_long = {"abcdefghijklmnopqrstuvwxyz%d", nullptr, &with_open, 16};
	ASSERT_EQ(usb_register_dev(intf(0), &in_dir), 0);
	ASSERT_EQ(usb_register_dev(intf(1), &trailing), 0);
	ASSERT_EQ(usb_register_dev(intf(2), &too_long), 0);
	EXPECT_TRUE(node("tlp0"));
	EXPECT_EQ(std::string(dev_name(intf(1)->usb_dev)), "tdir1!"); // the whole name, "/" made safe
	// The formatted name is cut to 19 characters, "a" to "s", so the number at its end is lost.
	EXPECT_TRUE(node("abcdefghijklmnopqrs"));
	u32 mode = 0;
	// This driver has no naming callback, so the class has no name to offer and returns null.
	EXPECT_EQ(usb_minor_devnode(intf(0)->usb_dev, &mode), nullptr);
	usb_deregister_dev(intf(0), &in_dir);
	usb_deregister_dev(intf(1), &trailing);
	usb_deregister_dev(intf(2), &too_long);

	usb_minor_driver custom = {"tcus%d", named_node, &with_open, 0};
	ASSERT_EQ(usb_register_dev(intf(3), &custom), 0);
	char *name = usb_minor_devnode(intf(3)->usb_dev, &mode);
	EXPECT_STREQ(name, "usb/custom");
	EXPECT_EQ(mode, 0600u);
	kfree(name);
	usb_deregister_dev(intf(3), &custom);
}

TEST_F(Minors, open_switches_to_the_driver)
{
	usb_minor_driver a = {"topen%d", nullptr, &with_open, 0};
	usb_minor_driver b = {"tnone%d", nullptr, &without_open, 0};
	usb_minor_driver c = {"tfail%d", nullptr, &failing, 0};
	ASSERT_EQ(usb_register_dev(intf(0), &a), 0);
	ASSERT_EQ(usb_register_dev(intf(1), &b), 0);
	ASSERT_EQ(usb_register_dev(intf(2), &c), 0);

	struct file f = {};
	// A non-null starting table lets a restored f_op be told apart from a cleared one.
	f.f_op = &previous;
	opens = 0;
	EXPECT_EQ(open_minor(intf(0)->minor, &f), 0);
	EXPECT_EQ(f.f_op, &with_open);
	EXPECT_EQ(opens, 1);

	for (int i : {1, 2}) {
		f.f_op = &previous;
		// A table without an open gives -ENODEV and a failing open passes its own -EIO through. In
		// both cases the file must get its former operations back.
		EXPECT_EQ(open_minor(intf(i)->minor, &f), i == 1 ? -ENODEV : -EIO) << i;
		EXPECT_EQ(f.f_op, &previous) << i;
	}
	// The three drivers share base 0 and hold minors 0, 1 and 2, so 3 is free.
	int unused = intf(2)->minor + 1;
	EXPECT_EQ(open_minor(unused, &f), -ENODEV);
	EXPECT_EQ(f.f_op, &previous);

	usb_deregister_dev(intf(0), &a);
	EXPECT_EQ(open_minor(0, &f), -ENODEV);
	usb_deregister_dev(intf(1), &b);
	usb_deregister_dev(intf(2), &c);
}

TEST_F(Minors, class_that_cannot_be_made)
{
	// Someone else's class "usb" is in the way.
	struct device_class *squatter = class_create(nullptr, "usb");
	ASSERT_FALSE(IS_ERR(squatter));
	usb_minor_driver md = {"tsq%d", nullptr, &with_open, 0};
	EXPECT_LT(usb_register_dev(intf(0), &md), 0);
	EXPECT_TRUE(logged("class_create failed for usb devices"));
	EXPECT_EQ(intf(0)->minor, -1);
	class_destroy(squatter);
	// The earlier failure must leave nothing half made: once the name is free, the same interface
	// and driver register normally.
	ASSERT_EQ(usb_register_dev(intf(0), &md), 0);
	EXPECT_TRUE(node("tsq0"));
	usb_deregister_dev(intf(0), &md);
}

TEST_F(Minors, major_is_taken_once)
{
	// The major is already held when the test body runs, so a second initialisation has to fail
	// without disturbing the first.
	EXPECT_EQ(usb_major_init(), -EBUSY);
	EXPECT_TRUE(logged("Unable to get major 180 for usb devices"));
}

} // namespace
