// The adapter's probe and removal: hosts per chip, the memory the core
// works in, every failure path undone, channel records, the blocking of a
// host until its channel is ready, and what removal stops.
#include <gtest/gtest.h>
#include <cstring>
#include "host_env.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/interrupt.h>

namespace {

// One expected result per chip. The slot sizes are bytes per channel in the shared request and
// response areas; pool is the number of free descriptor tables a host starts with.
struct chip_case {
	u16 device;
	u8 revision;
	u32 channels;
	unsigned target_id_limit;
	u32 pool;
	u32 req_slot, resp_slot;
};

TEST(mv_probe, hosts_and_memory_by_chip)
{
	static const chip_case cases[] = {
		{MV_DEV_6041, 9, 4, 15, 31, 1024, 256},
		{MV_DEV_5080, 1, 8, 1, 31, 1024, 256},
		{MV_DEV_6042, 2, 4, 15, 127, 4096, 1024},
	};
	u32 last_id = 0;
	// Each row gets a rig of its own, destroyed at the end of the pass, so the values read from a
	// and its hosts have to be checked inside the loop.
	for (const auto &k : cases) {
		mv_rig r(k.device, k.revision);
		ASSERT_EQ(r.probe(), 0) << std::hex << k.device;
		mv_ial_adapter *a = r.a;
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(a->channel_count, k.channels);
		// One bit per channel from bit 0 up: four channels give 0xF, eight give 0xFF.
		EXPECT_EQ(a->channel_bitmap, (1u << k.channels) - 1);
		// The first row has no earlier id to compare with; it only records its own, since other
		// rigs in the same process may already have used some.
		if (&k != cases)
			EXPECT_EQ(a->core.adapter_id, last_id + 1) << "ids are handed out in probe order";
		last_id = a->core.adapter_id;
		// core has to stay at offset 0 of the adapter: a pointer to either is then a pointer to
		// the other.
		EXPECT_EQ((void *)a, (void *)&a->core);
		EXPECT_EQ(a->core.host, (void *)a);
		EXPECT_EQ(a->core.coal_count[1], 4u);
		EXPECT_EQ(a->core.coal_time[0], 7500u);
		EXPECT_EQ(a->core.pci_device_id, k.device);
		EXPECT_EQ(a->core.pci_revision, k.revision);
		EXPECT_EQ(atomic_read(&a->stopping), 0);
		EXPECT_EQ(a->targets->ua_mask, MV_UA_RESET);
		EXPECT_EQ(pci.irq_flags, 0xE0ul);
		EXPECT_STREQ(pci.irq_name, "duZovu");
		EXPECT_EQ(a->request_slot_size, k.req_slot);
		EXPECT_EQ(a->response_slot_size, k.resp_slot);
		// Aligned starts name the same bytes for the CPU and the chip.
		EXPECT_EQ(a->req_area_dma % k.req_slot, 0u);
		EXPECT_EQ(a->resp_area_dma % k.resp_slot, 0u);
		// CPU pointer and bus address must move by the same number of bytes from their raw starts,
		// or the chip would fetch entries from a place the driver never wrote.
		EXPECT_EQ((u64)((u8 *)a->req_area - (u8 *)a->req_area_raw), a->req_area_dma - a->req_area_raw_dma);
		// The length covers all channels at once, for the 6042 4 x 4096 = 16384 bytes, because the
		// queues lie side by side in one area.
		EXPECT_EQ(dma_host(a->req_area_dma, (size_t)k.req_slot * k.channels), (uint8_t *)a->req_area);
		EXPECT_EQ(dma_host(a->resp_area_dma, (size_t)k.resp_slot * k.channels), (uint8_t *)a->resp_area);
		EXPECT_EQ(a->timer.expiry, jiffies + MV_IAL_TIMER_TICKS);
		for (u32 c = 0; c < k.channels; c++) {
			struct scsi_host *h = r.shost(c);
			ASSERT_NE(h, nullptr);
			EXPECT_EQ(r.host(c)->channel, c);
			EXPECT_EQ(h->can_queue, 31);
			EXPECT_EQ(h->target_id_limit, k.target_id_limit);
			EXPECT_EQ(h->lun_limit, 1u);
			EXPECT_EQ(h->channel_limit, 0u);
			EXPECT_EQ(h->irq, 21u);
			EXPECT_EQ(h->io_base, 0xC0000000ul);
			EXPECT_EQ(h->sg_tablesize, 64);
			EXPECT_EQ(h->max_sectors, 256);
			EXPECT_EQ(h->cmd_per_lun, 31);
			// The pool differs by chip while can_queue does not: the 6042 holds 127 tables for the
			// same 31 commands.
			EXPECT_EQ(r.host(c)->prd_free_count, k.pool);
			for (u32 i = 0; i < k.pool; i++)
				EXPECT_EQ((uintptr_t)r.host(c)->prd_free[i] % 16, 0u);
		}
		EXPECT_STREQ(r.shost(0)->methods->proc_name, "duZovu");
	}
}

// One failure to provoke. arm is a plain function pointer, so its lambdas capture nothing and work
// on the global script and fault records; irq_freed tells whether the interrupt was already held
// when the failure struck.
struct fail_case {
	const char *what;
	void (*arm)(mv_rig &r);
	int rc;
	bool irq_freed;
};

TEST(mv_probe, failures_undo_what_was_taken)
{
	// probe does not pass the cause on: -EBUSY from the regions or the interrupt comes out as
	// -ENOMEM, -EIO from enabling as -ENODEV. The host index counts from 0, so 2 fails the third
	// host with two already added.
	static const fail_case cases[] = {
		{"enable", [](mv_rig &) { pci.enable_rc = -EIO; }, -ENODEV, false},
		{"regions", [](mv_rig &) { pci.regions_rc = -EBUSY; }, -ENOMEM, false},
		{"revision", [](mv_rig &) { pci.revision_rc = PCIBIOS_DEVICE_NOT_FOUND; }, -ENOMEM, false},
		{"interrupt", [](mv_rig &) { pci.irq_rc = -EBUSY; }, -ENOMEM, false},
		{"queue alignment", [](mv_rig &) { dma_skew = 64; }, -ENOMEM, false},
		{"core start", [](mv_rig &) { script.start_rc = 0; }, -ENOMEM, true},
		{"third host", [](mv_rig &) { pci.add_host_fail_at = 2; }, -ENODEV, true},
	};
	for (const auto &k : cases) {
		mv_rig r;
		fake_printk_clear();
		// Armed only after the rig exists, because building a rig resets the script and would wipe
		// out a start_rc set earlier.
		k.arm(r);
		// A ready disk on channel 1 gives the core's start a channel record to create, so the
		// failures after it have that to give back too.
		script.disk[1] = true;
		script.state[1] = MV_CHANNEL_READY;
		EXPECT_EQ(r.probe(), k.rc) << k.what;
		EXPECT_EQ(r.a, nullptr) << k.what;
		// Compared with the number taken, not a fixed 1, since that depends on how far the row's
		// probe got.
		EXPECT_EQ(pci.releases, pci.regions) << k.what;
		// Only a function that was really enabled may be disabled again.
		EXPECT_EQ(pci.disables, pci.enable_rc ? 0u : 1u) << k.what;
		EXPECT_EQ(pci.irq_frees, k.irq_freed ? 1u : 0u) << k.what;
		EXPECT_TRUE(dma_ranges.empty()) << k.what << ": DMA memory left behind";
		// Checked both ways: the message must appear in the revision row and in no other, which is
		// why the log is cleared for each row.
		EXPECT_EQ(strstr(fake_printk_log, "<4>duZovu: Failed to get revision id.\n") != nullptr, pci.revision_rc != 0)
			<< k.what;
	}
}

TEST(mv_probe, chips_without_a_channel_table_or_refused_by_the_core)
{
	// The 88F5182 is not a PCI chip of this driver; 0x6081 revision 8 is
	// refused by the adapter initialisation.
	for (auto [dev, rev] : {std::pair<u16, u8>{MV_DEV_5182, 0}, {MV_DEV_6081, 8}}) {
		mv_rig r(dev, rev);
		EXPECT_EQ(r.probe(), -ENOMEM) << std::hex << dev;
		// Both refusals come after the regions were taken and the function enabled, so each has to
		// be undone exactly once.
		EXPECT_EQ(pci.releases, 1u);
		EXPECT_EQ(pci.disables, 1u);
		EXPECT_TRUE(dma_ranges.empty());
	}
}

TEST(mv_probe, channel_records)
{
	mv_rig r;
	ASSERT_EQ(r.probe(), 0);
	struct mv_sata_adapter *core = &r.a->core;
	// The 6042 has channels 0 to 3, so this is number 4, the first one refused. It still lies
	// inside the record array, which is why the loop below looks at every entry.
	EXPECT_EQ(mv_ial_channel_alloc(core, core->channel_count), 0);
	EXPECT_EQ(mv_ial_channel_alloc(core, 200), 0);
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++)
		EXPECT_EQ(core->channels[c], nullptr) << "refused numbers allocate nothing";
	ASSERT_EQ(mv_ial_channel_alloc(core, 3), 1);
	struct mv_sata_channel *ch = core->channels[3];
	ASSERT_NE(ch, nullptr);
	EXPECT_EQ(ch->channel_number, 3);
	// A channel's queues are slices of the adapter's areas, not allocations of their own: channel
	// 3 starts 3 x 4096 = 12288 bytes into the requests and 3 x 1024 = 3072 into the responses.
	EXPECT_EQ(ch->req_queue, (u8 *)r.a->req_area + 3 * 4096);
	EXPECT_EQ(ch->resp_queue, (u8 *)r.a->resp_area + 3 * 1024);
	EXPECT_EQ(dma_host(ch->req_bus_low, 4096), (uint8_t *)ch->req_queue);
	EXPECT_EQ(dma_host(ch->resp_bus_low, 1024), (uint8_t *)ch->resp_queue);
	// The rig hands out 32-bit bus addresses, so both upper halves must be zero.
	EXPECT_EQ(ch->req_bus_high | ch->resp_bus_high, 0u);
	mv_ial_channel_free(core, 3);
	EXPECT_EQ(core->channels[3], nullptr);
}

