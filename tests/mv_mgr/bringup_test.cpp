// Channels brought up by the manager's passes: a disk, a port multiplier
// with disks behind it, the EDMA mode each gets, and what fails.
#include "fixture.h"

namespace {

// One disk on channel 1 of three chips, from the first pass to a finished read. Command order
// matters: the first command takes the reset attention, so the read after it can go to the engine.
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
		// TEST UNIT READY is answered at once, so the call returns 0 and no service() is needed.
		// It also uses up the pending attention, which the read below would otherwise meet.
		mgr_request tur(f, 1, 0, {0x00, 0, 0, 0, 0, 0});
		EXPECT_EQ(mv_sata_execute_scsi_command(&tur.req, 1), 0);
		EXPECT_EQ(tur.req.completion_status, (u32)MV_REQ_UA_RESET);
		// INQUIRY names the disk from the IDENTIFY data the bring-up read.
		u8 inq[64] = {};
		mgr_request iq(f, 1, 0, {0x12, 0, 0, 0, 64, 0});
		iq.req.data = inq;
		iq.req.data_length = sizeof(inq);
		EXPECT_EQ(mv_sata_execute_scsi_command(&iq.req, 1), 0);
		// Standard INQUIRY data has the vendor in 8 bytes from byte 8, the product in the next 16
		// and the revision in 4. The 34 characters compared run 6 bytes further, into the
		// vendor-specific part.
		EXPECT_EQ(std::string((char *)inq + 8, 34), "MVMODEL SATA DISK       1.00DUZOVU");
		u8 *buf = mgr_data() + 0x1000;
		// The descriptor sits at the start of the data area and the buffer 0x1000 above it, so the
		// two cannot overlap: bus addresses 0x40000000 and 0x40001000.
		mv_prd_entry *prd = (mv_prd_entry *)mgr_data();
		prd->addr_low = cpu_to_le32(mgr_bus(buf));
		prd->byte_count = cpu_to_le16(1024);
		prd->flags = cpu_to_le16(MV_PRD_END);
		// READ(10) with block 7 in bytes 2 to 5 and a count of 2 in bytes 7 and 8. Two blocks of
		// 512 bytes give the 1024 set in the descriptor and in data_length, and the three must
		// agree.
		mgr_request rd(f, 1, 0, {0x28, 0, 0, 0, 0, 7, 0, 0, 2, 0});
		rd.req.data = buf;
		rd.req.data_length = 1024;
		rd.req.prd_low = mgr_bus(prd);
		// A return of 1 means the command is still running: done is counted once service() has
		// handled the completion.
		EXPECT_EQ(mv_sata_execute_scsi_command(&rd.req, 1), 1);
		f.service();
		EXPECT_EQ(rd.done, 1u) << std::hex << c.device;
		EXPECT_EQ(rd.req.completion_status, 1u);
		EXPECT_EQ(memcmp(buf, "sector seven", 12), 0) << std::hex << c.device;
		// Only the read counts here; the two commands answered at once leave command_count alone.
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

// Three disks behind a five-port multiplier on channel 0, with gaps at ports 1 and 3, so a scan
// that stopped at the first empty port would fail. The cases differ in chip and multiplier, and
// with them in the arguments expected at the mode set-up.
TEST(MvMgr, PortMultiplierPortsAndTheirMode)
{
	struct pm_case {
		const char *what;
		u16 device;
		u8 revision;
		u16 pm_vendor, pm_device;
		u8 pm_revision;
		// The expected mode set-up. In these cases switching 3 goes with queue_128 set and fbs on,
		// switching 1 with both clear.
		u32 mode, switching, queue_128;
	} cases[] = {
		{"generation 2, FIS-based switching (row 16)", MV_DEV_6042, 2, 0x1234, 0x5678, 1, MV_EDMA_MODE_NCQ, 3, 1},
		{"generation 2, the chip's own multiplier (row 15)", MV_DEV_6042, 2, 0x11ab, 0x1116, 0, MV_EDMA_MODE_NCQ, 1,
			0},
		{"generation 2, its later revision (row 16)", MV_DEV_7042, 2, 0x11ab, 0x1116, 1, MV_EDMA_MODE_NCQ, 3, 1},
		{"generation 1, three disks (row 11)", MV_DEV_6081, 9, 0x1234, 0x5678, 1, MV_EDMA_MODE_NON_QUEUED, 1, 0},
	};
	for (auto &c : cases) {
		mgr_fixture f(c.device, c.revision);
		mv_model_pm *pm = mv_sata_model_pm(f.m, 0, c.pm_vendor, c.pm_device, c.pm_revision, 5);
		mv_model_device *disks[3];
		const u32 ports[3] = {0, 2, 4};
		for (u32 i = 0; i < 3; i++)
			disks[i] = mv_sata_model_pm_disk(f.m, 0, ports[i], 1 << 16);
		ASSERT_EQ(f.start(), 1) << c.what;
		ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY)) << c.what;
		for (u32 p = 0; p < MV_PM_DEVICE_PORTS; p++)
			EXPECT_EQ(f.present(0, p), p == 0 || p == 2 || p == 4) << c.what << " port " << p;
		for (auto *d : disks)
			EXPECT_EQ(d->xfer_mode, 0x46) << c.what;
		EXPECT_EQ(f.a->channels[0]->device_type, (u32)MV_DEVICE_PM);
		EXPECT_EQ(f.ext.ports[0].port_count, 5);
		EXPECT_EQ(f.ext.ports[0].async_notify, 1u) << c.what;
		EXPECT_TRUE(pm->gscr[96] & 8) << c.what;	// notification turned on
		EXPECT_EQ(pm->gscr[33], 0x04010000u) << c.what;
		ASSERT_EQ(f.modes.size(), 1u) << c.what;
		EXPECT_EQ(f.modes[0].mode, c.mode) << c.what;
		EXPECT_EQ(f.modes[0].switching, c.switching) << c.what;
		EXPECT_EQ(f.modes[0].queue_128, c.queue_128) << c.what;
		EXPECT_EQ(f.a->channels[0]->fbs, c.switching == 3 ? 1u : 0u) << c.what;
		EXPECT_EQ(f.a->channels[0]->edma_enabled, 1u);
		for (u32 p = 0; p < MV_PM_DEVICE_PORTS; p++)
			EXPECT_EQ(f.table->entries[0][p].ua_pending, f.present(0, p) ? 1u : 0u) << p;

