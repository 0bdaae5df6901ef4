// Channels brought up by the manager's passes: a disk, a port multiplier
// with disks behind it, the EDMA mode each gets, and what fails.
#include "fixture.h"

namespace {

TEST(MvMgr, DiskComesUpAndTakesCommands)
{
	struct chip_case {
		u16 device;
		u8 revision;
		u32 mode;		// the model disk has NCQ and no TCQ
	} cases[] = {
		{MV_DEV_5081, 3, MV_EDMA_MODE_NON_QUEUED},	// row 2
		{MV_DEV_6081, 9, MV_EDMA_MODE_NCQ},		// row 3
		{MV_DEV_6042, 2, MV_EDMA_MODE_NCQ},		// row 12
	};
	for (auto &c : cases) {
		mgr_fixture f(c.device, c.revision);
		mv_model_device *d = mv_sata_model_disk(f.m, 1, 1 << 20);
		ASSERT_EQ(f.start(), 1) << std::hex << c.device;
		EXPECT_EQ(f.ext.adapter_state, (u32)MV_ADAPTER_RUNNING);
		EXPECT_EQ(f.a->irq_masked, 0u);
		EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_NO_DEVICE);
		EXPECT_EQ(f.state(1), (u32)MV_CHANNEL_SIGNATURE) << std::hex << c.device;
		ASSERT_TRUE(f.pass_until(1, MV_CHANNEL_READY, 10)) << std::hex << c.device;
		EXPECT_TRUE(f.present(1, 0));
		EXPECT_FALSE(f.present(1, 1));
		EXPECT_EQ(f.table->entries[1][0].ua_pending, 1u);
		EXPECT_EQ(f.table->entries[1][0].identify.capacity, 1u << 20);
		ASSERT_EQ(f.modes.size(), 1u);
		EXPECT_EQ(f.modes[0].mode, c.mode) << std::hex << c.device;
		EXPECT_EQ(f.modes[0].switching, 0u);
		EXPECT_EQ(f.a->channels[1]->edma_enabled, 1u);
		EXPECT_EQ(f.a->channels[1]->device_type, (u32)MV_DEVICE_ATA);
		EXPECT_EQ(d->xfer_mode, 0x46);		// UDMA 6 set up
		EXPECT_TRUE(f.reports.empty());		// the first scan is the host layer's
		for (u32 ch = 0; ch < f.a->channel_count; ch++)
			if (ch != 1)
				EXPECT_EQ(f.state(ch), (u32)MV_CHANNEL_NO_DEVICE) << ch;

		// The reset attention first, then a read over the EDMA engine.
		memcpy(d->media + 512 * 7, "sector seven", 12);
		mv_sata_model_edma_media(f.m, 1, 0, d->media, MV_MODEL_MAX_SECTORS);
		mgr_request tur(f, 1, 0, {0x00, 0, 0, 0, 0, 0});
		EXPECT_EQ(mv_sata_execute_scsi_command(&tur.req, 1), 0);
		EXPECT_EQ(tur.req.completion_status, (u32)MV_REQ_UA_RESET);
		u8 *buf = mgr_data() + 0x1000;
		mv_prd_entry *prd = (mv_prd_entry *)mgr_data();
		prd->addr_low = cpu_to_le32(mgr_bus(buf));
		prd->byte_count = cpu_to_le16(1024);
		prd->flags = cpu_to_le16(MV_PRD_END);
		mgr_request rd(f, 1, 0, {0x28, 0, 0, 0, 0, 7, 0, 0, 2, 0});
		rd.req.data = buf;
		rd.req.data_length = 1024;
		rd.req.prd_low = mgr_bus(prd);
		EXPECT_EQ(mv_sata_execute_scsi_command(&rd.req, 1), 1);
		f.service();
		EXPECT_EQ(rd.done, 1u) << std::hex << c.device;
		EXPECT_EQ(rd.req.completion_status, 1u);
		EXPECT_EQ(memcmp(buf, "sector seven", 12), 0) << std::hex << c.device;
		EXPECT_EQ(f.table->entries[1][0].command_count, 1u);

		// Ready passes leave a single disk alone.
		u32 cmds = d->commands;
		for (int i = 0; i < 8; i++)
			f.pass();
		EXPECT_EQ(f.state(1), (u32)MV_CHANNEL_READY);
		EXPECT_EQ(d->commands, cmds);
	}
}

} // namespace
