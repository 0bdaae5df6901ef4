// include/orvane/abi/usbdevice_fs.h: the requests of the per-device USB
// files (major 189 and the usbfs filesystem), their argument records and
// the asynchronous URB record. Pointers are 32-bit user addresses; every
// multi-byte field is in the processor's order (big-endian).
#pragma once
#include <orvane/abi/types.h>

// Transfer types of a submitted URB.
#define USBDEVFS_URB_TYPE_ISO 0
#define USBDEVFS_URB_TYPE_INTERRUPT 1
#define USBDEVFS_URB_TYPE_CONTROL 2
#define USBDEVFS_URB_TYPE_BULK 3

// Flags of a submitted URB; any other bit is refused.
#define USBDEVFS_URB_SHORT_NOT_OK 0x01
#define USBDEVFS_URB_ISO_ASAP 0x02
#define USBDEVFS_URB_BULK_CONTINUATION 0x04
#define USBDEVFS_URB_NO_FSBR 0x20
#define USBDEVFS_URB_ZERO_PACKET 0x40
#define USBDEVFS_URB_NO_INTERRUPT 0x80

struct usbfs_ctrl_request {
	abi_u8 bRequestType;
	abi_u8 bRequest;
	abi_u16 wValue;
	abi_u16 wIndex;
	abi_u16 wLength;
	abi_u32 timeout; // milliseconds
	abi_u32 data;
};
ABI_ASSERT(sizeof(struct usbfs_ctrl_request) == 16);
ABI_ASSERT(__builtin_offsetof(struct usbfs_ctrl_request, wValue) == 2);
ABI_ASSERT(__builtin_offsetof(struct usbfs_ctrl_request, wLength) == 6);
ABI_ASSERT(__builtin_offsetof(struct usbfs_ctrl_request, timeout) == 8);
ABI_ASSERT(__builtin_offsetof(struct usbfs_ctrl_request, data) == 12);

struct usbfs_bulk_request {
	abi_u32 ep;
	abi_u32 len;
	abi_u32 timeout; // milliseconds
	abi_u32 data;
};
ABI_ASSERT(sizeof(struct usbfs_bulk_request) == 16);
ABI_ASSERT(__builtin_offsetof(struct usbfs_bulk_request, data) == 12);

struct usbfs_set_intf {
	abi_u32 interface;
	abi_u32 altsetting;
};
ABI_ASSERT(sizeof(struct usbfs_set_intf) == 8);

#define USBDEVFS_MAXDRIVERNAME 255

struct usbfs_get_driver {
	abi_u32 interface;
	char driver[USBDEVFS_MAXDRIVERNAME + 1];
};
ABI_ASSERT(sizeof(struct usbfs_get_driver) == 260);
ABI_ASSERT(__builtin_offsetof(struct usbfs_get_driver, driver) == 4);

struct usbfs_connect_info {
	abi_u32 devnum;
	abi_u8 slow; // 1: low speed
	abi_u8 zero[3];
};
ABI_ASSERT(sizeof(struct usbfs_connect_info) == 8);
ABI_ASSERT(__builtin_offsetof(struct usbfs_connect_info, slow) == 4);

struct usbfs_disc_signal {
	abi_u32 signr; // 0: none
	abi_u32 context;
};
ABI_ASSERT(sizeof(struct usbfs_disc_signal) == 8);

struct usbfs_ioctl_request {
	abi_u32 ifno;
	abi_u32 ioctl_code;
	abi_u32 data;
};
ABI_ASSERT(sizeof(struct usbfs_ioctl_request) == 12);

struct usbfs_iso_packet {
	abi_u32 length;
	abi_u32 actual_length;
	abi_s32 status;
};
ABI_ASSERT(sizeof(struct usbfs_iso_packet) == 12);

// The header of a submitted URB; an isochronous one is followed by
// number_of_packets packet records.
struct usbfs_user_urb {
	abi_u8 type;
	abi_u8 endpoint;
	abi_u16 pad;
	abi_s32 status;
	abi_u32 flags;
	abi_u32 buffer;
	abi_s32 buffer_length;
	abi_s32 actual_length;
	abi_s32 start_frame;
	abi_s32 number_of_packets;
	abi_s32 error_count;
	abi_u32 signr; // 0: none
	abi_u32 usercontext;
};
ABI_ASSERT(sizeof(struct usbfs_user_urb) == 44);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, status) == 4);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, flags) == 8);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, buffer) == 12);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, actual_length) == 20);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, number_of_packets) == 28);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, error_count) == 32);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, signr) == 36);
ABI_ASSERT(__builtin_offsetof(struct usbfs_user_urb, usercontext) == 40);

// The requests.
#define USBDEVFS_CONTROL 0xc0105500u
#define USBDEVFS_BULK 0xc0105502u
#define USBDEVFS_RESETEP 0x40045503u
#define USBDEVFS_SETINTERFACE 0x40085504u
#define USBDEVFS_SETCONFIGURATION 0x40045505u
#define USBDEVFS_GETDRIVER 0x81045508u
#define USBDEVFS_SUBMITURB 0x402c550au
#define USBDEVFS_DISCARDURB 0x2000550bu
#define USBDEVFS_REAPURB 0x8004550cu
#define USBDEVFS_REAPURBNDELAY 0x8004550du
#define USBDEVFS_DISCSIGNAL 0x4008550eu
#define USBDEVFS_CLAIMINTERFACE 0x4004550fu
#define USBDEVFS_RELEASEINTERFACE 0x40045510u
#define USBDEVFS_CONNECTINFO 0x80085511u
#define USBDEVFS_IOCTL 0xc00c5512u
#define USBDEVFS_RESET 0x20005514u
#define USBDEVFS_CLEAR_HALT 0x40045515u
#define USBDEVFS_CLAIM_PORT 0x40045518u
#define USBDEVFS_RELEASE_PORT 0x40045519u
// Codes inside USBDEVFS_IOCTL that the files answer themselves.
#define USBDEVFS_DISCONNECT 0x20005516u
#define USBDEVFS_CONNECT 0x20005517u
