/*
 * Builds packets whose bytes follow one pattern across linear data, page fragments and
 * fragment-list members, and sets up the sockets and user memory for the copies. Each piece starts
 * the pattern at the packet's current length, so fragments must be added before members for the
 * bytes to read back in order. Packets from pattern_skb and sockets boot the caches first.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "fake_pages.h"
#include "data_fixture.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/wait.h>
#include <orvane/cred.h>
#include <orvane/spinlock.h>
#include "../fs_pipe/pipe_boot.h"
#include <asm/host-user.h>

void data_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	fake_pages_setup();
	skb_init();
	pipe_vfs_boot();
	cred_cache_init();
}

struct skbuff *pattern_skb(unsigned size, unsigned headroom, unsigned len)
{
	data_boot();
	struct skbuff *skb = alloc_skb(size, GFP_KERNEL);
	skb_reserve(skb, headroom);
	unsigned char *p = skb_put(skb, len);
	for (unsigned i = 0; i < len; i++)
		p[i] = pattern(i);
	return skb;
}

void add_frag(struct skbuff *skb, unsigned off, unsigned len)
{
	struct page *pg = alloc_page(GFP_KERNEL);
	auto *p = (unsigned char *)page_address(pg);
	for (unsigned i = 0; i < len; i++)
		p[off + i] = pattern(skb->len + i);
	skb_add_rx_frag(skb, skb_shinfo(skb)->nr_frags, pg, off, len);
}

void add_member(struct skbuff *skb, unsigned len)
{
	struct skbuff *m = alloc_skb(len, GFP_KERNEL);
	unsigned char *p = skb_put(m, len);
	for (unsigned i = 0; i < len; i++)
		p[i] = pattern(skb->len + i);
	// Walking a pointer to the link lets an empty list and a longer one be appended to alike.
	struct skbuff **tail = &skb_shinfo(skb)->frag_list;
	while (*tail)
		tail = &(*tail)->next;
	*tail = m;
	// The member's bytes count in the total and in the part outside the linear data.
	skb->len += len;
	skb->data_len += len;
	skb->truesize += m->truesize;
}

std::vector<unsigned char> bytes_of(const struct skbuff *skb)
{
	std::vector<unsigned char> v(skb->len);
	EXPECT_EQ(skb_copy_bits(skb, 0, v.data(), (int)v.size()), 0);
	return v;
}

TestSock::TestSock(int type)
{
	data_boot();
	sock_init_data(nullptr, &sk);
	// The socket lock as allocation leaves it.
	spin_lock_init(&sk.lock.slock);
	init_waitqueue_head(&sk.lock.wq);
	init_waitqueue_head(&wq);
	sk.sleep = &wq;
	sk.type = type;
	sk.state = TCP_ESTABLISHED;
	// Puts the half-full mark that the poll test relies on at 500.
	sk.sndbuf = 1000;
	atomic_set(&sk.wmem_alloc, 1);
}

TestSock::~TestSock()
{
	// Frees what a test left queued.
	skb_queue_purge(&sk.receive_queue);
	skb_queue_purge(&sk.error_queue);
}

std::vector<unsigned char> pattern_bytes(unsigned n)
{
	std::vector<unsigned char> v(n);
	for (unsigned i = 0; i < n; i++)
		v[i] = pattern(i);
	return v;
}

UserMem::UserMem(unsigned pages) { base = (unsigned char *)host_user_map(pages * HOST_USER_PAGE); }
UserMem::~UserMem() { host_user_unmap(); }
