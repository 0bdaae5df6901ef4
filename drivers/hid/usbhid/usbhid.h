// drivers/hid/usbhid/usbhid.h: the USB HID transport's own records: the
// per-interface state, its queues and I/O flags, the HID class descriptor
// as it comes from the device, and the calls between the transport's files.
#pragma once
#include <orvane/types.h>
#include <orvane/hid.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/usb/usb.h>
#include <orvane/usbhid.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>

extern "C" {

#define HID_CONTROL_FIFO_SIZE 256
#define HID_OUTPUT_FIFO_SIZE 64
#define HID_MIN_BUFFER_SIZE 64
#define HID_MAX_BUFFER_SIZE 4096
#define HID_MAX_DESCRIPTOR_SIZE 4096
#define MAX_USBHID_BOOT_QUIRKS 4

// Class requests and descriptor types.
#define HID_REQ_GET_REPORT 0x01
#define HID_REQ_SET_IDLE 0x0a
#define HID_REQ_SET_REPORT 0x09
#define HID_DT_HID 0x21
#define HID_DT_REPORT 0x22

// Bits of usbhid_state.io_flags.
#define HID_CTRL_RUNNING 1
#define HID_OUT_RUNNING 2
#define HID_IN_RUNNING 3
#define HID_RESET_PENDING 4
#define HID_SUSPENDED 5
#define HID_CLEAR_HALT 6
#define HID_DISCONNECTED 7
#define HID_STARTED 8
#define HID_REPORTED_IDLE 9
#define HID_KEYS_PRESSED 10

// The HID class descriptor (little-endian, as on the wire): a fixed part
// and bNumDescriptors entries naming the class descriptors.
struct hid_class_descriptor {
	u8 bDescriptorType;
	le16 wDescriptorLength;
} __attribute__((packed));
static_assert(sizeof(hid_class_descriptor) == 3);

struct hid_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le16 bcdHID;
	u8 bCountryCode;
	u8 bNumDescriptors;
	struct hid_class_descriptor desc[];
} __attribute__((packed));
static_assert(sizeof(hid_descriptor) == 6);

struct hid_control_fifo {
	struct hid_report *report;
	u8 *raw_report; // the assembled report of a Set_Report, owned until sent
	unsigned char dir; // USB_DIR_OUT or USB_DIR_IN
};

struct hid_output_fifo {
	struct hid_report *report;
	u8 *raw_report;
};

struct usbhid_state {
	struct hid_device *hid;
	struct usb_interface *intf;
	int ifnum;
	u32 bufsize;
	struct urb *in_urb;
	u8 *in_buf;
	u64 in_buf_dma;
	struct urb *ctrl_urb;
	struct usb_ctrl_setup *ctrl_req;
	struct hid_control_fifo ctrl_queue[HID_CONTROL_FIFO_SIZE];
	u8 ctrl_head, ctrl_tail; // wrap at 256 on their own
	u8 *ctrl_buf;
	u64 ctrl_buf_dma;
	u32 ctrl_started;
	struct urb *out_urb;
	struct hid_output_fifo out_queue[HID_OUTPUT_FIFO_SIZE];
	u8 out_head, out_tail;
	u8 *out_buf;
	u64 out_buf_dma;
	u32 out_started;
	spinlock_t lock;
	u32 io_flags;
	struct timer retry_timer;
	u32 retry_end;
	u32 retry_ms;
	struct work recover_work;
	struct work resume_work;
	struct waitqueue_head wait;
	int leds_on;
};

// The I/O flags are changed by completions and the sleeping paths alike.
static inline bool usbhid_test(const struct usbhid_state *u, unsigned bit)
{
	return (__atomic_load_n(&u->io_flags, __ATOMIC_SEQ_CST) >> bit) & 1;
}
static inline void usbhid_set(struct usbhid_state *u, unsigned bit)
{
	__atomic_fetch_or(&u->io_flags, 1u << bit, __ATOMIC_SEQ_CST);
}
static inline void usbhid_clear(struct usbhid_state *u, unsigned bit)
{
	__atomic_fetch_and(&u->io_flags, ~(1u << bit), __ATOMIC_SEQ_CST);
}
static inline bool usbhid_test_and_set(struct usbhid_state *u, unsigned bit)
{
	return (__atomic_fetch_or(&u->io_flags, 1u << bit, __ATOMIC_SEQ_CST) >> bit) & 1;
}

static inline struct usb_device *hid_to_usb_dev(struct hid_device *hid)
{
	return interface_to_usbdev(to_usb_interface(hid->dev.parent));
}

// The USB driver's operations.
int usbhid_bind(struct usb_interface *intf, const struct usb_id_entry *id);
void usbhid_unbind(struct usb_interface *intf);
int usbhid_pre_reset_hook(struct usb_interface *intf);
int usbhid_post_reset_hook(struct usb_interface *intf);

// Start-up and exit of the transport (the exit for tests and unloading).
int usbhid_init(void);
void usbhid_exit(void);

// Dynamic quirks (hid-quirks.cpp): the "quirks" parameter's strings (up to
// MAX_USBHID_BOOT_QUIRKS, null-ended), and the whole list's removal.
int usbhid_quirks_init(char **quirks_param);
void usbhid_quirks_exit(void);
// Adds or replaces the quirks of one device: 0, -EINVAL (vendor 0) or -ENOMEM.
int usbhid_modify_dquirk(u16 idVendor, u16 idProduct, u32 quirks);

extern unsigned int hid_mousepoll_interval;

}
