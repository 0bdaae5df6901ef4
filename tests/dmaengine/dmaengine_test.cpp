// The DMA engine core over model providers whose channels copy at once
// when their pending work is issued: channel devices and numbers, the
// shared table, exclusive requests, copies and the waits.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <vector>
#include <string>
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/dmaengine.h>
#include <orvane/device.h>
#include <orvane/mm.h>
#include <asm/page.h>
#include <orvane/module.h>
#include <orvane/errno.h>
#include "../fs_namei/fixture.h"

namespace {

// Bus addresses of the test's buffers, as the core maps them.
std::map<dma_addr_t, char *> bus_map;
// Works out the address the core will hand to m_prep for this buffer and records it, so that
// m_issue can turn it back into a pointer. The lookup there goes by exact start address:
// registering src does not cover src + 100, and an unregistered start makes bus_map.at throw.
dma_addr_t bus_of(void *p)
{
	dma_addr_t a = (dma_addr_t)__pa(page_address(virt_to_page(p))) + offset_in_page(p);
	bus_map[a] = (char *)p;
	return a;
}

struct Pending {
	dma_addr_t dest, src;
	size_t len;
	dma_cookie_t cookie;
};

// mc() casts a channel pointer straight to its ModelChan, so chan has to stay the first member.
struct ModelChan {
	struct dma_channel chan{};
	int allocs = 0, frees = 0, issues = 0;
	int alloc_result = 1;
	dma_cookie_t completed = 0;
	std::vector<Pending> queue;
	struct dma_tx_descriptor tx{};
	unsigned long last_flags = 0;
	bool prep_fails = false;
	bool stuck = false;
};
ModelChan *mc(struct dma_channel *c) { return reinterpret_cast<ModelChan *>(c); }

int m_alloc(struct dma_channel *c)
{
	mc(c)->allocs++;
	return mc(c)->alloc_result;
}
void m_free(struct dma_channel *c) { mc(c)->frees++; }
// Numbers the copy that m_prep queued last, so a submit must follow its own prepare before another
// copy is queued on the channel.
dma_cookie_t m_submit(struct dma_tx_descriptor *tx)
{
	ModelChan *m = mc(tx->chan);
	tx->cookie = ++tx->chan->cookie;
	m->queue.back().cookie = tx->cookie;
	return tx->cookie;
}
// Queues the copy without doing it. A failing prepare returns before the queue is touched, so
// nothing is left for a later m_submit or m_issue to pick up.
struct dma_tx_descriptor *m_prep(struct dma_channel *c, dma_addr_t dest, dma_addr_t src, size_t len,
				    unsigned long flags)
{
	ModelChan *m = mc(c);
	m->last_flags = flags;
	if (m->prep_fails)
		return nullptr;
	m->queue.push_back({dest, src, len, 0});
	dma_async_tx_descriptor_init(&m->tx, c);
	m->tx.cookie = -EBUSY;
	m->tx.flags = (u32)flags;
	m->tx.tx_submit = m_submit;
	m->tx.callback = (dma_async_tx_callback)1; // the core clears it
	return &m->tx;
}
// Cookies grow by one per submit, so the highest finished one answers for those before it: with
// completed at 2, cookies 1 and 2 are done and 3 is in progress.
enum dma_status m_status(struct dma_channel *c, dma_cookie_t cookie, dma_cookie_t *, dma_cookie_t *)
{
	return cookie <= mc(c)->completed ? DMA_SUCCESS : DMA_IN_PROGRESS;
}
void m_issue(struct dma_channel *c)
{
	ModelChan *m = mc(c);
	m->issues++;
	if (m->stuck)
		return;
	for (const Pending &p : m->queue)
		memcpy(bus_map.at(p.dest), bus_map.at(p.src), p.len);
	// An issue with nothing queued keeps the last completed cookie. The cookie has to be read
	// before the queue is cleared.
	if (!m->queue.empty())
		m->completed = m->queue.back().cookie;
	m->queue.clear();
}

// The core holds pointers into this object while it is registered, so a test must unregister it
// before it goes out of scope. Only the first n channels are linked, and n may be at most 3.
struct ModelProvider {
	struct dma_provider dev{};
	ModelChan chans[3];
	ModelProvider(int n, struct device *parent)
	{
		INIT_LIST_HEAD(&dev.channels);
		for (int i = 0; i < n; i++) {
			chans[i].chan.device = &dev;
			list_add_tail(&chans[i].chan.device_node, &dev.channels);
		}
		dma_cap_set(DMA_MEMCPY, &dev.cap_mask);
		dev.dev = parent;
		dev.device_alloc_chan_resources = m_alloc;
		dev.device_free_chan_resources = m_free;
		dev.device_prep_dma_memcpy = m_prep;
		dev.device_tx_status = m_status;
		dev.device_issue_pending = m_issue;
	}
};

struct DmaTest : ::testing::Test {
	struct device *parent = nullptr;
	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			booted = true;
			namei_vfs_boot();
			driver_model_boot_init();
			ASSERT_EQ(dma_bus_init(), 0);
			ASSERT_EQ(dma_channel_table_init(), 0);
		}
		parent = root_device_register("dmamodel");
		ASSERT_FALSE(IS_ERR(parent));
	}
	void TearDown() override { root_device_unregister(parent); }
	// Finds the attribute by name in the class's table, which a null name ends, and returns what
	// its show wrote, newline included. Errors and unknown names come back as text, so a failed
	// comparison prints them.
	std::string attr(struct dma_channel *c, const char *name)
	{
		for (struct device_attribute *a = dma_devclass.dev_attrs; a->attr.name; a++)
			if (!strcmp(a->attr.name, name)) {
				char buf[64];
				ssize_t n = a->show(&c->dev->device, a, buf);
				return n < 0 ? "<error " + std::to_string(n) + ">" : std::string(buf, (size_t)n);
			}
		return "<none>";
	}
};

