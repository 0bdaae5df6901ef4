// include/orvane/abi/nbd.h: the network block devices' control requests
// and the records of the transmission phase on the wire.
#pragma once
#include <orvane/abi/types.h>

// The block major of /dev/nbdN.
#define NBD_MAJOR 43

// Control requests (no data: 0x20000000 | 0xAB << 8 | n).
#define NBD_ATTACH_SOCKET 0x2000AB00u
#define NBD_SET_BLOCK_SIZE 0x2000AB01u
#define NBD_SET_BYTES 0x2000AB02u
#define NBD_SERVE 0x2000AB03u
#define NBD_DETACH_SOCKET 0x2000AB04u
#define NBD_FLUSH_QUEUE 0x2000AB05u
#define NBD_DUMP_STATE 0x2000AB06u
#define NBD_SET_BLOCKS 0x2000AB07u
#define NBD_DISCONNECT 0x2000AB08u
#define NBD_SET_IO_TIMEOUT 0x2000AB09u

// Request types.
#define NBD_CMD_READ 0
#define NBD_CMD_WRITE 1
#define NBD_CMD_DISC 2

#define NBD_REQUEST_MAGIC 0x25609513u
#define NBD_REPLY_MAGIC 0x67446698u

// Every integer in network byte order. A write request is followed by
// len data bytes, a successful reply to a read by the request's len.
struct nbd_request {
	abi_u32 magic;
	abi_u32 type;
	char handle[8]; // the request's 32-bit identifier, then 4 zero bytes
	abi_u64 from;   // byte offset on the device
	abi_u32 len;
} __attribute__((packed));
ABI_ASSERT(sizeof(struct nbd_request) == 28);

struct nbd_reply {
	abi_u32 magic;
	abi_u32 error; // 0 success, anything else failure
	char handle[8];
};
ABI_ASSERT(sizeof(struct nbd_reply) == 16);
