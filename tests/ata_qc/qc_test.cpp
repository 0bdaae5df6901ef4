// Tags, issue, completion and its post-processing, multiple completion and
// the internal command.
#include <gtest/gtest.h>
#include "qc_fixture.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>

// One of the 32 slots is reserved for the internal command, so the 32nd request fails even though
// that slot is free. The seen mask catches a tag that is handed out twice.
TEST(ata_qc_tags, thirty_one_then_none_and_reuse)
{
	qc_port p;
	unsigned seen = 0;
	for (int i = 0; i < 31; i++) {
		struct ata_qc *qc = ata_qc_prepare_new(p.dev0());
		ASSERT_NE(qc, nullptr) << i;
		EXPECT_LT(qc->tag, (unsigned)ATA_INTERNAL_TAG);
		EXPECT_FALSE(seen & (1u << qc->tag));
		seen |= 1u << qc->tag;
		EXPECT_EQ(qc->dma_dir, ATA_DMA_NONE);
		EXPECT_EQ(qc->sect_size, 512u);
		EXPECT_EQ(qc->result_taskfile.command, ATA_STAT_DRDY);
	}
	EXPECT_EQ(ata_qc_prepare_new(p.dev0()), nullptr);
	EXPECT_FALSE(p.ap->qc_taken & (1ul << ATA_INTERNAL_TAG));

	// With the other tags still taken, 7 is the only one the next request can get.
	struct ata_qc *qc = &p.ap->qc_slots[7];
	ata_qc_release(qc);
	EXPECT_EQ(qc->tag, ATA_POISONED_TAG);
	EXPECT_FALSE(p.ap->qc_taken & (1ul << 7));
	// The first release poisoned the tag, so the second has no tag to free. Otherwise it could
	// free a slot that already belongs to a new command.
	ata_qc_release(qc); // a second release changes nothing
	qc = ata_qc_prepare_new(p.dev1());
	ASSERT_NE(qc, nullptr);
	EXPECT_EQ(qc->tag, 7u);
	EXPECT_EQ(qc->dev, p.dev1());
	// 0xA0 plus the device-select bit 0x10 for device 1.
	EXPECT_EQ(qc->tf.device, 0xB0);
}

TEST(ata_qc_tags, none_while_frozen)
{
	qc_port p;
	p.ap->pstate |= ATA_PSTATE_FROZEN;
	EXPECT_EQ(ata_qc_prepare_new(p.dev0()), nullptr);
}

// A non-NCQ command occupies the link through active_tag, while NCQ commands each set a bit in
// sactive. active_links counts busy links rather than commands, so two NCQ commands on one link
// still give 1.
TEST(ata_qc_issue, bookkeeping_non_ncq_and_ncq)
{
	qc_port p;
	struct ata_qc *qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	p.submit(qc);
	ASSERT_EQ(p.sent.size(), 1u);
	EXPECT_EQ(p.ap->link.active_tag, qc->tag);
	EXPECT_EQ(p.ap->active_links, 1);
	EXPECT_EQ(p.ap->qc_active, 1u << qc->tag);
	EXPECT_TRUE(qc->flags & ATA_QCF_ACTIVE);
	p.complete(qc);
	ASSERT_EQ(p.done.size(), 1u);
	EXPECT_EQ(p.ap->link.active_tag, ATA_POISONED_TAG);
	EXPECT_EQ(p.ap->active_links, 0);
	EXPECT_EQ(p.ap->qc_active, 0u);
	EXPECT_EQ(p.ap->qc_taken, 0ul); // the owner freed it

	struct sg_entry sg[2] = {};
	struct ata_qc *a = p.new_qc(p.dev0(), 0x60, ATA_PROTO_NCQ);
	struct ata_qc *b = p.new_qc(p.dev0(), 0x61, ATA_PROTO_NCQ);
	for (struct ata_qc *q : {a, b}) {
		ata_sg_init(q, sg, 2);
		q->total_bytes = 4096;
		q->dma_dir = ATA_DMA_FROM_DEVICE;
		p.submit(q);
	}
	EXPECT_EQ(p.ap->link.sactive, (1u << a->tag) | (1u << b->tag));
	EXPECT_EQ(p.ap->active_links, 1);
	EXPECT_EQ(p.maps, 2);
	EXPECT_TRUE(a->flags & ATA_QCF_DMAMAP);
	p.complete(a);
	// The bit of b is still set in sactive, so the link stays busy until b completes too.
	EXPECT_EQ(p.ap->active_links, 1);
	// Unmapping is given the number of entries originally handed to the mapping call.
	EXPECT_EQ(p.unmapped_nents, 2);
	p.complete(b);
	EXPECT_EQ(p.ap->link.sactive, 0u);
	EXPECT_EQ(p.ap->active_links, 0);
	EXPECT_EQ(p.unmaps, 2);
}

