// Packets for the data-path tests: linear ones with a byte pattern, page
// fragments and fragment-list members that continue it, and a zeroed
// protocol socket.
#pragma once
#include <vector>
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <net/sock.h>
#include <orvane/socket.h>

// Boots the caches (and the VFS for the descriptor tests) once.
void data_boot();
// size bytes of room, headroom reserved, len bytes i * mul + add.
struct skbuff *pattern_skb(unsigned size, unsigned headroom, unsigned len);
// Appends a page fragment of len bytes at page offset off continuing the pattern.
void add_frag(struct skbuff *skb, unsigned off, unsigned len);
// Appends a linear fragment-list member of len bytes continuing the pattern.
void add_member(struct skbuff *skb, unsigned len);
// The pattern byte at packet offset i.
inline unsigned char pattern(unsigned i) { return (unsigned char)(i * 7 + 3); }
// The first n pattern bytes.
std::vector<unsigned char> pattern_bytes(unsigned n);
// The packet's bytes, read with skb_copy_bits.
std::vector<unsigned char> bytes_of(const struct skbuff *skb);

// A protocol socket with its queues and wait queue set up.
struct TestSock {
	struct sock sk {};
	struct waitqueue_head wq;
	TestSock(int type = 2 /* SOCK_DGRAM */);
	~TestSock();
};

// User memory for one test: pages mapped at HOST_USER_BASE.
struct UserMem {
	unsigned char *base;
	explicit UserMem(unsigned pages = 4);
	~UserMem();
	void *ptr(unsigned off) const { return base + off; }
	u32 addr(unsigned off) const { return (u32)(unsigned long)(base + off); }
};

// A message over test vector entries, for the copies that take one: user
// memory, or kernel memory as kernel_sendmsg and kernel_recvmsg mark it.
struct MsgOver {
	struct msghdr m {};
	MsgOver(struct iovec *v, size_t n, bool kernel = false)
	{
		m.msg_iov = v;
		m.msg_iovlen = n;
		m.msg_kernel = kernel;
	}
	MsgOver(std::vector<struct iovec> &v, bool kernel = false) : MsgOver(v.data(), v.size(), kernel) {}
	operator struct msghdr *() { return &m; }
};