TEST(mv_probe, host_in_bring_up_is_blocked_until_the_timer_sees_it_ready)
{
	mv_rig r;
	// Channel 1 is in bring-up at probe: its host is added blocked, and its
	// scan waits for the first timer pass that finds it ready.
	script.state[1] = MV_CHANNEL_SIGNATURE;
	script.next_state[1] = MV_CHANNEL_READY;
	ASSERT_EQ(r.probe(), 0);
	EXPECT_EQ(pci.blocks, 1u);
	// One timer pass has run by the time the rig's probe returns, and it is the one that moved
	// channel 1 to ready.
	EXPECT_EQ(script.ticks, 1u);
	EXPECT_EQ(pci.unblocks, 1u);
	// Two marks have to agree: the host layer's own blocked and the mid-layer's self_blocked.
	EXPECT_EQ(r.host(1)->blocked, 0u);
	EXPECT_EQ(r.shost(1)->self_blocked, 0u);

	// Later bring-up (after an event): blocked through passes that still
	// find it busy, unblocked by the one that finds it without a device.
	unsigned long flags;
	// State and block change under one hold of the adapter lock, so whoever takes the lock sees
	// both or neither.
	spin_lock_irqsave(&r.a->lock, flags);
	r.a->ext.channel_state[2] = MV_CHANNEL_PROBE_PORTS;
	mv_ial_block_if_not_ready(r.a, 2);
	spin_unlock_irqrestore(&r.a->lock, flags);
	EXPECT_EQ(r.shost(2)->self_blocked, 1u);
	// next_state[2] is still -1, so this pass leaves the channel probing its ports and the unblock
	// count stays at 1.
	r.timer();
	EXPECT_EQ(r.host(2)->blocked, 1u);
	EXPECT_EQ(pci.unblocks, 1u);
	// An empty channel ends bring-up just as a ready one does; its host must not stay blocked for
	// want of a disk.
	script.next_state[2] = MV_CHANNEL_NO_DEVICE;
	r.timer();
	EXPECT_EQ(r.host(2)->blocked, 0u);
	EXPECT_EQ(r.shost(2)->self_blocked, 0u);
	EXPECT_EQ(pci.unblocks, 2u);
	EXPECT_EQ(r.a->timer.expiry, jiffies + MV_IAL_TIMER_TICKS) << "re-armed";
}