// A command that cannot start completes at once, and on a port with an
// error handler goes to EH with its SCSI request aborted.
TEST(ata_qc_issue, failures_complete_into_eh)
{
	// with_data decides whether a scatterlist is attached. A DMA command without one is failed
	// before the port sees it, as is one whose mapping returns 0. Only a refusal by the send
	// operation leaves an entry in sent.
	struct fail_case {
		const char *what;
		unsigned send_err;
		int map_result;
		bool with_data;
		unsigned mask;
	} cases[] = {
		{"send refuses", ATA_EMASK_HSM, -1, true, ATA_EMASK_HSM},
		{"data protocol without data", 0, -1, false, ATA_EMASK_SYSTEM},
		{"nothing mapped", 0, 0, true, ATA_EMASK_SYSTEM},
	};
	for (const auto &c : cases) {
		qc_port p;
		p.send_err = c.send_err;
		p.map_result = c.map_result;
		struct sg_entry sg = {};
		struct ata_qc *qc = p.new_qc(p.dev0(), 0xC8, ATA_PROTO_DMA);
		if (c.with_data) {
			ata_sg_init(qc, &sg, 1);
			qc->total_bytes = 512;
		}
		p.submit(qc);
		EXPECT_EQ(qc->err_mask, c.mask) << c.what;
		EXPECT_TRUE(qc->flags & ATA_QCF_FAILED) << c.what;
		// The owner is not told yet: the command keeps its slot and waits for EH to decide on it.
		EXPECT_TRUE(p.done.empty()) << c.what;
		ASSERT_EQ(qc_aborted.size(), 1u) << c.what;
		EXPECT_EQ(qc_aborted[0], qc->scsicmd->request) << c.what;
		EXPECT_TRUE(p.ap->pstate & ATA_PSTATE_EH_PENDING) << c.what;
		EXPECT_EQ(p.sent.size(), c.send_err ? 1u : 0u) << c.what;
	}
}

// The command cannot reach a sleeping device, so it is not sent. A reset is requested and the link
// aborted, which fails this command and hands it to EH.
TEST(ata_qc_issue, sleeping_device_is_woken_by_reset)
{
	qc_port p;
	p.dev0()->flags |= ATA_DEVF_SLEEPING;
	struct ata_qc *qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	p.submit(qc);
	EXPECT_TRUE(p.sent.empty());
	// Comparing with the whole mask requires every reset bit to be set, not just one of them.
	EXPECT_EQ(p.ap->link.eh_request.action & ATA_EHACT_RESET, ATA_EHACT_RESET);
	EXPECT_STREQ(p.ap->link.eh_request.desc, "waking up from sleep");
	EXPECT_TRUE(qc->flags & ATA_QCF_FAILED);
	EXPECT_EQ(qc_aborted.size(), 1u);
}

