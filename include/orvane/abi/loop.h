// include/orvane/abi/loop.h: the loop devices' control requests, status flags
// and name sizes.
#pragma once
#include <orvane/abi/types.h>

// The block major of /dev/loopN.
#define LOOP_MAJOR 7

#define LOOP_NAME_SIZE 64
#define LOOP_KEY_SIZE 32

// status_flags bits.
#define LOOPF_READ_ONLY 1
#define LOOPF_USE_AOPS 2   // writes go through the file's page cache
#define LOOPF_AUTOCLEAR 4  // unbound at the last close

// Control requests.
#define LOOPREQ_SET_FD 0x4C00
#define LOOPREQ_CLR_FD 0x4C01
#define LOOPREQ_SET_STATUS 0x4C02
#define LOOPREQ_GET_STATUS 0x4C03
#define LOOPREQ_SET_STATUS64 0x4C04
#define LOOPREQ_GET_STATUS64 0x4C05
#define LOOPREQ_CHANGE_FD 0x4C06
#define LOOPREQ_SET_CAPACITY 0x4C07

// The status records, big-endian on this processor like every other record.
struct loop_status_old {
	abi_s32 unit_number;
	abi_u32 backing_device;
	abi_u32 backing_inode;
	abi_u32 backing_rdevice;
	abi_s32 data_offset;
	abi_s32 transfer_type;
	abi_s32 key_length;
	abi_s32 status_flags;
	char file_name_old[LOOP_NAME_SIZE];
	abi_u8 key_bytes[LOOP_KEY_SIZE];
	abi_u32 init_words[2];
	char reserved[4];
};
ABI_ASSERT(sizeof(struct loop_status_old) == 140);
ABI_ASSERT(__builtin_offsetof(struct loop_status_old, file_name_old) == 32);
ABI_ASSERT(__builtin_offsetof(struct loop_status_old, key_bytes) == 96);
ABI_ASSERT(__builtin_offsetof(struct loop_status_old, init_words) == 128);
ABI_ASSERT(__builtin_offsetof(struct loop_status_old, reserved) == 136);

struct loop_status64 {
	abi_u64 backing_device;
	abi_u64 backing_inode;
	abi_u64 backing_rdevice;
	abi_u64 data_offset;
	abi_u64 size_limit;
	abi_u32 unit_number;
	abi_u32 transfer_type;
	abi_u32 key_length;
	abi_u32 status_flags;
	abi_u8 file_name[LOOP_NAME_SIZE];
	abi_u8 cipher_name[LOOP_NAME_SIZE];
	abi_u8 key_bytes[LOOP_KEY_SIZE];
	abi_u64 init_words[2];
};
ABI_ASSERT(sizeof(struct loop_status64) == 232);
ABI_ASSERT(__builtin_offsetof(struct loop_status64, unit_number) == 40);
ABI_ASSERT(__builtin_offsetof(struct loop_status64, file_name) == 56);
ABI_ASSERT(__builtin_offsetof(struct loop_status64, cipher_name) == 120);
ABI_ASSERT(__builtin_offsetof(struct loop_status64, key_bytes) == 184);
ABI_ASSERT(__builtin_offsetof(struct loop_status64, init_words) == 216);