TEST(mv_probe, hot_plug_reported_while_probing_is_dropped)
{
	mv_rig r;
	script.report_at_start = true;
	// Work left over from earlier tests is run first, so the count after the probe is this probe's
	// alone.
	fake_workqueue_run();
	ASSERT_EQ(r.probe(), 0);
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	mv_ial_report_targets(&r.a->core, 0, 0, 1);
	EXPECT_EQ(fake_workqueue_pending(), 1u) << "once running, reports become work";
	// Run while the adapter the work refers to still exists.
	fake_workqueue_run();
}

TEST(mv_init, registers_the_pci_driver)
{
	EXPECT_EQ(mv_ial_init(), 0);
	EXPECT_EQ(registered_driver, &mv_ial_pci_driver);
	EXPECT_STREQ(registered_name, "mvOrvaneIalHt");
	EXPECT_STREQ(mv_ial_pci_driver.name, "duZovu");
	static const u16 ids[] = {0x5080, 0x5081, 0x5040, 0x5041, 0x6081, 0x6041, 0x6042, 0x7042};
	const struct pci_id_entry *e = mv_ial_pci_driver.id_table;
	// The table is walked in step with ids, so its order counts as well as its contents.
	for (u16 id : ids) {
		EXPECT_EQ(e->match_vendor, 0x11abu);
		EXPECT_EQ(e->match_device, id);
		EXPECT_EQ(e->match_subvendor, PCI_ANY_ID);
		EXPECT_EQ(e->match_class_mask, 0u) << "any class";
		e++;
	}
	EXPECT_EQ(e->match_vendor, 0u) << "the table ends there";
	mv_ial_exit();
	EXPECT_EQ(registered_driver, nullptr);
}