TEST_F(DmaTest, ChannelsBecomeClassDevicesAndTheTableFollowsUsers)
{
	ModelProvider a(1, parent), b(1, parent);
	ASSERT_EQ(dma_async_device_register(&a.dev), 0);
	ASSERT_EQ(dma_async_device_register(&b.dev), 0);
	// The model sets only DMA_MEMCPY, so this capability must have been added by registration.
	EXPECT_TRUE(dma_has_cap(DMA_ASYNC_TX, a.dev.cap_mask));
	EXPECT_EQ(a.dev.chancnt, 1u);
	EXPECT_EQ(std::string(dev_name(&a.chans[0].chan.dev->device)), "dma" + std::to_string(a.dev.dev_id) + "chan0");
	EXPECT_NE(a.dev.dev_id, b.dev.dev_id);
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), nullptr) << "no general user yet";
	EXPECT_EQ(a.chans[0].allocs, 0);

	dmaengine_get();
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), &a.chans[0].chan);
	EXPECT_EQ(a.chans[0].allocs, 1);
	EXPECT_EQ(attr(&a.chans[0].chan, "in_use"), "1\n");
	// A second user only raises the count; resources are allocated for the first one.
	dmaengine_get();
	EXPECT_EQ(a.chans[0].chan.client_count, 2);
	EXPECT_EQ(a.chans[0].allocs, 1);
	dmaengine_put();

	// A provider arriving while users exist is got at once.
	ModelProvider c(2, parent);
	ASSERT_EQ(dma_async_device_register(&c.dev), 0);
	EXPECT_EQ(c.chans[1].chan.client_count, 1);
	EXPECT_EQ(c.chans[1].chan.chan_id, 1);

	// The extra reference keeps the channel device alive past unregistration, so its attribute can
	// still be read and must answer -ENODEV.
	struct device *gone = get_device(&a.chans[0].chan.dev->device);
	dma_async_device_unregister(&a.dev);
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), &b.chans[0].chan);
	struct device_attribute *in_use = &dma_devclass.dev_attrs[2];
	char buf[16];
	EXPECT_EQ(in_use->show(gone, in_use, buf), -ENODEV);
	put_device(gone);

	dma_issue_pending_all();
	EXPECT_EQ(b.chans[0].issues, 1);
	EXPECT_EQ(c.chans[0].issues, 1);
	dmaengine_put();
	EXPECT_EQ(b.chans[0].frees, 1);
	EXPECT_EQ(b.chans[0].chan.client_count, 0);
	dma_async_device_unregister(&b.dev);
	dma_async_device_unregister(&c.dev);
}

