// mon_fixture.h: the URB monitor started over the booted USB core and the
// scripted controller, its text files and binary devices opened as user
// space opens them, and URBs made by hand for the hooks.
#pragma once
#include "../usb_hub/hub_fixture.h"
#include <string>
#include <vector>
#include <orvane/abi/usbmon.h>
#include <orvane/cdev.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/slab.h>
#include <orvane/usb/usb.h>
#include <asm/host-user.h>
#include "../../drivers/usb/mon/usbmon.h"

inline void usbmon_test_boot()
{
	static bool done;
	hub_test_boot();
	if (done)
		return;
	done = true;
	ASSERT_EQ(usbmon_init(), 0);
}

// One open text file.
struct text_file {
	struct inode *inode = nullptr;
	struct file file = {};
	bool open = false;
};

// One open binary device.
struct bin_file {
	struct inode inode = {};
	struct file file = {};
	bool open = false;
};

class Mon : public Hub {
protected:
	char *u = nullptr; // user memory
	static constexpr unsigned UPAGES = 512;

	void SetUp() override
	{
		Hub::SetUp();
		usbmon_test_boot();
		u = (char *)host_user_map(UPAGES * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		Hub::TearDown();
		host_user_unmap();
	}

	int busnum() { return usb_sim_hcd(sim)->self.busnum; }
	struct usbmon_bus *mbus_of(usb_sim *s) { return usb_sim_hcd(s)->self.mon_bus; }

	// A started controller with a standard full-speed device on port 1.
	struct usb_device *start_with_device()
	{
		start(2);
		plug_std(nullptr, 1, USB_SPEED_FULL);
		usb_sim_run_khubd();
		return child(root(), 1);
	}

	// Opens the "u", "t" or "s" file of a record.
	int open_text(struct usbmon_bus *mb, char kind, text_file *tf, int flags = O_NONBLOCK)
	{
		struct dentry *d = kind == 'u' ? mb->dent_u : kind == 't' ? mb->dent_t : mb->dent_s;
		if (!d)
			return -ENOENT;
		tf->inode = d->d_inode;
		tf->file.f_flags = flags;
		tf->file.f_mode = FM_READ;
		tf->file.f_op = tf->inode->i_fop;
		int rc = tf->file.f_op->open(tf->inode, &tf->file);
		tf->open = rc == 0;
		return rc;
	}
	void close_text(text_file *tf)
	{
		if (tf->open)
			tf->file.f_op->release(tf->inode, &tf->file);
		tf->open = false;
	}
	// One read of count bytes into user memory; ret holds the result.
	std::string read_text(text_file *tf, size_t count = 400, ssize_t *ret = nullptr)
	{
		loff_t pos = 0;
		ssize_t r = tf->file.f_op->read(&tf->file, io_buf::user((void __user *)u), count, &pos);
		if (ret)
			*ret = r;
		return r > 0 ? std::string(u, (size_t)r) : std::string();
	}
	// Every line queued now, without the id and time stamp.
	std::vector<std::string> drain(text_file *tf)
	{
		std::vector<std::string> lines;
		for (;;) {
			ssize_t r;
			std::string s = read_text(tf, 400, &r);
			if (r <= 0)
				break;
			size_t a = s.find(' ');
			size_t b = s.find(' ', a + 1);
			lines.push_back(s.substr(b + 1));
		}
		return lines;
	}

	// Opens "usbmon%d" of a minor through the character-device table.
	int open_bin(unsigned minor, bin_file *bf, int flags = O_NONBLOCK)
	{
		struct usbmon_bus *m0 = usbmon_bus_lookup(0);
		bf->inode.i_rdev = MKDEV(MAJOR(m0->classdev->devt), minor);
		INIT_LIST_HEAD(&bf->inode.i_devices);
		bf->file.f_flags = flags;
		bf->file.f_mode = FM_READ;
		bf->file.f_op = &def_chr_fops;
		int rc = def_chr_fops.open(&bf->inode, &bf->file);
		bf->open = rc == 0;
		if (rc && bf->inode.i_cdev)
			cdev_unbind_inode(&bf->inode);
		return rc;
	}
	void close_bin(bin_file *bf)
	{
		if (!bf->open)
			return;
		bf->file.f_op->release(&bf->inode, &bf->file);
		struct cdev *c = bf->inode.i_cdev;
		cdev_unbind_inode(&bf->inode);
		cdev_drop(c);
		bf->open = false;
	}
	long ioctl(bin_file *bf, unsigned cmd, unsigned long arg)
	{
		return bf->file.f_op->ioctl(&bf->inode, &bf->file, cmd, arg);
	}
	ssize_t read_bin(bin_file *bf, size_t count, size_t at = 0)
	{
		loff_t pos = 0;
		return bf->file.f_op->read(&bf->file, io_buf::user((void __user *)(u + at)), count, &pos);
	}
	unsigned long uaddr(size_t off) { return (unsigned long)(u + off); }
};

// An URB made by hand for the hooks: its endpoint, buffer and packets.
struct hand_urb {
	struct usb_host_endpoint ep = {};
	struct urb *urb;
	std::vector<u8> buf;
	u8 setup[8] = {};

	hand_urb(struct usb_device *udev, u8 epaddr, u8 xfer, unsigned len, int npackets = 0)
	{
		urb = usb_alloc_urb(npackets, GFP_KERNEL);
		ep.desc.bEndpointAddress = epaddr;
		ep.desc.bmAttributes = xfer;
		urb->ep = &ep;
		urb->dev = udev;
		bool in = epaddr & USB_DIR_IN;
		u32 types[4] = {PIPE_CONTROL, PIPE_ISOCHRONOUS, PIPE_BULK, PIPE_INTERRUPT};
		urb->pipe = (types[xfer & 3] << 30) | __create_pipe(udev, epaddr & 0x0f) | (in ? USB_DIR_IN : 0);
		urb->transfer_flags = in ? URB_DIR_IN : 0;
		buf.resize(len);
		for (unsigned i = 0; i < len; i++)
			buf[i] = (u8)(i + 1);
		urb->transfer_buffer = len ? buf.data() : nullptr;
		urb->transfer_buffer_length = len;
		urb->number_of_packets = npackets;
	}
	~hand_urb() { usb_free_urb(urb); }
};
