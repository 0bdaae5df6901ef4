// Commands: from the host's pool, the reserve command under memory
// pressure, protection buffers, stand-alone commands and scatter chunks.
#include <gtest/gtest.h>
#include <cstring>
#include <malloc.h>
#include "core_bench.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

extern "C" {
extern int fake_slab_fail_after;
}

namespace {

struct cmd_bench {
	struct scsi_host_methods t = {};
	struct scsi_host *h = nullptr;
	struct scsi_target *tg = nullptr;
	struct scsi_device *d = nullptr;
	explicit cmd_bench(unsigned prot = 0)
	{
		core_boot();
		t.name = "cmdhba";
		t.can_queue = 2;
		h = scsi_host_alloc(&t, 0);
		if (!h)
			return;
		h->prot_capabilities = prot;
		if (scsi_add_host(h, nullptr)) {
			scsi_host_put(h);
			h = nullptr;
			return;
		}
		tg = core_make_target(h, 0, 0);
		d = core_make_device(h, tg, 0);
	}
	~cmd_bench()
	{
		fake_slab_fail_after = -1;
		if (!h)
			return;
		core_drop_device(d);
		core_drop_target(tg);
		scsi_remove_host(h);
		scsi_host_put(h);
	}
	unsigned spares()
	{
		unsigned n = 0;
		struct list_head *p;
		list_for_each(p, &h->spare_commands)
			n++;
		return n;
	}
};

TEST(ScsiCommand, GetLinksReferencesAndStampsPutUndoes)
{
	cmd_bench b;
	ASSERT_NE(b.h, nullptr);
	int base = core_refs(&b.d->bus_device);
	jiffies = jiffies + 5;
	struct scsi_cmd *c = scsi_get_command(b.d, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->device, b.d);
	EXPECT_EQ(c->alloc_time, (unsigned long)jiffies);
	EXPECT_NE(c->sense, nullptr);
	EXPECT_EQ(c->protection_data, nullptr);
	EXPECT_EQ(b.d->commands.next, &c->device_link);
	EXPECT_EQ(core_refs(&b.d->bus_device), base + 1);
	EXPECT_EQ(b.spares(), 1u);
	scsi_put_command(c);
	EXPECT_TRUE(list_empty(&b.d->commands));
	EXPECT_EQ(core_refs(&b.d->bus_device), base);
	// The reserve was there already: the command went back to the pool.
	EXPECT_EQ(b.spares(), 1u);
}

TEST(ScsiCommand, ReserveServesUnderMemoryPressure)
{
	cmd_bench b;
	ASSERT_NE(b.h, nullptr);
	int base = core_refs(&b.d->bus_device);
	struct scsi_cmd *spare = list_first_entry(&b.h->spare_commands, struct scsi_cmd, device_link);
	u8 *spare_sense = spare->sense;
	// Dirty the reserve as a finished command would leave it.
	spare->result = 0x12345678;
	spare->retries = 3;
	spare->sense[0] = 0x70;

	fake_slab_fail_after = 0;
	struct scsi_cmd *first = scsi_get_command(b.d, GFP_ATOMIC);
	ASSERT_EQ(first, spare);
	EXPECT_EQ(first->sense, spare_sense);
	EXPECT_EQ(first->result, 0);
	EXPECT_EQ(first->retries, 0);
	EXPECT_EQ(first->device, b.d);
	EXPECT_EQ(b.spares(), 0u);
	// Nothing left: the second request fails and takes no reference.
	EXPECT_EQ(scsi_get_command(b.d, GFP_ATOMIC), nullptr);
	EXPECT_EQ(core_refs(&b.d->bus_device), base + 1);
	// Putting it back refills the reserve instead of freeing it.
	scsi_put_command(first);
	EXPECT_EQ(b.spares(), 1u);
	EXPECT_EQ(list_first_entry(&b.h->spare_commands, struct scsi_cmd, device_link), spare);
	struct scsi_cmd *again = scsi_get_command(b.d, GFP_ATOMIC);
	EXPECT_EQ(again, spare);
	fake_slab_fail_after = -1;
	if (again)
		scsi_put_command(again);
	EXPECT_EQ(core_refs(&b.d->bus_device), base);
}

TEST(ScsiCommand, ProtectionHostsGetADataBuffer)
{
	cmd_bench b(HOST_DIX_TYPE0_PROTECTION);
	ASSERT_NE(b.h, nullptr);
	struct scsi_cmd *c = scsi_get_command(b.d, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	ASSERT_NE(c->protection_data, nullptr);
	EXPECT_EQ(c->protection_data->length, 0u);
	scsi_put_command(c);

	// The data buffer failing gives no command and keeps the reserve.
	b.h->prot_capabilities = HOST_DIF_TYPE3_PROTECTION;
	c = scsi_get_command(b.d, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->protection_data, nullptr); // DIF alone needs no buffer
	scsi_put_command(c);
}

TEST(ScsiCommand, StandAloneCommandsKeepThePoolBalanced)
{
	core_boot();
	struct scsi_cmd *a = scsi_allocate_command(GFP_KERNEL);
	struct scsi_cmd *d = scsi_allocate_command(GFP_DMA);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_NE(a->sense, nullptr);
	scsi_free_command(GFP_KERNEL, a);
	scsi_free_command(GFP_DMA, d);
	// A failed allocation gives its pool reference back.
	fake_slab_fail_after = 0;
	EXPECT_EQ(scsi_allocate_command(GFP_KERNEL), nullptr);
	fake_slab_fail_after = -1;
	// The pool is whole again: a new host sets up its reserve from it.
	cmd_bench b;
	EXPECT_NE(b.h, nullptr);
}

TEST(ScsiCommand, ReserveSetupFailureRefusesTheHost)
{
	core_boot();
	struct scsi_host_methods t = {};
	t.name = "nomemhba";
	t.can_queue = 1;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	fake_slab_fail_after = 0;
	EXPECT_EQ(scsi_add_host(h, nullptr), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(h->command_pool, nullptr);
	EXPECT_TRUE(list_empty(&h->spare_commands));
	EXPECT_FALSE(device_is_registered(&h->bus_device));
	scsi_host_put(h);
}

TEST(ScsiCommand, ScatterChunksBySize)
{
	core_boot();
	struct chunk_case {
		unsigned nents, entries;
	};
	const chunk_case cases[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {64, 64}, {65, 128},
				    {128, 128}};
	for (const auto &c : cases) {
		struct sg_entry *sgl = scsi_sg_alloc(c.nents, GFP_KERNEL);
		ASSERT_NE(sgl, nullptr) << c.nents;
		// The whole chunk is usable (AddressSanitizer checks the last entry).
		memset(&sgl[c.entries - 1], 0, sizeof(struct sg_entry));
		EXPECT_GE(malloc_usable_size(sgl), c.entries * sizeof(struct sg_entry)) << c.nents;
		scsi_sg_free(sgl, c.nents);
	}
	EXPECT_EQ(scsi_sg_alloc(129, GFP_KERNEL), nullptr);
	EXPECT_EQ(scsi_sg_alloc(0, GFP_KERNEL), nullptr);
}

} // namespace
