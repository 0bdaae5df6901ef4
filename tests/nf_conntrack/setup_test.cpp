// The table's sizing, resizing, clean-up and the namespace's stop.
#include "ct_fixture.h"
#include <cstdlib>

// One head more than 1 GB of them: the smallest table refused.
constexpr unsigned int too_many_heads = (1u << 30) / sizeof(hlist_nulls_head) + 1;

TEST_F(ct_test, sizing_from_memory_and_the_parameter)
{
	stop();
	unsigned long saved = totalram_pages;
	struct {
		unsigned long pages;
		unsigned int buckets;
		int max;
	} cases[] = {
		{(256u << 20) / PAGE_SIZE, 4096, 16384},
		{(2048u << 20) / PAGE_SIZE, 16384, 65536},
		{(1u << 20) / PAGE_SIZE, 32, 128},
	};
	for (auto &c : cases) {
		totalram_pages = c.pages;
		fake_printk_clear();
		ASSERT_EQ(nf_conntrack_net_start(&init_net), 0);
		EXPECT_EQ(nf_conntrack_htable_size, c.buckets);
		EXPECT_EQ(nf_conntrack_max, c.max);
		EXPECT_EQ(init_net.ct.htable_size, (c.buckets + 1023) / 1024 * 1024);
		char want[80];
		snprintf(want, sizeof(want), "nf_conntrack version 0.5.0 (%u buckets, %d max)", c.buckets, c.max);
		EXPECT_NE(strstr(fake_printk_log, want), nullptr) << fake_printk_log;
		nf_conntrack_net_stop(&init_net);
		nf_conntrack_htable_size = 0;
	}
	totalram_pages = saved;
	// Given by the parameter: eight connections per bucket.
	ASSERT_EQ(nf_conntrack_set_hashsize("3000", nullptr), 0);
	ASSERT_EQ(nf_conntrack_net_start(&init_net), 0);
	EXPECT_EQ(nf_conntrack_htable_size, 3000u);
	EXPECT_EQ(nf_conntrack_max, 24000);
	EXPECT_EQ(init_net.ct.htable_size, 3072u);
	nf_conntrack_net_stop(&init_net);
	nf_conntrack_htable_size = 0;
	// Too large a table for the board: the start fails, and the limit
	// stops at the largest count instead of wrapping.
	fake_printk_clear();
	ASSERT_EQ(nf_conntrack_set_hashsize("300000000", nullptr), 0);
	EXPECT_EQ(nf_conntrack_net_start(&init_net), -ENOMEM);
	EXPECT_EQ(nf_conntrack_max, INT_MAX);
	EXPECT_NE(strstr(fake_printk_log, "(300000000 buckets, 2147483647 max)"), nullptr) << fake_printk_log;
	EXPECT_EQ(init_net.ct.hash, nullptr);
	nf_conntrack_htable_size = 0;
	nf_conntrack_max = 0;
}

// A table short of its block (7 of every 8 parts), over dirty memory:
// every head an empty chain, whatever the block held before.
TEST_F(ct_test, tables_come_cleared)
{
	unsigned int size = 7 * 1024 - 100;
	unsigned long bytes = 7ul * 1024 * sizeof(struct hlist_nulls_head);
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < bytes)
		order++;
	unsigned long dirty = __get_free_pages(GFP_KERNEL, order);
	ASSERT_NE(dirty, 0ul);
	std::memset((void *)dirty, 0xa5, PAGE_SIZE << order);
	free_pages(dirty, order);
	int vmalloced = 0;
	auto *hash = (struct hlist_nulls_head *)nf_ct_alloc_hashtable(&size, &vmalloced);
	ASSERT_NE(hash, nullptr);
	EXPECT_EQ(size, 7u * 1024);
	EXPECT_EQ(vmalloced, 0);
	ASSERT_EQ((unsigned long)hash, dirty) << "the dirty block is taken again";
	for (unsigned int i = 0; i < size; i++)
		ASSERT_EQ((unsigned long)hash[i].first, 0ul) << i;
	nf_ct_free_hashtable(hash, vmalloced, size);
}

// Past 1 GB of heads the table's bytes and page order pass 32 bits.
TEST_F(ct_test, tables_too_large_for_the_board_are_refused)
{
	for (unsigned int asked : {too_many_heads, 1u << 30, UINT_MAX}) {
		SCOPED_TRACE(asked);
		unsigned int size = asked;
		int vmalloced = 0;
		void *hash = nf_ct_alloc_hashtable(&size, &vmalloced);
		EXPECT_EQ(hash, nullptr);
		if (hash)
			nf_ct_free_hashtable(hash, vmalloced, size);
	}
}

