// include/orvane/abi/sg.h: the records and control requests of the SCSI
// generic character devices (major 21, "sg%d"). The version-3 header is
// also the record of SG_IO on block devices. User addresses are 32-bit
// words: the layouts are those of the board's user space on either build.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/scsi_ioctl.h>

#define SG_MAJOR 21
#define SG_MAX_MINORS 32768
#define SG_VERSION_NUM 30534

// interface_tag of a version-3 header; 0 marks a translated old header.
#define SG_INTERFACE_TAG 'S'

// data_direction of a version-3 header.
#define SG_DIR_NONE (-1)
#define SG_DIR_TO_DEV (-2)
#define SG_DIR_FROM_DEV (-3)
// Treated as from the device, the caller's buffer copied in first.
#define SG_DIR_TO_FROM_DEV (-4)
#define SG_DIR_UNKNOWN (-5)

// flags of a version-3 header.
#define SG_FLAG_DIRECT_IO 1u
#define SG_FLAG_MMAP_IO 4u

// info of a version-3 reply.
#define SG_INFO_CHECK 1u
#define SG_INFO_DIRECT_IO 2u
#define SG_INFO_DIRECT_IO_MASK 6u

// Command lengths a request may carry, and the sense bytes a reply may hold.
#define SG_MIN_CDB_LEN 6
#define SG_MAX_CDB_LEN 16
#define SG_MAX_SENSE 96

// Requests a file may have listed at once.
#define SG_MAX_QUEUE 16

struct sg_v3_header {
	abi_s32 interface_tag;
	abi_s32 data_direction;
	abi_u8 cdb_len;
	abi_u8 sense_max;
	abi_u16 vector_count; // 0: data_ptr is the buffer, else entries of sg_user_iovec
	abi_u32 dxfer_len;
	abi_u32 data_ptr;
	abi_u32 cdb_ptr;
	abi_u32 sense_ptr;
	abi_u32 timeout; // milliseconds
	abi_u32 flags;
	abi_s32 pack_id;
	abi_u32 user_ptr;
	abi_u8 status;
	abi_u8 status_code;
	abi_u8 message_byte;
	abi_u8 sense_written;
	abi_u16 host_code;
	abi_u16 driver_code;
	abi_s32 residual;
	abi_u32 duration; // milliseconds
	abi_u32 info;
};
ABI_ASSERT(sizeof(struct sg_v3_header) == 64);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, cdb_len) == 8);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, vector_count) == 10);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, dxfer_len) == 12);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, data_ptr) == 16);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, sense_ptr) == 24);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, flags) == 32);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, pack_id) == 36);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, status) == 44);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, sense_written) == 47);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, host_code) == 48);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, residual) == 52);
ABI_ASSERT(__builtin_offsetof(struct sg_v3_header, info) == 60);

// One entry of a version-3 request's data vector.
struct sg_user_iovec {
	abi_u32 iov_base;
	abi_u32 iov_len;
};
ABI_ASSERT(sizeof(struct sg_user_iovec) == 8);

// The old header: in a write followed by the command and any data sent, in
// a read by the data received. A negative reply_len marks a version-3
// header in its place.
struct sg_old_header {
	abi_s32 echo_len;
	abi_s32 reply_len; // bytes expected back, this header included
	abi_s32 pack_id;
	abi_s32 result;    // 0, or a positive error number
	abi_u32 flags;     // the SG_OLD_* fields below
	abi_u8 sense[16];
};
ABI_ASSERT(sizeof(struct sg_old_header) == 36);
ABI_ASSERT(__builtin_offsetof(struct sg_old_header, result) == 12);
ABI_ASSERT(__builtin_offsetof(struct sg_old_header, flags) == 16);
ABI_ASSERT(__builtin_offsetof(struct sg_old_header, sense) == 20);

// Fields of the old header's flags word, most significant bit first.
#define SG_OLD_FORCE_12_BYTE 0x80000000u
#define SG_OLD_TARGET_STATUS_SHIFT 26
#define SG_OLD_TARGET_STATUS_MASK 0x1fu
#define SG_OLD_HOST_CODE_SHIFT 18
#define SG_OLD_HOST_CODE_MASK 0xffu
#define SG_OLD_DRIVER_CODE_SHIFT 10
#define SG_OLD_DRIVER_CODE_MASK 0xffu

// One entry of SGREQ_GET_REQUEST_TABLE (SG_MAX_QUEUE of them).
struct sg_req_table_entry {
	abi_u8 state; // 0 empty, else the request's done byte + 1
	abi_u8 orphan;
	abi_u8 io_owned;
	abi_u8 status_summary;
	abi_s32 pack_id;
	abi_u32 user_ptr;
	abi_u32 duration; // milliseconds: done, or since queueing
	abi_u32 unused;
};
ABI_ASSERT(sizeof(struct sg_req_table_entry) == 20);
ABI_ASSERT(__builtin_offsetof(struct sg_req_table_entry, duration) == 12);

// The record of SGREQ_GET_SCSI_ID.
struct sg_scsi_id_record {
	abi_s32 host_no;
	abi_s32 channel;
	abi_s32 target_id;
	abi_s32 lun;
	abi_s32 scsi_type;
	abi_s16 cmd_per_lun;
	abi_s16 queue_depth;
	abi_s32 unused[2];
};
ABI_ASSERT(sizeof(struct sg_scsi_id_record) == 32);
ABI_ASSERT(__builtin_offsetof(struct sg_scsi_id_record, cmd_per_lun) == 20);

// Control requests (SGREQ_SCSI_RESET and the SCSI_REQ_* numbers are in
// abi/scsi_ioctl.h, the block-layer numbers in abi/blkdev.h).
#define SGREQ_SET_TIMEOUT 0x2201
#define SGREQ_GET_TIMEOUT 0x2202
#define SGREQ_EMULATED_HOST 0x2203
#define SGREQ_GET_TRANSFORM 0x2205
#define SGREQ_GET_COMMAND_Q 0x2270
#define SGREQ_SET_COMMAND_Q 0x2271
#define SGREQ_GET_RESERVED_SIZE 0x2272
#define SGREQ_SET_RESERVED_SIZE 0x2275
#define SGREQ_GET_SCSI_ID 0x2276
#define SGREQ_SET_FORCE_LOW_DMA 0x2279
#define SGREQ_GET_LOW_DMA 0x227a
#define SGREQ_SET_FORCE_PACK_ID 0x227b
#define SGREQ_GET_PACK_ID 0x227c
#define SGREQ_GET_NUM_WAITING 0x227d
#define SGREQ_SET_DEBUG 0x227e
#define SGREQ_GET_SG_TABLESIZE 0x227f
#define SGREQ_GET_VERSION_NUM 0x2282
#define SGREQ_NEXT_CMD_LEN 0x2283
#define SG_IO 0x2285
#define SGREQ_GET_REQUEST_TABLE 0x2286
#define SGREQ_SET_KEEP_ORPHAN 0x2287
#define SGREQ_GET_KEEP_ORPHAN 0x2288
#define SGREQ_GET_ACCESS_COUNT 0x2289
