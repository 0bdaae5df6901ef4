// The listen table of a listening socket: its size from the wanted entries
// and the SYN backlog limit, where it is allocated, and the drain that
// destroys the requests left in it.
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <net/request_sock.h>
#include <net/tcp.h>

extern "C" int fake_slab_fail_after;
extern "C" void (*fake_slab_on_alloc)(size_t size);
extern "C" void (*fake_slab_on_kfree)(const void *p, size_t size);
extern "C" unsigned host_warn_count;

namespace {

std::vector<size_t> allocs;
std::vector<const void *> kfrees;
std::vector<struct request_sock *> destroyed;

void note_alloc(size_t size) { allocs.push_back(size); }
void note_kfree(const void *p, size_t) { kfrees.push_back(p); }
void note_destroy(struct request_sock *req) { destroyed.push_back(req); }

size_t table_size(u32 chains) { return sizeof(struct listen_sock) + chains * sizeof(struct request_sock *); }

class ListenTable : public ::testing::Test {
protected:
	void SetUp() override
	{
		allocs.clear();
		kfrees.clear();
		destroyed.clear();
		fake_slab_on_alloc = note_alloc;
		fake_slab_on_kfree = note_kfree;
		ops.slab = kmem_cache_create("test_request", sizeof(struct request_sock), 0, 0, nullptr);
		ops.destructor = note_destroy;
	}
	void TearDown() override
	{
		fake_slab_on_alloc = nullptr;
		fake_slab_on_kfree = nullptr;
		fake_slab_fail_after = -1;
		sysctl_max_syn_backlog = 256;
		kmem_cache_destroy(ops.slab);
	}
	struct request_sock *request(struct listen_sock *lopt, u32 chain)
	{
		auto *req = static_cast<struct request_sock *>(kmem_cache_alloc(ops.slab, GFP_KERNEL));
		req->rsk_ops = &ops;
		req->dl_next = lopt->syn_table[chain];
		lopt->syn_table[chain] = req;
		lopt->qlen++;
		return req;
	}

	struct request_sock_ops ops {};
	struct request_sock_queue queue {};
};

TEST_F(ListenTable, SizeFromWantedAndLimit)
{
	struct {
		unsigned wanted;
		int limit;
		u32 chains;
		u8 log;
	} cases[] = {
		{0, 256, 16, 4},      {5, 256, 16, 4},     {8, 256, 16, 4},     {15, 256, 16, 4},
		{16, 256, 32, 5},     {256, 256, 512, 9},  {1024, 256, 512, 9}, {1024, 1024, 2048, 11},
		{100, 4, 16, 4}, // the floor of 8 beats a lower limit
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "wanted " << c.wanted << " limit " << c.limit);
		sysctl_max_syn_backlog = c.limit;
		allocs.clear();
		kfrees.clear();
		ASSERT_EQ(reqsk_queue_init_table(&queue, c.wanted), 0);
		struct listen_sock *lopt = queue.listen_opt;
		ASSERT_NE(lopt, nullptr);
		EXPECT_EQ(lopt->nr_table_entries, c.chains);
		EXPECT_EQ(lopt->max_qlen_log, c.log);
		EXPECT_EQ(lopt->qlen, 0);
		EXPECT_EQ(queue.rskq_accept_head, nullptr);
		for (u32 i = 0; i < c.chains; i++)
			ASSERT_EQ(lopt->syn_table[i], nullptr) << "chain " << i;
		// Up to a page from the general allocator, above from virtual memory.
		bool general = table_size(c.chains) <= 4096;
		EXPECT_EQ(std::count(allocs.begin(), allocs.end(), table_size(c.chains)), general ? 1 : 0);
		reqsk_table_free(&queue);
		EXPECT_EQ(std::count(kfrees.begin(), kfrees.end(), (const void *)lopt), general ? 1 : 0);
	}
}

TEST_F(ListenTable, PageBoundaryPicksTheAllocator)
{
	// The largest table the general allocator gives, and the next.
	u32 small = 1;
	while (table_size(small * 2) <= 4096)
		small *= 2;
	sysctl_max_syn_backlog = 1 << 20;
	for (u32 chains : {small, small * 2}) {
		fake_slab_fail_after = 0; // the general allocator fails
		int err = reqsk_queue_init_table(&queue, chains - 1);
		fake_slab_fail_after = -1;
		if (table_size(chains) <= 4096) {
			EXPECT_EQ(err, -ENOMEM) << chains;
		} else {
			ASSERT_EQ(err, 0) << chains;
			EXPECT_EQ(queue.listen_opt->nr_table_entries, chains);
			reqsk_table_free(&queue);
		}
	}
}

TEST_F(ListenTable, FailureLeavesTheQueueAlone)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(reqsk_queue_init_table(&queue, 8), -ENOMEM);
	EXPECT_EQ(queue.listen_opt, nullptr);
}

TEST_F(ListenTable, DrainDestroysEveryRequest)
{
	for (int limit : {256, 1024}) { // a general and a virtual-memory table
		sysctl_max_syn_backlog = limit;
		destroyed.clear();
		ASSERT_EQ(reqsk_queue_init_table(&queue, limit), 0);
		struct listen_sock *lopt = queue.listen_opt;
		std::vector<struct request_sock *> made;
		for (u32 chain : {0u, 0u, 3u, lopt->nr_table_entries - 1})
			made.push_back(request(lopt, chain));
		unsigned warns = host_warn_count;
		reqsk_queue_drain_free(&queue);
		EXPECT_EQ(queue.listen_opt, nullptr);
		EXPECT_EQ(host_warn_count, warns);
		std::sort(made.begin(), made.end());
		std::sort(destroyed.begin(), destroyed.end());
		EXPECT_EQ(destroyed, made); // each once; ASan sees any left behind
	}
}

TEST_F(ListenTable, DrainOfAnEmptyTable)
{
	ASSERT_EQ(reqsk_queue_init_table(&queue, 8), 0);
	// A request in a chain while the count says none: an empty table is
	// freed without walking its chains.
	struct listen_sock *lopt = queue.listen_opt;
	struct request_sock *stray = request(lopt, 2);
	lopt->qlen = 0;
	reqsk_queue_drain_free(&queue);
	EXPECT_TRUE(destroyed.empty());
	EXPECT_EQ(queue.listen_opt, nullptr);
	kmem_cache_free(ops.slab, stray);
	// Nothing to drain twice.
	reqsk_queue_drain_free(&queue);
}

TEST_F(ListenTable, DrainWarnsOnAWrongCount)
{
	ASSERT_EQ(reqsk_queue_init_table(&queue, 8), 0);
	request(queue.listen_opt, 1);
	queue.listen_opt->qlen = 2;
	unsigned warns = host_warn_count;
	reqsk_queue_drain_free(&queue);
	EXPECT_EQ(destroyed.size(), 1u);
	EXPECT_EQ(host_warn_count, warns + 1);
}

} // namespace
