// Hosts: allocation from a template, adding, removal, release, lookup by
// number, the error-handler thread and the work queue.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "core_bench.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/platform_device.h>

extern "C" {
// Takes hosts through their life and checks each step: allocation from a template, add, lookup,
// removal and the final put. A test adjusts its template or the transport before the add, then
// compares fields, states, log text and reference counts. The reference from the allocation is the
// test's own, so a host is put at the end even when the add was refused. The slab hooks are
// globals: setting fake_slab_fail_after to 0 makes the next allocation fail, and a test that uses
// the hooks must put back null and -1.
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
extern gfp_t fake_slab_gfp;
}

namespace {

// Returned by value, so a test can alter its own copy. A host keeps a pointer to the template it
// was allocated from, so that object must stay in place until the host is released.
struct scsi_host_methods plain_template()
{
	struct scsi_host_methods t = {};
	t.name = "corehba";
	t.proc_name = "corehba";
	t.can_queue = 4;
	t.own_id = 7;
	t.sg_tablesize = 32;
	t.cmd_per_lun = 2;
	return t;
}

// Searches the names of the whole run, as the list is never cleared; host numbers are not reused,
// so an old entry cannot match a new host.
bool thread_named(const std::string &name)
{
	return std::find(core_thread_names.begin(), core_thread_names.end(), name) != core_thread_names.end();
}

TEST(ScsiHost, AllocDefaultsAndTemplateCopies)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	struct scsi_host *h = scsi_host_alloc(&t, 24);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->state, SHS_CREATED);
	EXPECT_EQ(h->host_lock, &h->own_lock);
	EXPECT_EQ(h->methods, &t);
	EXPECT_EQ(h->legacy_dma_channel, 0xff);
	EXPECT_EQ(h->target_id_limit, 8u);
	EXPECT_EQ(h->lun_limit, 8u);
	EXPECT_EQ(h->channel_limit, 0u);
	EXPECT_EQ(h->max_cmd_len, 12);
	EXPECT_EQ(h->own_id, 7);
	EXPECT_EQ(h->can_queue, 4);
	EXPECT_EQ(h->sg_tablesize, 32);
	EXPECT_EQ(h->cmd_per_lun, 2);
	// Template zeros give the defaults.
	EXPECT_EQ(h->host_block_limit, 7u);
	EXPECT_EQ(h->max_sectors, 1024);
	EXPECT_EQ(h->segment_boundary, 0xffffffffUL);
	EXPECT_EQ(h->active_mode, (unsigned)MODE_INITIATOR);
	EXPECT_NE(h->transport, nullptr);
	EXPECT_EQ(h->transport->host_size, 0u);
	EXPECT_TRUE(list_empty(&h->device_list));
	EXPECT_TRUE(list_empty(&h->target_list));
	EXPECT_STREQ(dev_name(&h->bus_device), ("host" + std::to_string(h->host_number)).c_str());
	EXPECT_TRUE(scsi_is_host_device(&h->bus_device));
	EXPECT_FALSE(scsi_is_host_device(&h->class_device));
	ASSERT_NE(h->eh_thread, nullptr);
	EXPECT_TRUE(thread_named("scsi_eh_" + std::to_string(h->host_number)));
	// Read before the put, which may free the host.
	struct task_struct *thread = h->eh_thread;
	core_stopped_threads.clear();
	scsi_host_put(h);
	// The release stopped the thread.
	ASSERT_EQ(core_stopped_threads.size(), 1u);
	EXPECT_EQ(core_stopped_threads[0], thread);

	t.host_block_limit = 3;
	t.max_sectors = 256;
	t.segment_boundary = 0xfff;
	t.supported_mode = MODE_TARGET;
	h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->host_block_limit, 3u);
	EXPECT_EQ(h->max_sectors, 256);
	EXPECT_EQ(h->segment_boundary, 0xfffUL);
	EXPECT_EQ(h->active_mode, (unsigned)MODE_TARGET);
	scsi_host_put(h);
}

TEST(ScsiHost, ThreadFailureFreesTheRecordAndNumbersMoveOn)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	struct scsi_host *a = scsi_host_alloc(&t, 0);
	ASSERT_NE(a, nullptr);
	unsigned first = a->host_number;
	scsi_host_put(a);
	// Fails just the next creation, which scsi_host_alloc must answer with null; the reset below
	// matters if it never got as far as a thread.
	core_thread_fail = 1;
	EXPECT_EQ(scsi_host_alloc(&t, 0), nullptr);
	core_thread_fail = 0;
	struct scsi_host *b = scsi_host_alloc(&t, 0);
	ASSERT_NE(b, nullptr);
	// Numbers are never reused, not even a failed allocation's.
	EXPECT_GT(b->host_number, first);
	scsi_host_put(b);
}