TEST_F(DmaTest, ExclusiveChannels)
{
	ModelProvider a(2, parent);
	ASSERT_EQ(dma_async_device_register(&a.dev), 0);
	dma_cap_mask_t mask{};
	dma_cap_set(DMA_MEMCPY, &mask);
	auto none = [](struct dma_channel *, void *) { return false; };
	EXPECT_EQ(__dma_request_channel(&mask, none, nullptr), nullptr);
	EXPECT_FALSE(dma_has_cap(DMA_PRIVATE, a.dev.cap_mask));
	dma_cap_mask_t other{};
	dma_cap_set(DMA_XOR, &other);
	// A null filter turns no channel down, so only the missing DMA_XOR capability can make this
	// fail.
	EXPECT_EQ(__dma_request_channel(&other, nullptr, nullptr), nullptr);

	auto second = [](struct dma_channel *c, void *) { return c->chan_id == 1; };
	struct dma_channel *ch = __dma_request_channel(&mask, second, nullptr);
	ASSERT_EQ(ch, &a.chans[1].chan);
	EXPECT_TRUE(dma_has_cap(DMA_PRIVATE, a.dev.cap_mask));
	EXPECT_EQ(a.chans[1].allocs, 1);
	// A private provider's channels stay out of general use.
	dmaengine_get();
	EXPECT_EQ(a.chans[0].chan.client_count, 0);
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), nullptr);
	dmaengine_put();
	// A failing allocation gives the channel back.
	a.chans[0].alloc_result = -EIO;
	// Channel 1 is already held, so channel 0 is the only candidate and its -EIO leaves nothing to
	// return. privatecnt must fall back to the 1 that stands for channel 1.
	EXPECT_EQ(__dma_request_channel(&mask, nullptr, nullptr), nullptr);
	EXPECT_EQ(a.chans[0].chan.client_count, 0);
	EXPECT_EQ(a.dev.privatecnt, 1u);

	// Released with an extra client: warned, still released.
	ch->client_count = 2;
	// The count goes from 2 to 1, not to 0, so m_free is not called, yet the provider has no
	// exclusive holder any more and loses DMA_PRIVATE.
	dma_release_channel(ch);
	EXPECT_EQ(ch->client_count, 1);
	EXPECT_FALSE(dma_has_cap(DMA_PRIVATE, a.dev.cap_mask));
	EXPECT_EQ(a.chans[1].frees, 0);
	// Unregistered with that client left: warned, the channel device goes.
	dma_async_device_unregister(&a.dev);
	EXPECT_EQ(ch->local, nullptr);
}

TEST_F(DmaTest, CopiesAndWaits)
{
	ModelProvider a(1, parent);
	ASSERT_EQ(dma_async_device_register(&a.dev), 0);
	dmaengine_get();
	struct dma_channel *ch = dma_find_channel(DMA_MEMCPY);
	ASSERT_NE(ch, nullptr);

	// Page alignment keeps the offsets below simple: dst + 5000 is offset 904 of the second page,
	// and offset 0 of the first page is dst itself.
	alignas(4096) static char src[8192], dst[8192];
	strcpy(src + 100, "copied by the model");
	bus_of(src + 100);
	bus_of(dst + 5000);
	dma_cookie_t ck = dma_async_memcpy_buf_to_buf(ch, dst + 5000, src + 100, 20);
	EXPECT_GT(ck, 0);
	EXPECT_EQ(a.chans[0].last_flags, 0x32ul);
	EXPECT_EQ(a.chans[0].tx.callback, nullptr);
	// The test never issues the copy itself, and the model moves bytes only in m_issue, so the
	// wait has to push the pending work out before it can see success.
	EXPECT_EQ(dma_sync_wait(ch, ck), DMA_SUCCESS);
	EXPECT_STREQ(dst + 5000, "copied by the model");
	EXPECT_EQ(attr(ch, "memcpy_count"), "1\n");
	EXPECT_EQ(attr(ch, "bytes_transferred"), "20\n");

	bus_of(dst);
	ck = dma_async_memcpy_buf_to_pg(ch, virt_to_page(dst), 0, src + 100, 7);
	// Against the 0x32 of buffer to buffer, 0x20 is gone now that the destination is a page; page
	// to page below loses 0x10 as well.
	EXPECT_EQ(a.chans[0].last_flags, 0x12ul);
	EXPECT_EQ(dma_wait_for_async_tx(&a.chans[0].tx), DMA_SUCCESS);
	EXPECT_EQ(std::string(dst, 7), "copied ");
	bus_of(src);
	src[0] = 'Z';
	// 4096 + 904 is the dst + 5000 registered earlier, so only src needed a new entry.
	ck = dma_async_memcpy_pg_to_pg(ch, virt_to_page(dst + 4096), 904, virt_to_page(src), 0, 1);
	EXPECT_EQ(a.chans[0].last_flags, 0x02ul);
	EXPECT_EQ(dma_sync_wait(ch, ck), DMA_SUCCESS);
	EXPECT_EQ(dst[5000], 'Z');
	// The three copies add up: 20 + 7 + 1.
	EXPECT_EQ(attr(ch, "bytes_transferred"), "28\n");

	a.chans[0].prep_fails = true;
	EXPECT_EQ(dma_async_memcpy_buf_to_buf(ch, dst, src, 4), -ENOMEM);
	EXPECT_EQ(attr(ch, "memcpy_count"), "3\n");
	EXPECT_EQ(dma_wait_for_async_tx(nullptr), DMA_SUCCESS);

	dmaengine_put();
	dma_async_device_unregister(&a.dev);
}

