// usbfs_fixture.h: the USB core as the boot starts it, over the scripted
// controller, with one vendor device on root port 1, and open files of it
// through a major-189 node and through a mount of the usbfs tree. User
// memory is the host model's window at HOST_USER_BASE.
#pragma once
#include "../usb_hub/hub_fixture.h"
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <string>
#include <vector>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/ioctl.h>
#include <orvane/pid.h>
#include <orvane/abi/usbdevice_fs.h>
#include <asm/host-user.h>
#include "../../drivers/usb/core/usbfs.h"

// Interfaces of the device: 0 bulk 0x81/0x02 and interrupt 0x83, 1 an
// isochronous 0x84, 2 bulk 0x85.
inline std::vector<u8> usbfs_test_config()
{
	return usb_sim_config_builder(1)
		.intf(0, 0, 3, 0xff)
		.ep(0x81, 2, 512)
		.ep(0x02, 2, 512)
		.ep(0x83, 3, 64, 4)
		.intf(1, 0, 1, 0xff)
		.ep(0x84, 1, 1024, 1)
		.intf(2, 0, 1, 0xff)
		.ep(0x85, 2, 512)
		.done();
}

class Usbfs : public VfsTree {
protected:
	usb_sim *sim = nullptr;
	usb_sim_dev *sdev = nullptr;
	struct usb_device *udev = nullptr;
	char *u = nullptr; // user memory
	struct vfsmount *view = nullptr; // a user mount of usbfs
	std::vector<struct file *> files;

	void SetUp() override
	{
		VfsTree::SetUp();
		hub_test_boot();
		fake_printk_clear();
		// The boot task's pid, so that signals sent to the opener reach
		// the test.
		if (!task_pid(current)) {
			for (int k = 0; k < PIDTYPE_MAX; k++) {
				current->pid_links[k].pid = &boot_pid;
				current->pid_links[k].node.pprev = &boot_pid.tasks[k].first;
			}
		}
		u = (char *)host_user_map(64 * HOST_USER_PAGE);
		sim = usb_sim_create(2);
		ASSERT_EQ(usb_sim_start(sim), 0);
		usb_sim_run_khubd();
		plug();
	}
	void TearDown() override
	{
		for (struct file *f : files)
			fput(f);
		files.clear();
		if (view)
			mntput(view);
		view = nullptr;
		if (sim)
			usb_sim_destroy(sim);
		sim = nullptr;
		usb_sim_run_khubd();
		usbfs_snoop = false;
		host_user_unmap();
		VfsTree::TearDown();
	}
	void plug(const std::vector<u8> &config = usbfs_test_config())
	{
		sdev = usb_sim_dev_create(sim, USB_SPEED_HIGH);
		usb_sim_dev_set_desc(sdev, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 64, 0x1234, 0x5678));
		usb_sim_dev_set_desc(sdev, USB_DT_CONFIG, 0, config);
		ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, sdev), 0);
		usb_sim_run_khubd();
		udev = udev_of(sim, sdev);
		ASSERT_NE(udev, nullptr);
	}
	void unplug()
	{
		usb_sim_unplug(sim, sdev);
		usb_sim_run_khubd();
		udev = nullptr; // gone with the device
	}
	u32 ua(size_t off) const { return (u32)(uintptr_t)(u + off); }

	struct vfsmount *mounted(const char *options = nullptr, int *err = nullptr)
	{
		char opts[128] = "";
		if (options)
			snprintf(opts, sizeof(opts), "%s", options);
		struct vfsmount *m = vfs_kern_mount(get_fs_type("usbfs"), 0, "usbfs", options ? opts : nullptr);
		if (err)
			*err = IS_ERR(m) ? (int)PTR_ERR(m) : 0;
		if (IS_ERR(m))
			return nullptr;
		if (view)
			mntput(view);
		view = m;
		return m;
	}
	// The entry at path in the usbfs tree, or null.
	struct dentry *find(const char *path)
	{
		if (!view)
			mounted();
		struct lookup_data ld;
		if (vfs_path_lookup(view->mnt_root, view, path, 0, &ld))
			return nullptr;
		mntput(ld.position.mnt);
		dput(ld.position.dentry);
		return ld.position.dentry;
	}
	std::string dev_path() const
	{
		char p[16];
		snprintf(p, sizeof(p), "%03d/%03d", udev->bus->busnum, udev->devnum);
		return p;
	}
	// Opens the device's usbfs file: the open file, or null with *err set.
	struct file *open_tree(int flags = O_RDWR, int *err = nullptr)
	{
		struct dentry *d = find(dev_path().c_str());
		if (!d) {
			if (err)
				*err = -ENOENT;
			return nullptr;
		}
		return open_dentry(d, view, flags, err);
	}
	struct file *open_dentry(struct dentry *d, struct vfsmount *m, int flags, int *err)
	{
		struct file *f = dentry_open(dget(d), mntget(m), flags | O_LARGEFILE, current->cred);
		if (err)
			*err = IS_ERR(f) ? (int)PTR_ERR(f) : 0;
		if (IS_ERR(f))
			return nullptr;
		files.push_back(f);
		return f;
	}
	// A character node of the device's number in the test's own tree.
	struct file *open_node(int flags = O_RDWR, int *err = nullptr, u32 devt = 0)
	{
		static int n;
		std::string name = "usbnode" + std::to_string(n++);
		struct dentry *d = make("", name.c_str(), S_IFCHR | 0600);
		init_special_inode(d->d_inode, S_IFCHR | 0600, devt ? devt : udev->dev.devt);
		return open_dentry(d, top.mnt, flags, err);
	}
	void close(struct file *f)
	{
		for (auto it = files.begin(); it != files.end(); ++it) {
			if (*it == f) {
				files.erase(it);
				break;
			}
		}
		fput(f);
	}
	long ioctl(struct file *f, unsigned cmd, unsigned long arg) { return vfs_ioctl_file(f, cmd, arg); }
	long ioctl_u32(struct file *f, unsigned cmd, u32 value, size_t off = 0)
	{
		memcpy(u + off, &value, 4);
		return ioctl(f, cmd, ua(off));
	}
	ssize_t read(struct file *f, size_t off, size_t n, loff_t at = 0)
	{
		loff_t pos = at;
		return vfs_read(f, u + off, n, &pos);
	}
	unsigned poll(struct file *f) { return f->f_op->poll(f, nullptr); }
};