TEST(ScsiHost, CanQueueZeroIsRefusedAtAdd)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	t.can_queue = 0;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	fake_printk_clear();
	// The check sits in the add and not in the allocation, and a refusal leaves the state at
	// SHS_CREATED, so the host is still the test's to put.
	EXPECT_EQ(scsi_add_host(h, nullptr), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "<3>corehba: can_queue = 0 no longer supported\n"), nullptr);
	EXPECT_EQ(h->state, SHS_CREATED);
	scsi_host_put(h);
}

const char *info_text(struct scsi_host *) { return "core test adapter"; }

TEST(ScsiHost, AddLookupRemoveAndRelease)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	t.info = info_text;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	unsigned hn = h->host_number;
	fake_printk_clear();
	ASSERT_EQ(scsi_add_host(h, nullptr), 0);
	std::string line = "<6>scsi" + std::to_string(hn) + " : core test adapter\n";
	EXPECT_NE(strstr(fake_printk_log, line.c_str()), nullptr);
	EXPECT_EQ(h->state, SHS_RUNNING);
	EXPECT_EQ(h->bus_device.parent, &platform_bus);
	EXPECT_NE(h->command_pool, nullptr);
	EXPECT_FALSE(list_empty(&h->spare_commands));
	EXPECT_EQ(h->work_queue, nullptr);

	int refs = core_refs(&h->bus_device);
	// A found host comes with a reference the caller must put, so the count rises by one and falls
	// back afterwards.
	struct scsi_host *found = scsi_host_lookup((u16)hn);
	EXPECT_EQ(found, h);
	EXPECT_EQ(core_refs(&h->bus_device), refs + 1);
	if (found)
		scsi_host_put(found);
	EXPECT_EQ(core_refs(&h->bus_device), refs);
	EXPECT_EQ(scsi_host_lookup((u16)(hn + 1000)), nullptr);

	int before = core_refs(&h->bus_device);
	scsi_remove_host(h);
	EXPECT_EQ(h->state, SHS_DEL);
	EXPECT_FALSE(mutex_is_locked(&h->scan_mutex));
	// Removed: neither found nor referenced any more.
	EXPECT_EQ(scsi_host_lookup((u16)hn), nullptr);
	EXPECT_EQ(scsi_host_get(h), nullptr);
	// Removal gave up references, but the one from the allocation remains, which is why h can
	// still be read here.
	EXPECT_LT(core_refs(&h->bus_device), before);
	// A second removal finds no legal cancel state and returns at once.
	scsi_remove_host(h);
	EXPECT_EQ(h->state, SHS_DEL);
	EXPECT_FALSE(mutex_is_locked(&h->scan_mutex));

	core_stopped_threads.clear();
	struct task_struct *thread = h->eh_thread;
	scsi_host_put(h);
	ASSERT_EQ(core_stopped_threads.size(), 1u);
	EXPECT_EQ(core_stopped_threads[0], thread);
}

TEST(ScsiHost, RemoveDuringRecoveryTakesTheRecoveryStates)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(scsi_add_host(h, nullptr), 0);
	// Put into recovery by hand, since no error-handler thread runs here. Removal then has to end
	// in SHS_DEL_RECOVERY, where a running host ends in SHS_DEL.
	ASSERT_EQ(scsi_host_set_state(h, SHS_RECOVERY), 0);
	EXPECT_TRUE(scsi_host_in_recovery(h));
	scsi_remove_host(h);
	EXPECT_EQ(h->state, SHS_DEL_RECOVERY);
	scsi_host_put(h);
}

TEST(ScsiHost, WorkQueueOnlyWhenTheTransportAsks)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	struct scsi_transport tr = {};
	tr.create_work_queue = 1;
	tr.host_size = 40;
	// Swapped in before the add, which goes by it for the work queue and the data size. tr is
	// local, so the host must be put before the test returns.
	h->transport = &tr;
	ASSERT_EQ(scsi_add_host(h, nullptr), 0);
	EXPECT_EQ(std::string(h->work_queue_name), "scsi_wq_" + std::to_string(h->host_number));
	EXPECT_NE(h->work_queue, nullptr);
	ASSERT_NE(h->transport_data, nullptr);
	// Index 39 is the last of the 40 bytes asked for, so this read covers the full size as well as
	// the zeroing.
	EXPECT_EQ(static_cast<unsigned char *>(h->transport_data)[39], 0);
	scsi_remove_host(h);
	scsi_host_put(h);

	struct scsi_host *plain = scsi_host_alloc(&t, 0);
	ASSERT_NE(plain, nullptr);
	ASSERT_EQ(scsi_add_host(plain, nullptr), 0);
	struct work w;
	INIT_WORK(&w, nullptr);
	fake_printk_clear();
	fake_dump_stack_count = 0;
	EXPECT_EQ(scsi_queue_work(plain, &w), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "<3>ERROR: Scsi host 'corehba' attempted to queue scsi-work, when no "
					  "workqueue created.\n"),
		  nullptr);
	// The log line and a second stack dump are the only signs of the refusal checked here; the
	// count of 2 is one from the queue call and one from this flush.
	scsi_flush_work(plain);
	EXPECT_NE(strstr(fake_printk_log, "attempted to flush scsi-work, when no workqueue created.\n"), nullptr);
	EXPECT_EQ(fake_dump_stack_count, 2u);
	scsi_remove_host(plain);
	scsi_host_put(plain);
}