		// A read reaches the disk behind port 4.
		memcpy(disks[2]->media + 512 * 3, "behind port 4", 13);
		mv_sata_model_edma_media(f.m, 0, 4, disks[2]->media, MV_MODEL_MAX_SECTORS);
		// Cleared by hand, where the disk test spends a command on it, so that the read can be the
		// first command here.
		f.table->entries[0][4].ua_pending = 0;
		u8 *buf = mgr_data() + 0x1000;
		mv_prd_entry *prd = (mv_prd_entry *)mgr_data();
		prd->addr_low = cpu_to_le32(mgr_bus(buf));
		prd->byte_count = cpu_to_le16(512);
		prd->flags = cpu_to_le16(MV_PRD_END);
		mgr_request rd(f, 0, 4, {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0});
		rd.req.data = buf;
		rd.req.data_length = 512;
		rd.req.prd_low = mgr_bus(prd);
		EXPECT_EQ(mv_sata_execute_scsi_command(&rd.req, 1), 1) << c.what;
		f.service();
		EXPECT_EQ(rd.req.completion_status, 1u) << c.what;
		EXPECT_EQ(memcmp(buf, "behind port 4", 13), 0) << c.what;
		EXPECT_EQ(mv_sata_model_edma_of(f.m, 0)->log[0].port, 4u) << c.what;
	}
}

