// include/orvane/uio.h: I/O vectors, as user space lays them out and as
// the kernel passes them to file operations.
#pragma once
#include <orvane/types.h>

extern "C" {
// One segment in user memory: 8 bytes, 32-bit base and length.
struct user_iovec {
	u32 base;
	u32 len;
};

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};

#define IOV_MAX_SEGMENTS 1024
#define IOV_FAST_SEGMENTS 8

// Segments kept when the vector is cut to count bytes (the last one shortened).
unsigned long iov_shorten(struct iovec *iov, unsigned long nr_segs, size_t count);
}
