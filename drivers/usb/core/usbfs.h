// drivers/usb/core/usbfs.h: what the per-device files (devio.cpp), their
// requests (devio_ioctl.cpp) and their asynchronous URBs (async.cpp) share.
#pragma once
#include "usb_core.h"
#include <orvane/abi/usbdevice_fs.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

struct pid;

extern "C" {

// One open per-device file.
struct usbfs_file_state {
	struct list_head list; // in the device's filelist; self-linked once gone
	struct usb_device *dev;
	struct file *file;
	spinlock_t lock; // the URB lists and the bulk bits
	struct list_head async_pending;
	struct list_head async_completed;
	struct waitqueue_head wait; // completions and the disconnect
	unsigned discsignr;
	struct pid *disc_pid;
	u32 disc_uid, disc_euid;
	u32 disccontext; // user address sent with the disconnect signal
	u32 ifclaimed; // bit n: interface n claimed here
	u32 secid;
	u32 disabled_bulk_eps;
};

// One submitted URB.
struct usbfs_async {
	struct list_head asynclist;
	struct usbfs_file_state *ps;
	struct pid *pid;
	u32 uid, euid;
	unsigned signr;
	int ifnum; // -1: an endpoint 0 control transfer
	u32 userbuffer; // IN data goes here at reaping; 0 for none
	u32 userurb;
	struct urb *urb;
	int status;
	u32 secid;
	u8 bulk_addr; // endpoint number, IN as 0x10; 0 for other types
	u8 bulk_status;
};

#define USBFS_MAX_CLAIMS 32

#define USBFS_BULK_CONTINUATION 1
#define USBFS_BULK_UNLINK 2

// Limits of the requests.
#define USBFS_MAX_CONTROL 4096
#define USBFS_MAX_BULK 16384
#define USBFS_MAX_ISO_PACKETS 128
#define USBFS_MAX_ISO_PACKET_LEN 8192
#define USBFS_MAX_ISO_TOTAL (192 * 1024)

extern bool usbfs_snoop;

#define usbfs_log(level, dev, fmt, ...) \
	printk(level "%s %s: " fmt "\n", dev_driver_string(dev), dev_name(dev), ##__VA_ARGS__)
#define snoop(dev, fmt, ...)                                           \
	do {                                                           \
		if (usbfs_snoop)                                       \
			usbfs_log(KERN_INFO, dev, fmt, ##__VA_ARGS__); \
	} while (0)

// Whether the file still reaches its device.
bool usbfs_connected(struct usbfs_file_state *ps);

int usbfs_claim_intf(struct usbfs_file_state *ps, unsigned ifnum);
int usbfs_release_intf(struct usbfs_file_state *ps, unsigned ifnum);
int usbfs_check_intf(struct usbfs_file_state *ps, unsigned ifnum);
int usbfs_find_intf_ep(struct usb_device *dev, unsigned ep);
int usbfs_check_ctrl_recipient(struct usbfs_file_state *ps, unsigned requesttype, unsigned index);

int usbfs_submit_urb(struct usbfs_file_state *ps, struct usbfs_user_urb *uurb, u32 iso_frame_desc,
		     u32 arg);
void usbfs_async_complete(struct urb *urb);
void usbfs_kill_async_list(struct usbfs_file_state *ps);
void usbfs_kill_async_intf(struct usbfs_file_state *ps, unsigned ifnum);
struct usbfs_async *usbfs_async_get_completed(struct usbfs_file_state *ps);
int usbfs_async_reap(struct usbfs_async *as, u32 arg);
void usbfs_async_free(struct usbfs_async *as);
int usbfs_discard_urb(struct usbfs_file_state *ps, u32 arg);
int usbfs_reap_urb(struct usbfs_file_state *ps, struct usb_device *dev, u32 arg, bool nodelay)
	REQUIRES(dev->dev.mutex);

int usbdev_ioctl(struct inode *inode, struct file *file, unsigned cmd, unsigned long arg);


}