// Commands that change what the driver has cached about the device ask for a revalidation of that
// device only, so dev_action[0] stays 0. SET FEATURES does so for the two write-cache settings but
// not for 0x03. SLEEP only sets a flag, which the next issue looks at. In each case the owner
// still gets its normal completion.
TEST(ata_qc_complete, post_processing)
{
	struct post_case {
		u8 command, feature;
		bool revalidate, sleeping;
	} cases[] = {
		{ATA_CMD_SET_FEATURES, ATA_SETFEAT_WC_ON, true, false},
		{ATA_CMD_SET_FEATURES, ATA_SETFEAT_WC_OFF, true, false},
		{ATA_CMD_SET_FEATURES, 0x03, false, false},
		{ATA_CMD_INIT_DEV_PARAMS, 0, true, false},
		{ATA_CMD_SET_MULTI, 0, true, false},
		{ATA_CMD_SLEEP, 0, false, true},
		{ATA_CMD_FLUSH, 0, false, false},
	};
	for (const auto &c : cases) {
		qc_port p;
		p.ap->link.device[1].class_ = ATA_CLASS_ATA;
		struct ata_qc *qc = p.new_qc(p.dev1(), c.command, ATA_PROTO_NODATA);
		qc->tf.feature = c.feature;
		p.submit(qc);
		p.complete(qc);
		EXPECT_EQ(p.done.size(), 1u) << std::hex << (int)c.command;
		EXPECT_EQ(!!(p.ap->link.eh_request.dev_action[1] & ATA_EHACT_REVALIDATE), c.revalidate)
			<< std::hex << (int)c.command << " " << (int)c.feature;
		EXPECT_EQ(p.ap->link.eh_request.dev_action[0], 0u);
		EXPECT_EQ(qc_eh_scheduled, c.revalidate ? 1 : 0) << std::hex << (int)c.command;
		EXPECT_EQ(!!(p.dev1()->flags & ATA_DEVF_SLEEPING), c.sleeping) << std::hex << (int)c.command;
	}
}

// The dubious mark stands until data has moved in a way that proves the transfer mode. A DMA
// transfer does; PIO does so only when no DMA mode is left to doubt; a command without data proves
// nothing.
TEST(ata_qc_complete, dubious_transfer_proven_by_data)
{
	struct dubious_case {
		const char *what;
		u8 protocol;
		unsigned udma_mask;
		bool still_dubious;
	} cases[] = {
		{"dma data", ATA_PROTO_DMA, 0x7f, false},
		{"pio while dma modes remain", ATA_PROTO_PIO, 0x7f, true},
		{"pio with no dma modes", ATA_PROTO_PIO, 0, false},
		{"no data", ATA_PROTO_NODATA, 0x7f, true},
	};
	for (const auto &c : cases) {
		qc_port p;
		struct ata_dev *dev = p.dev0();
		dev->flags |= ATA_DEVF_DUBIOUS_XFER;
		dev->udma_mask = c.udma_mask;
		// Cleared so that udma_mask alone decides whether the device still has DMA modes.
		dev->mwdma_mask = 0;
		struct sg_entry sg = {};
		struct ata_qc *qc = p.new_qc(dev, 0x25, c.protocol);
		// The no-data case gets a scatterlist as well, so the result depends on the protocol and
		// not on whether a buffer is attached.
		ata_sg_init(qc, &sg, 1);
		qc->total_bytes = 512;
		p.submit(qc);
		p.complete(qc);
		EXPECT_EQ(!!(dev->flags & ATA_DEVF_DUBIOUS_XFER), c.still_dubious) << c.what;
	}
}

TEST(ata_qc_complete, result_taskfile_only_when_asked)
{
	qc_port p;
	p.status = 0x50;
	struct ata_qc *qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	qc->tf.flags = ATA_TFF_DEVICE;
	p.submit(qc);
	p.complete(qc);
	// The port would report 0x50, but without ATA_QCF_RESULT_TF it is not asked, and the value set
	// by ata_qc_prepare_new remains.
	EXPECT_EQ(qc->result_taskfile.command, ATA_STAT_DRDY);
	qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	qc->tf.flags = ATA_TFF_DEVICE;
	qc->flags |= ATA_QCF_RESULT_TF;
	p.submit(qc);
	p.complete(qc);
	EXPECT_EQ(qc->result_taskfile.command, 0x50);
	// The flags are copied from the issued taskfile, since op_read_result does not set them.
	EXPECT_EQ(qc->result_taskfile.flags, (u32)ATA_TFF_DEVICE);
}