TEST_F(ct_test, resize_keeps_connections_and_the_limit)
{
	nf_conntrack_max = 77;
	std::vector<pkt> ps(20);
	for (size_t i = 0; i < ps.size(); i++)
		ps[i].sport = (u16)(2000 + i), pass(ps[i]);
	EXPECT_EQ(nf_conntrack_set_hashsize("5000", nullptr), 0);
	EXPECT_EQ(init_net.ct.htable_size, 5120u);
	EXPECT_EQ(nf_conntrack_htable_size, 5120u);
	EXPECT_EQ(nf_conntrack_max, 77);
	auto all_found = [&] {
		for (auto &p : ps) {
			nf_conntrack_tuple t = tuple_of(p), r = tuple_of(reply_of(p));
			EXPECT_NE(__nf_conntrack_find(&init_net, &t), nullptr);
			EXPECT_NE(__nf_conntrack_find(&init_net, &r), nullptr);
		}
	};
	all_found();
	EXPECT_EQ(nf_conntrack_set_hashsize("0", nullptr), -EINVAL);
	EXPECT_EQ(nf_conntrack_set_hashsize("12ab", nullptr), -EINVAL);
	EXPECT_EQ(nf_conntrack_set_hashsize("0x800", nullptr), 0);
	EXPECT_EQ(init_net.ct.htable_size, 2048u);
	// Too large for the board: refused, the old table kept in use.
	for (std::string big : {std::to_string(too_many_heads), std::string("1073741824")}) {
		SCOPED_TRACE(big);
		EXPECT_EQ(nf_conntrack_set_hashsize(big.c_str(), nullptr), -ENOMEM);
		EXPECT_EQ(init_net.ct.htable_size, 2048u);
		EXPECT_EQ(nf_conntrack_htable_size, 2048u);
	}
	all_found();
	pkt later;
	later.sport = 2999;
	ASSERT_NE(pass(later), nullptr);
	nf_conntrack_tuple lt = tuple_of(later);
	EXPECT_NE(__nf_conntrack_find(&init_net, &lt), nullptr);
	nf_conntrack_max = 0;
}

static int match_sport(nf_conn *ct, void *data)
{
	return ct->tuplehash[0].tuple.src.u.all == __builtin_bswap16(*(u16 *)data);
}

TEST_F(ct_test, cleanup_kills_confirmed_and_marks_unconfirmed)
{
	pkt a, b;
	b.sport = 1001;
	nf_conn *ca = pass(a);
	nf_conn *cb = pass(b);
	skbuff *pending = in([] { pkt p; p.sport = 1000; p.dst = C; return p; }());
	nf_conn *cu = ct_of(pending);
	u16 port = 1000;
	nf_ct_iterate_cleanup(&init_net, match_sport, &port);
	// The confirmed match is gone from the table; the other stays.
	nf_conntrack_tuple ta = tuple_of(a), tb = tuple_of(b);
	EXPECT_EQ(__nf_conntrack_find(&init_net, &ta), nullptr);
	EXPECT_NE(__nf_conntrack_find(&init_net, &tb), nullptr);
	EXPECT_TRUE(nf_ct_is_dying(ca));
	EXPECT_FALSE(nf_ct_is_dying(cb));
	// The unconfirmed match is only marked: it dies with its packet.
	EXPECT_TRUE(nf_ct_is_dying(cu));
	EXPECT_FALSE(nf_ct_is_confirmed(cu));
	nf_conntrack_tuple tu = cu->tuplehash[0].tuple;
	EXPECT_EQ(nf_conntrack_find_get(&init_net, &tu), nullptr);
	release_all();
	EXPECT_EQ(count(), 1);

	nf_conntrack_flush_report(&init_net, 0, 0);
	EXPECT_EQ(count(), 0);
}

TEST_F(ct_test, namespace_stop_kills_everything)
{
	for (u16 i = 0; i < 5; i++) {
		pkt p;
		p.sport = (u16)(3000 + i);
		pass(p);
	}
	release_all();
	EXPECT_EQ(count(), 5);
	stop();
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(init_net.ct.hash, nullptr);
	EXPECT_EQ(nf_ct_destroy, nullptr);
	EXPECT_EQ(ip_ct_attach, nullptr);
}

// The namespace's connection cache is named by its address, every hex
// digit of it, leading zeros too.
TEST_F(ct_test, the_connection_cache_is_named_by_the_namespace_address)
{
	const char *name = init_net.ct.slabname;
	ASSERT_NE(name, nullptr);
	ASSERT_EQ(strncmp(name, "nf_conntrack_", 13), 0) << name;
	const char *digits = name + 13;
	EXPECT_EQ(strlen(digits), 2 * sizeof(void *)) << name;
	EXPECT_EQ(strspn(digits, "0123456789abcdef"), 2 * sizeof(void *)) << name;
	EXPECT_EQ(strtoull(digits, nullptr, 16), (unsigned long long)(uintptr_t)&init_net) << name;
}