// Bring-ups that end without a device. The first block has its own scope because the callbacks
// reach the fixture through one global pointer: its fixture is gone before the next one is built.
TEST(MvMgr, DevicesThatDoNotComeUp)
{
	// A disk that keeps BSY: the signature wait gives up after 31 s of
	// passes, and the requests held meanwhile come back BUSY.
	{
		mgr_fixture f(MV_DEV_6081, 9);
		mv_model_device *d = mv_sata_model_disk(f.m, 2, 1 << 16);
		d->fault = MV_MODEL_F_BSY_STUCK;
		ASSERT_EQ(f.start(), 1);
		EXPECT_EQ(f.state(2), (u32)MV_CHANNEL_SIGNATURE);
		// Return 3 means the channel keeps the request while its bring-up is still undecided.
		mgr_request held(f, 2, 0, {0x00, 0, 0, 0, 0, 0});
		EXPECT_EQ(mv_sata_execute_scsi_command(&held.req, 1), 3);
		mv_channel_pm_hotplug(&f.ext, 2, f.table);	// not for a channel in state 2
		EXPECT_EQ(f.state(2), (u32)MV_CHANNEL_SIGNATURE);
		// Each pass stands for 500 ms, so 31 s is 62 passes: after 61 the channel still waits and
		// the request is still held, and the next pass gives up.
		for (int i = 0; i < 61; i++)
			f.pass();
		EXPECT_EQ(f.state(2), (u32)MV_CHANNEL_SIGNATURE);
		EXPECT_EQ(held.done, 0u);
		f.pass();
		EXPECT_EQ(f.state(2), (u32)MV_CHANNEL_NO_DEVICE);
		EXPECT_EQ(held.done, 1u);
		EXPECT_EQ(held.req.completion_status, (u32)MV_REQ_BUSY);
		EXPECT_EQ(held.req.scsi_status, MV_SCSI_BUSY);
		EXPECT_EQ(f.a->channels[2], nullptr);
		EXPECT_EQ(f.frees, 1u);
		EXPECT_EQ(f.changed, 1u);
		EXPECT_TRUE(f.reports.empty());		// it was never known
		// Without a device the channel runs commands at once.
		mgr_request now(f, 2, 0, {0x00, 0, 0, 0, 0, 0});
		EXPECT_EQ(mv_sata_execute_scsi_command(&now.req, 1), 0);
		EXPECT_EQ(now.req.completion_status, (u32)MV_REQ_NO_DEVICE);
	}
	// The first two cases break a step of the bring-up. The ATAPI drive has no fault set, yet its
	// channel must also end without a device.
	struct fail_case {
		const char *what;
		u32 fault;
		u8 fail_cmd;
		bool atapi;
	} cases[] = {
		{"IDENTIFY with a bad checksum", MV_MODEL_F_BAD_CSUM, 0, false},
		{"transfer mode refused", MV_MODEL_F_FAIL_CMD, 0xEF, false},
		{"an ATAPI drive", 0, 0, true},
	};
	for (auto &c : cases) {
		mgr_fixture f(MV_DEV_6042, 2);
		mv_model_device *d = c.atapi ? mv_sata_model_atapi(f.m, 0) : mv_sata_model_disk(f.m, 0, 1 << 16);
		d->fault = c.fault;
		d->fail_cmd = c.fail_cmd;
		d->fail_error = 0x04;
		ASSERT_EQ(f.start(), 1) << c.what;
		// Four passes are about 2 s, far less than the 31 s signature wait, so these channels must
		// fail on what the device answers and not on that timeout.
		for (int i = 0; i < 4; i++)
			f.pass();
		EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_NO_DEVICE) << c.what;
		EXPECT_FALSE(f.present(0, 0)) << c.what;
		EXPECT_EQ(f.a->channels[0], nullptr) << c.what;
		EXPECT_TRUE(f.modes.empty()) << c.what;
	}
	// No record for the channel: it stays without a device, and a later
	// connect brings it up.
	mgr_fixture f(MV_DEV_6042, 2);
	mv_sata_model_disk(f.m, 3, 1 << 16);
	f.fail_alloc = 1u << 3;
	ASSERT_EQ(f.start(), 1);
	EXPECT_EQ(f.state(3), (u32)MV_CHANNEL_NO_DEVICE);
	EXPECT_EQ(f.a->channels[3], nullptr);
	// Requests held for a start whose allocation fails come back BUSY.
	mv_channel_restart(&f.ext, 3, f.table, 0);
	// The restart alone puts the channel in a state that holds requests; the allocation comes with
	// the next pass. The failure in start() cleared the fail_alloc bit, so it is set again before
	// that pass.
	mgr_request held(f, 3, 0, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(mv_sata_execute_scsi_command(&held.req, 1), 3);
	f.fail_alloc = 1u << 3;
	f.pass();
	EXPECT_EQ(f.state(3), (u32)MV_CHANNEL_NO_DEVICE);
	EXPECT_EQ(held.done, 1u);
	EXPECT_EQ(held.req.completion_status, (u32)MV_REQ_BUSY);
	mv_channel_restart(&f.ext, 3, f.table, 0);
	EXPECT_TRUE(f.pass_until(3, MV_CHANNEL_READY, 6));
}
