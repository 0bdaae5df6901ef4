// include/orvane/abi/aio.h: the records and commands of the asynchronous-I/O
// calls.
#pragma once
#include <orvane/abi/types.h>

#define IOCB_CMD_PREAD 0
#define IOCB_CMD_PWRITE 1
#define IOCB_CMD_FSYNC 2
#define IOCB_CMD_FDSYNC 3
#define IOCB_CMD_PREADV 7
#define IOCB_CMD_PWRITEV 8

#define IOCB_FLAG_RESFD 1u // signal an eventfd at completion

// The control block, 64 bytes, read once at submission.
struct iocb {
	abi_u64 aio_data;
	abi_u32 aio_reserved1;
	abi_u32 aio_key; // written by the kernel
	abi_u16 aio_lio_opcode;
	abi_s16 aio_reqprio;
	abi_u32 aio_fildes;
	abi_u64 aio_buf;
	abi_u64 aio_nbytes;
	abi_s64 aio_offset;
	abi_u64 aio_reserved2;
	abi_u32 aio_flags;
	abi_u32 aio_resfd;
};

// A completion event, 32 bytes.
struct io_event {
	abi_u64 data;
	abi_u64 obj; // the control block's user address
	abi_s64 res;
	abi_s64 res2;
};

ABI_ASSERT(sizeof(struct iocb) == 64 && __builtin_offsetof(struct iocb, aio_key) == 12 &&
		      __builtin_offsetof(struct iocb, aio_buf) == 24 && __builtin_offsetof(struct iocb, aio_resfd) == 60);
ABI_ASSERT(sizeof(struct io_event) == 32);