TEST(ScsiHost, AddUnwindsWhenTransportDataCannotBeHad)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	struct scsi_transport tr = {};
	tr.host_size = 4093; // a size nothing else asks for
	h->transport = &tr;
	// The failure is armed from inside the hook, when the transport data is asked for, so
	// allocations the add makes before it still succeed. A plain function pointer takes only a
	// lambda without captures, hence the repeated 4093.
	fake_slab_on_alloc = [](size_t size) {
		if (size == 4093)
			fake_slab_fail_after = 0;
	};
	int err = scsi_add_host(h, nullptr);
	// Both hooks are reset right after the call, so the checks and the put below run with a
	// working allocator.
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	EXPECT_EQ(err, -ENOMEM);
	EXPECT_EQ(h->command_pool, nullptr);
	EXPECT_EQ(h->transport_data, nullptr);
	EXPECT_FALSE(device_is_registered(&h->bus_device));
	EXPECT_FALSE(device_is_registered(&h->class_device));
	core_stopped_threads.clear();
	scsi_host_put(h);
	EXPECT_EQ(core_stopped_threads.size(), 1u);
}

// Global, because the hooks below cannot capture.
gfp_t host_record_gfp;
TEST(ScsiHost, IsaDmaHostsUseDmaMemoryAndTheDmaPool)
{
	core_boot();
	struct scsi_host_methods t = plain_template();
	t.unchecked_isa_dma = 1;
	host_record_gfp = 0;
	fake_slab_on_alloc = [](size_t size) {
		// The record and its 64 private bytes are one allocation, so the sum picks it out from the
		// others.
		if (size == sizeof(struct scsi_host) + 64)
			host_record_gfp = fake_slab_gfp;
	};
	struct scsi_host *h = scsi_host_alloc(&t, 64);
	fake_slab_on_alloc = nullptr;
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(host_record_gfp & __GFP_DMA);
	ASSERT_EQ(scsi_add_host(h, nullptr), 0);
	ASSERT_NE(h->command_pool, nullptr);
	EXPECT_TRUE(h->command_pool->gfp_mask & __GFP_DMA);
	EXPECT_STREQ(h->command_pool->cmd_name, "scsi_cmd_cache(DMA)");
	EXPECT_STREQ(h->command_pool->sense_name, "scsi_sense_cache(DMA)");
	scsi_remove_host(h);
	scsi_host_put(h);

	// Without a private area the record is ordinary memory.
	host_record_gfp = 0;
	fake_slab_on_alloc = [](size_t size) {
		if (size == sizeof(struct scsi_host))
			host_record_gfp = fake_slab_gfp | 0x80000000u;
	};
	h = scsi_host_alloc(&t, 0);
	fake_slab_on_alloc = nullptr;
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(host_record_gfp & 0x80000000u);
	EXPECT_FALSE(host_record_gfp & __GFP_DMA);
	scsi_host_put(h);
}

// Only its presence matters here: scsi_register warns when detect is null and logs nothing once it
// is set.
int legacy_detect(struct scsi_host_methods *) { return 0; }

TEST(ScsiHost, LegacyRegisterKeepsTheHostOnTheTemplate)
{
	core_boot();
	static struct scsi_host_methods t = plain_template();
	fake_printk_clear();
	fake_dump_stack_count = 0;
	struct scsi_host *h = scsi_register(&t, 0);
	ASSERT_NE(h, nullptr);
	// A template without detect is a new-style one: warned, but served.
	EXPECT_NE(strstr(fake_printk_log, "<4>scsi_register() called on new-style template for driver corehba\n"),
		  nullptr);
	EXPECT_EQ(fake_dump_stack_count, 1u);
	// Hosts are appended: the first is at next, and the second shows up at prev, the tail.
	// Unregistering h below therefore leaves h2 at the front.
	EXPECT_EQ(t.legacy_hosts.next, &h->legacy_link);
	t.detect = legacy_detect;
	fake_printk_clear();
	struct scsi_host *h2 = scsi_register(&t, 0);
	ASSERT_NE(h2, nullptr);
	EXPECT_EQ(fake_printk_len, 0u);
	EXPECT_EQ(t.legacy_hosts.prev, &h2->legacy_link);
	scsi_unregister(h);
	EXPECT_EQ(t.legacy_hosts.next, &h2->legacy_link);
	scsi_unregister(h2);
	EXPECT_TRUE(list_empty(&t.legacy_hosts));
}

} // namespace