// The second argument is the mask of commands still active; those missing from it are completed.
TEST(ata_qc_complete_multiple, completes_done_tags_and_refuses_new_ones)
{
	qc_port p;
	struct sg_entry sg = {};
	struct ata_qc *q[3];
	for (auto &qc : q) {
		qc = p.new_qc(p.dev0(), 0x60, ATA_PROTO_NCQ);
		ata_sg_init(qc, &sg, 1);
		qc->total_bytes = 512;
		p.submit(qc);
	}
	ASSERT_EQ(p.ap->qc_active, 0x7u);
	// Empties the log so that the search below can only match a message from this call.
	fake_printk_clear();
	{
		spin_irqsave_guard guard(p.ap->lock);
		// Going from 0x7 to 0xb would finish tag 2 but also start tag 3, which was not issued. The
		// whole update is refused, so tag 2 stays active as well.
		EXPECT_EQ(ata_qc_complete_multiple(p.ap, 0x3 | 0x8), -EINVAL);
	}
	EXPECT_NE(strstr(fake_printk_log, "ata1: illegal qc_active transition (00000007->0000000b)"), nullptr)
		<< fake_printk_log;
	EXPECT_TRUE(p.done.empty());
	EXPECT_EQ(p.ap->qc_active, 0x7u);
	{
		spin_irqsave_guard guard(p.ap->lock);
		// From 0x7 to 0x2, tags 0 and 2 are done. They complete in rising tag order and the result
		// is their number.
		EXPECT_EQ(ata_qc_complete_multiple(p.ap, 0x2), 2);
	}
	ASSERT_EQ(p.done.size(), 2u);
	EXPECT_EQ(p.done[0], q[0]);
	EXPECT_EQ(p.done[1], q[2]);
	EXPECT_EQ(p.ap->qc_active, 0x2u);
}

// Zero means that DMA may be used. 2050 leaves a remainder of 2 when divided by 16 and is refused
// unless the device has the MOD16 quirk; 2048 divides evenly and passes without it.
TEST(ata_atapi_dma_allowed, odd_sizes_and_port_check)
{
	qc_port p;
	struct ata_qc *qc = p.new_qc(p.dev0(), 0xA0, ATAPI_PROTO_DMA);
	qc->total_bytes = 2050;
	EXPECT_NE(ata_atapi_dma_allowed(qc), 0);
	p.dev0()->horkage |= ATA_DEVQUIRK_ATAPI_MOD16_DMA;
	EXPECT_EQ(ata_atapi_dma_allowed(qc), 0);
	qc->total_bytes = 2048;
	p.dev0()->horkage = 0;
	EXPECT_EQ(ata_atapi_dma_allowed(qc), 0);
	// Once the size has passed, the port's own check decides and its value is returned.
	p.ops.atapi_dma_check = [](struct ata_qc *) { return 1; };
	EXPECT_EQ(ata_atapi_dma_allowed(qc), 1);
}

// ---- the internal command ----

// The interrupt that finishes the internal command with the fixture's status.
static void finish_internal()
{
	struct ata_port *ap = qc_cur->ap;
	// Taking the port lock here works only because ata_internal_cmd does not hold it while it
	// waits.
	spin_irqsave_guard guard(ap->lock);
	ata_qc_complete(&ap->qc_slots[ATA_INTERNAL_TAG]);
}

TEST(ata_internal_cmd, runs_alone_and_restores_the_port)
{
	qc_port p;
	// Something already running on the port.
	struct ata_qc *busy = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	p.submit(busy);
	unsigned active = p.ap->qc_active;
	p.status = 0x50;
	p.error = 0;
	// A value no correct run produces, so the check below also fails if the hook was not called.
	unsigned seen_active = ~0u;
	qc_wait_hook = [&] {
		// The busy command is still in flight, but the port's active state is set aside during the
		// wait and shows only the internal tag. It must be put back afterwards, or the completion
		// of the busy command would not be recognised.
		seen_active = p.ap->qc_active;
		finish_internal();
	};
	struct ata_taskfile tf;
	ata_taskfile_init(p.dev0(), &tf);
	tf.command = ATA_CMD_FLUSH;
	tf.protocol = ATA_PROTO_NODATA;
	EXPECT_EQ(ata_internal_cmd(p.dev0(), &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 1000), 0u);
	EXPECT_EQ(seen_active, 1u << ATA_INTERNAL_TAG);
	// The caller's taskfile is overwritten with the result, so the command field now holds the
	// status.
	EXPECT_EQ(tf.command, 0x50);
	EXPECT_EQ(p.ap->qc_active, active);
	EXPECT_EQ(p.ap->link.active_tag, busy->tag);
	EXPECT_EQ(p.ap->active_links, 1);
	EXPECT_FALSE(p.ap->qc_taken & (1ul << ATA_INTERNAL_TAG));
	EXPECT_EQ(p.after_internal, 1);
	ASSERT_EQ(qc_wait_timeouts.size(), 1u);
	EXPECT_EQ(qc_wait_timeouts[0], (unsigned long)msecs_to_jiffies(1000));
}

