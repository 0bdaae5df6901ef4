#include <gtest/gtest.h>
#include <cstring>
#include "fake_pages.h"
#include "data_fixture.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/wait.h>
#include <orvane/cred.h>
#include "../fs_pipe/pipe_boot.h"

// Fragments here are all low memory.
extern "C" void *page_address_high(const struct page *) { return nullptr; }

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
	struct skbuff **tail = &skb_shinfo(skb)->frag_list;
	while (*tail)
		tail = &(*tail)->next;
	*tail = m;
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
	init_waitqueue_head(&wq);
	sk.sleep = &wq;
	sk.type = type;
	sk.sndbuf = 1000;
	atomic_set(&sk.wmem_alloc, 1);
	sk.rcvtimeo = MAX_SCHEDULE_TIMEOUT_SOCK;
	skb_queue_head_init(&sk.receive_queue);
	skb_queue_head_init(&sk.error_queue);
	skb_queue_head_init(&sk.write_queue);
}

TestSock::~TestSock()
{
	skb_queue_purge(&sk.receive_queue);
	skb_queue_purge(&sk.error_queue);
}
