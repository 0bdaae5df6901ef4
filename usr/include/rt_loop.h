/* Loop devices as the guest program reaches them: the control requests of
 * /dev/loopN and the two status records, laid out as the kernel has them. */
#ifndef RT_LOOP_H
#define RT_LOOP_H
#include "rt.h"
#include <orvane/abi/loop.h>

#define RT_LOOP_MAJOR 7

struct loop_status_old {
	int32_t unit_number;
	uint32_t backing_device;
	uint32_t backing_inode;
	uint32_t backing_rdevice;
	int32_t data_offset;
	int32_t transfer_type;
	int32_t key_length;
	int32_t status_flags;
	char file_name_old[LOOP_NAME_SIZE];
	uint8_t key_bytes[LOOP_KEY_SIZE];
	uint32_t init_words[2];
	char reserved[4];
};
_Static_assert(sizeof(struct loop_status_old) == 140, "loop_status_old");

struct loop_status64 {
	uint64_t backing_device;
	uint64_t backing_inode;
	uint64_t backing_rdevice;
	uint64_t data_offset;
	uint64_t size_limit;
	uint32_t unit_number;
	uint32_t transfer_type;
	uint32_t key_length;
	uint32_t status_flags;
	uint8_t file_name[LOOP_NAME_SIZE];
	uint8_t cipher_name[LOOP_NAME_SIZE];
	uint8_t key_bytes[LOOP_KEY_SIZE];
	uint64_t init_words[2];
};
_Static_assert(sizeof(struct loop_status64) == 232, "loop_status64");
#endif
