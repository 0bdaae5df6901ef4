// The usbfs tree: its nodes as buses and devices come and go, and the
// mount options with their owners and modes.
#include "usbfs_fixture.h"
#include <orvane/seq_file.h>

namespace {

// Checks which nodes a mounted usbfs holds, and with what type, owner and mode, while buses and
// devices come and go and mounts change the options. Nodes are looked up by name: a three-digit
// directory for the bus, with device files inside it. Lookups go through the fixture's view, which
// a successful mount replaces and a failed one leaves alone, so the options can still be read
// after a refusal.
std::string bus_dir(struct usb_device *udev)
{
	char p[8];
	snprintf(p, sizeof(p), "%03d", udev->bus->busnum);
	return p;
}

TEST_F(Usbfs, the_tree_shows_buses_devices_and_the_list)
{
	struct dentry *devices = find("devices");
	ASSERT_NE(devices, nullptr);
	EXPECT_EQ(devices->d_inode->i_mode, S_IFREG | 0444);
	EXPECT_EQ(devices->d_sb->s_magic, 0x9fa2u);
	struct dentry *bus = find(bus_dir(udev).c_str());
	ASSERT_NE(bus, nullptr);
	EXPECT_EQ(bus->d_inode->i_mode, S_IFDIR | 0555);
	struct dentry *dev = find(dev_path().c_str());
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->d_inode->i_mode, S_IFREG | 0644);
	// The root hub has its file too.
	char root[16];
	snprintf(root, sizeof(root), "%03d/001", udev->bus->busnum);
	EXPECT_NE(find(root), nullptr);

	// The list reads as the devices list does.
	struct file *f = open_dentry(devices, view, O_RDONLY, nullptr);
	ASSERT_NE(f, nullptr);
	ssize_t n = read(f, 0, 4096);
	ASSERT_GT(n, 0);
	EXPECT_NE(std::string(u, (size_t)n).find("Vendor=1234 ProdID=5678"), std::string::npos);

	// The device's file goes with the device.
	std::string path = dev_path(), bus_path = bus_dir(udev);
	// Both paths had to be built before this call, because unplug() sets udev to null.
	unplug();
	EXPECT_EQ(find(path.c_str()), nullptr);
	// The bus directory stays, since the bus and its root hub are still there.
	EXPECT_NE(find(bus_path.c_str()), nullptr);
}

TEST_F(Usbfs, the_last_bus_takes_the_tree_and_the_next_brings_it_back)
{
	ASSERT_TRUE(mounted());
	// Read now, while udev still leads to its bus.
	std::string bus = bus_dir(udev);
	usb_sim_destroy(sim);
	// Null keeps TearDown from destroying the controller twice if the test stops before a new one
	// exists.
	sim = nullptr;
	usb_sim_run_khubd();
	EXPECT_EQ(find("devices"), nullptr);
	EXPECT_EQ(find(bus.c_str()), nullptr);
	EXPECT_TRUE(list_empty(&view->mnt_root->d_subdirs) || !find("devices"));

	sim = usb_sim_create(2);
	ASSERT_EQ(usb_sim_start(sim), 0);
	usb_sim_run_khubd();
	EXPECT_NE(find("devices"), nullptr);
	// The name comes from the new root hub: udev belonged to the old bus, and the number need not
	// be the same.
	EXPECT_NE(find(bus_dir(usb_sim_root_hub(sim)).c_str()), nullptr);
}

std::string show(struct vfsmount *m)
{
	char buf[256] = "";
	struct seq_file seq = {};
	seq.buffer = buf;
	seq.size = sizeof(buf);
	m->mnt_sb->s_op->show_options(&seq, m);
	return std::string(buf, seq.count);
}

TEST_F(Usbfs, mount_options_set_owners_and_modes_and_a_plain_mount_restores_them)
{
	ASSERT_NE(mounted("devmode=0666,busuid=7,listgid=9,listmode=0400"), nullptr);
	struct dentry *dev = find(dev_path().c_str());
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->d_inode->i_mode, S_IFREG | 0666);
	EXPECT_EQ(find(bus_dir(udev).c_str())->d_inode->i_uid, 7u);
	EXPECT_EQ(find("devices")->d_inode->i_gid, 9u);
	EXPECT_EQ(find("devices")->d_inode->i_mode, S_IFREG | 0400);
	// Modes are shown in octal without the leading zero, and options that were not given are left
	// out.
	EXPECT_EQ(show(view), ",devmode=666,busuid=7,listgid=9,listmode=400");

	// Files made later get the options too.
	unplug();
	plug();
	EXPECT_EQ(find(dev_path().c_str())->d_inode->i_mode, S_IFREG | 0666);

	ASSERT_NE(mounted(), nullptr);
	EXPECT_EQ(find(dev_path().c_str())->d_inode->i_mode, S_IFREG | 0644);
	EXPECT_EQ(find(bus_dir(udev).c_str())->d_inode->i_uid, 0u);
	EXPECT_EQ(show(view), "");
	ASSERT_NE(mounted("devgid=100"), nullptr);
	EXPECT_EQ(show(view), ",devgid=100");
	ASSERT_NE(mounted(), nullptr);
}

TEST_F(Usbfs, bad_mount_options_fail_with_their_lines)
{
	int err = 0;
	ASSERT_NE(mounted(), nullptr);
	fake_printk_clear();
	// 9 is no octal digit, so the mode does not parse.
	EXPECT_EQ(mounted("busmode=999", &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(logged("usbfs: mount parameter error."), 1u);
	fake_printk_clear();
	EXPECT_EQ(mounted("devuid=1,foo=1", &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(logged("usbfs: unrecognised mount option \"foo=1\" or missing value"), 1u);
	EXPECT_EQ(logged("usbfs: mount parameter error."), 1u);
	// What was parsed before the failure stays.
	EXPECT_EQ(show(view), ",devuid=1");
	EXPECT_EQ(mounted("devuid=", &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	// Empty entries are skipped, so this acts as a plain mount and drops devuid=1.
	ASSERT_NE(mounted(",,"), nullptr);
	EXPECT_EQ(show(view), "");
}

} // namespace