TEST(ata_internal_cmd, data_is_mapped_and_unmapped)
{
	qc_port p;
	static u8 buf[512];
	qc_wait_hook = finish_internal;
	struct ata_taskfile tf;
	ata_taskfile_init(p.dev0(), &tf);
	tf.command = ATA_CMD_ID_ATA;
	tf.protocol = ATA_PROTO_DMA;
	// A plain buffer is wrapped in a single scatterlist entry, hence the one entry unmapped. The
	// timeout of 0 leaves the choice to the code.
	EXPECT_EQ(ata_internal_cmd(p.dev0(), &tf, nullptr, ATA_DMA_FROM_DEVICE, buf, sizeof(buf), 0), 0u);
	ASSERT_EQ(p.sent.size(), 1u);
	EXPECT_EQ(p.sent[0]->total_bytes, 512u);
	EXPECT_EQ(p.maps, 1);
	EXPECT_EQ(p.unmaps, 1);
	EXPECT_EQ(p.unmapped_nents, 1);
}

// The refusal comes before anything is sent or waited for, so a frozen port costs the caller no
// timeout.
TEST(ata_internal_cmd, frozen_port_refuses)
{
	qc_port p;
	p.ap->pstate |= ATA_PSTATE_FROZEN;
	struct ata_taskfile tf;
	ata_taskfile_init(p.dev0(), &tf);
	tf.command = ATA_CMD_ID_ATA;
	EXPECT_EQ(ata_internal_cmd(p.dev0(), &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0), ATA_EMASK_SYSTEM);
	EXPECT_TRUE(p.sent.empty());
	EXPECT_TRUE(qc_wait_timeouts.empty());
}

// The wait ends with nothing completed, so the port is frozen to keep a late interrupt from
// completing a command whose slot has been given back.
TEST(ata_internal_cmd, timeout_freezes_the_port)
{
	for (bool disabled : {false, true}) {
		qc_port p;
		if (disabled)
			qc_wait_hook = [&] { p.ap->flags |= ATA_PCAP_DISABLED; };
		fake_printk_clear();
		struct ata_taskfile tf;
		ata_taskfile_init(p.dev0(), &tf);
		tf.command = ATA_CMD_ID_ATA;
		tf.protocol = ATA_PROTO_NODATA;
		unsigned want = ATA_EMASK_TIMEOUT | (disabled ? ATA_EMASK_SYSTEM : 0);
		EXPECT_EQ(ata_simple_cmd(p.dev0(), ATA_CMD_ID_ATA), want);
		EXPECT_TRUE(p.ap->pstate & ATA_PSTATE_FROZEN);
		EXPECT_EQ(p.freezes, 1);
		EXPECT_FALSE(p.ap->flags & ATA_PCAP_DISABLED);
		EXPECT_FALSE(p.ap->qc_taken & (1ul << ATA_INTERNAL_TAG));
		EXPECT_NE(strstr(fake_printk_log, "ata1.00: qc timeout (cmd 0xec)"), nullptr) << fake_printk_log;
	}
}

