// include/orvane/abi/usbmon.h: the records of the URB monitor's binary
// devices and their ioctls. Fields are in the processor's byte order
// (big-endian here); pointers are 32-bit user addresses.
#pragma once
#include <orvane/abi/types.h>

// Event types of the record.
#define USBMON_EV_SUBMIT 'S'
#define USBMON_EV_COMPLETE 'C'
#define USBMON_EV_ERROR 'E'
#define USBMON_EV_FILLER 0x40

// One event: the first 48 bytes are what read() and GET deliver, the
// whole 64 what GETX and a mapped ring show.
struct usbmon_event_header {
	abi_u64 id; // the URB's address
	abi_u8 type;
	abi_u8 xfer_type; // 0 iso, 1 interrupt, 2 control, 3 bulk
	abi_u8 epnum; // 0x80 set for IN
	abi_u8 devnum;
	abi_u16 busnum;
	abi_u8 flag_setup;
	abi_u8 flag_data;
	abi_s64 ts_sec;
	abi_s32 ts_usec;
	abi_s32 status;
	abi_u32 len_urb;
	abi_u32 len_cap; // descriptors plus data following the record
	union {
		abi_u8 setup[8];
		struct {
			abi_s32 error_count;
			abi_s32 numdesc;
		} iso;
	} s;
	abi_s32 interval;
	abi_s32 start_frame;
	abi_u32 xfer_flags;
	abi_u32 ndesc; // packet descriptors captured
};
ABI_ASSERT(sizeof(struct usbmon_event_header) == 64);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, type) == 8);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, busnum) == 12);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, flag_data) == 15);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, ts_sec) == 16);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, status) == 28);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, len_cap) == 36);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, s) == 40);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, interval) == 48);
ABI_ASSERT(__builtin_offsetof(struct usbmon_event_header, ndesc) == 60);

// The short header of read() and GET.
#define USBMON_HDR_SHORT 48

// An isochronous packet, after the record.
struct usbmon_iso_desc {
	abi_s32 status;
	abi_u32 offset;
	abi_u32 length; // requested on submission, actual on completion
	abi_u32 zero;
};
ABI_ASSERT(sizeof(struct usbmon_iso_desc) == 16);

struct usbmon_stats_arg {
	abi_u32 queued;
	abi_u32 dropped;
};
ABI_ASSERT(sizeof(struct usbmon_stats_arg) == 8);

struct usbmon_get_arg {
	abi_u32 hdr; // header buffer
	abi_u32 data; // data buffer
	abi_u32 alloc; // data buffer size
};
ABI_ASSERT(sizeof(struct usbmon_get_arg) == 12);
ABI_ASSERT(__builtin_offsetof(struct usbmon_get_arg, alloc) == 8);

struct usbmon_mfetch_arg {
	abi_u32 offvec; // array of ring offsets
	abi_u32 nfetch; // wanted; written: offsets written
	abi_u32 nflush; // to release first; written: released
};
ABI_ASSERT(sizeof(struct usbmon_mfetch_arg) == 12);
ABI_ASSERT(__builtin_offsetof(struct usbmon_mfetch_arg, nflush) == 8);

// Ring sizes.
#define USBMON_RING_DEFAULT 307200u
#define USBMON_RING_MIN 8192u
#define USBMON_RING_MAX 1228800u

// Commands (magic 0x92).
#define USBMON_IOC_URB_LEN 0x20009201u
#define USBMON_IOC_STATS 0x40089203u
#define USBMON_IOC_SET_RING_SIZE 0x20009204u
#define USBMON_IOC_RING_SIZE 0x20009205u
#define USBMON_IOC_GET 0x800c9206u
#define USBMON_IOC_MFETCH 0xc00c9207u
#define USBMON_IOC_MFLUSH 0x20009208u
#define USBMON_IOC_GETX 0x800c920au