TEST_F(DmaTest, ProvidersBeingUnloadedAreDropped)
{
	static struct module mod;
	static struct driver_desc drv{.name = "dmamodel", .owner = &mod};
	fake_module_refs_reset();
	ModelProvider a(2, parent);
	parent->driver = &drv;
	// With a user present before registration, registering has to take a module reference for the
	// channels through the parent's driver, which a module on its way out refuses.
	dmaengine_get();
	fake_module_set_going(&mod, true);
	EXPECT_EQ(dma_async_device_register(&a.dev), -ENODEV);
	EXPECT_EQ(a.chans[0].chan.local, nullptr) << "the channel devices are undone";
	EXPECT_EQ(fake_module_refcount(&mod), 0);

	fake_module_set_going(&mod, false);
	ASSERT_EQ(dma_async_device_register(&a.dev), 0);
	EXPECT_EQ(fake_module_refcount(&mod), 2) << "one reference per channel for the one general user";
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), &a.chans[0].chan);
	dmaengine_put();
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	// A general user arriving while the provider goes away drops it.
	fake_module_set_going(&mod, true);
	dmaengine_get();
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), nullptr);
	dmaengine_put();
	fake_module_set_going(&mod, false);
	// Off the list already: unregistration still finds a sound record.
	dma_async_device_unregister(&a.dev);
	parent->driver = nullptr;
}

TEST_F(DmaTest, DependentsOnOneChannelRunTogether)
{
	ModelProvider a(1, parent), b(1, parent);
	ASSERT_EQ(dma_async_device_register(&a.dev), 0);
	ASSERT_EQ(dma_async_device_register(&b.dev), 0);
	// Static because submit must be captureless to convert to a function pointer; cleared because
	// it outlives one run of the test.
	static std::vector<int> order;
	order.clear();
	struct dma_tx_descriptor root{}, d1{}, d2{}, d3{};
	dma_async_tx_descriptor_init(&d1, &a.chans[0].chan);
	dma_async_tx_descriptor_init(&d2, &a.chans[0].chan);
	dma_async_tx_descriptor_init(&d3, &b.chans[0].chan);
	auto submit = [](struct dma_tx_descriptor *tx) -> dma_cookie_t {
		// Both channels have id 0 within their own provider, so the recorded numbers are just the
		// flags: 1, 2 and, had it run, 3.
		order.push_back(tx->chan->chan_id * 10 + (int)tx->flags);
		return 1;
	};
	d1.flags = 1;
	d2.flags = 2;
	d3.flags = 3;
	for (auto *d : {&d1, &d2, &d3}) {
		d->tx_submit = submit;
		d->parent = &root;
	}
	root.next = &d1;
	d1.next = &d2;
	d2.next = &d3;
	// d1 and d2 share a's channel and are submitted in chain order. The walk stops at d3, which is
	// on b, and a's channel is issued once for both.
	dma_run_dependencies(&root);
	EXPECT_EQ(order, (std::vector<int>{1, 2}));
	EXPECT_EQ(root.next, nullptr);
	EXPECT_EQ(d1.parent, nullptr);
	EXPECT_EQ(d2.next, &d3) << "the dependent on another channel waits for its parent";
	EXPECT_EQ(a.chans[0].issues, 1);
	EXPECT_EQ(b.chans[0].issues, 0);
	dma_async_device_unregister(&a.dev);
	dma_async_device_unregister(&b.dev);
}

} // namespace