// Without an error handler the port is not frozen; the timed-out command is completed directly and
// its slot freed.
TEST(ata_internal_cmd, timeout_without_error_handler_completes)
{
	qc_port p(false);
	EXPECT_EQ(ata_simple_cmd(p.dev0(), ATA_CMD_FLUSH), ATA_EMASK_TIMEOUT);
	EXPECT_FALSE(p.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_EQ(p.freezes, 0);
	EXPECT_FALSE(p.ap->qc_taken & 1ul); // tag 0 on such ports
}

// An abort leaves no error mask, so the status decides: 0x51 has the error bit 0x01 and 0x70 the
// fault bit 0x20, and both give DEV. 0x50 has neither and falls back to OTHER. OTHER is dropped
// once a more specific bit is present, so HSM | OTHER becomes HSM.
TEST(ata_internal_cmd, failure_masks)
{
	struct mask_case {
		const char *what;
		u8 status;
		unsigned send_err;
		unsigned want;
	} cases[] = {
		{"aborted, clean status", 0x50, 0, ATA_EMASK_OTHER},
		{"aborted, device error", 0x51, 0, ATA_EMASK_DEV},
		{"aborted, device fault", 0x70, 0, ATA_EMASK_DEV},
		{"send failed", 0x50, ATA_EMASK_HSM | ATA_EMASK_OTHER, ATA_EMASK_HSM},
	};
	for (const auto &c : cases) {
		qc_port p;
		p.status = c.status;
		p.send_err = c.send_err;
		// A refused send completes the command before the wait begins, so the wait returns at once
		// and needs no hook.
		if (!c.send_err)
			qc_wait_hook = [&] {
				spin_irqsave_guard guard(p.ap->lock);
				ata_port_abort(p.ap);
			};
		EXPECT_EQ(ata_dev_setfeature(p.dev0(), 0x03, 0x45), c.want) << c.what;
		ASSERT_EQ(p.sent.size(), 1u) << c.what;
		EXPECT_EQ(p.sent[0]->tf.feature, 0x03);
		EXPECT_EQ(p.sent[0]->tf.count, 0x45);
	}
}

// Within one EH run each timeout of a kind of internal command waits
// longer, up to the ladder's last step.
TEST(ata_internal_cmd, timeout_ladder)
{
	// Each list holds the expected waits in order; the repeated last value shows that the ladder
	// stops there instead of running off its end.
	struct ladder_case {
		u8 command;
		std::vector<unsigned> ms;
	} cases[] = {
		{ATA_CMD_ID_ATA, {5000, 10000, 30000, 30000}},
		{ATA_CMD_ID_ATAPI, {5000, 10000, 30000, 30000}},
		{ATA_CMD_SET_FEATURES, {5000, 10000, 10000}},
		{ATA_CMD_READ_NATIVE_MAX_EXT, {5000, 10000, 10000}},
		{ATA_CMD_FLUSH, {5000, 5000}},
	};
	for (const auto &c : cases) {
		qc_port p;
		for (size_t i = 0; i < c.ms.size(); i++) {
			EXPECT_EQ(ata_simple_cmd(p.dev1(), c.command), ATA_EMASK_TIMEOUT);
			// Each timeout froze the port, and a frozen port would refuse the next try without
			// waiting.
			ata_eh_thaw_port(p.ap);
		}
		ASSERT_EQ(qc_wait_timeouts.size(), c.ms.size());
		for (size_t i = 0; i < c.ms.size(); i++)
			EXPECT_EQ(qc_wait_timeouts[i], (unsigned long)msecs_to_jiffies(c.ms[i]))
				<< std::hex << (int)c.command << " try " << i;
		// The other device's ladder has not moved.
		EXPECT_EQ(ata_eh_internal_timeout(p.dev0(), c.command), 5000u);
	}

	// A fixed probe timeout replaces the ladder and does not climb it.
	qc_port p;
	// The parameter is in seconds, so 2 becomes a wait of 2000 ms.
	ata_probe_timeout = 2;
	EXPECT_EQ(ata_simple_cmd(p.dev0(), ATA_CMD_ID_ATA), ATA_EMASK_TIMEOUT);
	EXPECT_EQ(qc_wait_timeouts[0], (unsigned long)msecs_to_jiffies(2000));
	EXPECT_EQ(ata_eh_internal_timeout(p.dev0(), ATA_CMD_ID_ATA), 5000u);
	// The parameter is global and would otherwise outlive this test.
	ata_probe_timeout = 0;
}