TEST(mv_remove, releases_hosts_memory_and_stops_the_timer)
{
	mv_rig r;
	script.disk[0] = true;
	script.state[0] = MV_CHANNEL_READY;
	ASSERT_EQ(r.probe(), 0);
	mv_ial_adapter *a = r.a;
	ASSERT_NE(r.sdev(0), nullptr) << "the scan found the disk";
	// Fetched now because the hosts are gone after removal, while the template is still read then.
	struct scsi_host_methods *tmpl = r.shost(0)->methods;
	EXPECT_NE(tmpl->proc_dir, nullptr);
	// A request still held by the channel manager comes back on removal.
	script.hold_all = true;
	struct scsi_cmd *cmd = scsi_get_command(r.sdev(0), GFP_KERNEL);
	ASSERT_NE(cmd, nullptr);
	// Static because a lambda without captures can reach nothing else on this stack; set to zero
	// separately so that a repeated run starts afresh.
	static int done_calls;
	done_calls = 0;
	static u8 tur[6];
	cmd->cdb = tur;
	cmd->cdb_length = 6;
	cmd->direction = DIR_NONE;
	{
		unsigned long flags;
		// The command is handed over with the host lock held, straight to the host layer, so its
		// completion reaches the test's callback instead of the mid-layer's.
		spin_lock_irqsave(r.shost(0)->host_lock, flags);
		mv_ial_queue_command(cmd, [](struct scsi_cmd *) { done_calls++; });
		spin_unlock_irqrestore(r.shost(0)->host_lock, flags);
	}
	EXPECT_EQ(script.pending.size(), 1u);
	EXPECT_EQ(done_calls, 0);
	u32 ticks = script.ticks;
	r.remove();
	EXPECT_EQ(done_calls, 1) << "held request completed, not lost";
	// The host's code sits from bit 16 up and the SCSI status in the low byte: no transport error,
	// but a busy device, so the command reads as one to try again.
	EXPECT_EQ(cmd->result >> 16, HOST_OK);
	EXPECT_EQ(cmd->result & 0xff, MV_SCSI_BUSY);
	// The command was taken by the test and outlives the removal, so the test gives it back, after
	// the last look at its result.
	scsi_put_command(cmd);
	EXPECT_EQ(pci.irq_frees, 1u);
	EXPECT_EQ(pci.releases, 1u);
	EXPECT_EQ(pci.disables, 1u);
	EXPECT_TRUE(dma_ranges.empty());
	EXPECT_EQ(tmpl->proc_dir, nullptr) << "the last host took the directory with it";
	EXPECT_EQ(mv_sata_model_last_write(r.m, MV_MAIN_MASK), 0u) << "interrupts masked with the last host";
	// The count was taken just before removal: no timer pass ran during it.
	EXPECT_EQ(script.ticks, ticks);
	EXPECT_EQ(pci_get_drvdata(&r.pdev), nullptr);
	(void)a;
}

} // namespace
