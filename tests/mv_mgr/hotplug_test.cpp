// Devices that go and come while the adapter runs: the reports the host
// layer gets, the port multiplier's polled events, and the requests held
// on the way.
#include "fixture.h"

namespace {

// Another disk in the same place: its serial number differs.
void new_serial(mv_model_device *d, char last)
{
	d->id[14] = (d->id[14] & 0xFF00) | (u8)last;
}

TEST(MvMgrHotplug, DiskUnpluggedReplacedAndBack)
{
	mgr_fixture f(MV_DEV_6042, 2);
	mv_model_device *d = mv_sata_model_disk(f.m, 1, 1 << 16);
	ASSERT_EQ(f.start(), 1);
	ASSERT_TRUE(f.pass_until(1, MV_CHANNEL_READY));

	// The cable goes: the interrupt service reports it and the channel is
	// torn down with its disk reported removed.
	mgr_request held(f, 1, 0, {0x00, 0, 0, 0, 0, 0});
	mv_sata_model_link_cable(f.m, 1, 0);
	mv_sata_model_edma_raise(f.m, 1, 0x08);
	f.service();
	EXPECT_EQ(f.state(1), (u32)MV_CHANNEL_NO_DEVICE);
	ASSERT_EQ(f.reports.size(), 1u);
	EXPECT_EQ(f.reports[0].channel, 1u);
	EXPECT_EQ(f.reports[0].removed, 1u);
	EXPECT_EQ(f.reports[0].added, 0u);
	EXPECT_EQ(f.a->channels[1], nullptr);
	EXPECT_FALSE(f.present(1, 0));
	EXPECT_EQ(mv_sata_execute_scsi_command(&held.req, 1), 0);
	EXPECT_EQ(held.req.completion_status, (u32)MV_REQ_NO_DEVICE);
	for (int i = 0; i < 3; i++)
		f.pass();
	EXPECT_EQ(f.state(1), (u32)MV_CHANNEL_NO_DEVICE);

	// Another disk arrives: brought up again and reported added.
	new_serial(d, 'X');
	mv_sata_model_link_cable(f.m, 1, 1);
	mv_sata_model_edma_raise(f.m, 1, 0x10);
	f.service();
	EXPECT_EQ(f.state(1), (u32)MV_CHANNEL_START);
	mgr_request waits(f, 1, 0, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(mv_sata_execute_scsi_command(&waits.req, 1), 3);
	ASSERT_TRUE(f.pass_until(1, MV_CHANNEL_READY));
	EXPECT_EQ(waits.done, 1u);
	EXPECT_EQ(waits.req.completion_status, (u32)MV_REQ_BUSY);
	ASSERT_EQ(f.reports.size(), 2u);
	EXPECT_EQ(f.reports[1].removed, 0u);
	EXPECT_EQ(f.reports[1].added, 1u);
	EXPECT_TRUE(f.present(1, 0));

	// Restarted over the same disk: nothing to report. Over a disk
	// exchanged meanwhile: removed and added at once.
	mv_channel_restart(&f.ext, 1, f.table, 0);
	ASSERT_TRUE(f.pass_until(1, MV_CHANNEL_READY));
	EXPECT_EQ(f.reports.size(), 2u);
	new_serial(d, 'Y');
	mv_channel_restart(&f.ext, 1, f.table, 1);
	ASSERT_TRUE(f.pass_until(1, MV_CHANNEL_READY));
	ASSERT_EQ(f.reports.size(), 3u);
	EXPECT_EQ(f.reports[2].removed, 1u);
	EXPECT_EQ(f.reports[2].added, 1u);
}

TEST(MvMgrHotplug, RestartFlushesWhatTheChannelHeld)
{
	mgr_fixture f(MV_DEV_6081, 9);
	mv_model_device *d = mv_sata_model_disk(f.m, 0, 1 << 16);
	ASSERT_EQ(f.start(), 1);
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	f.table->entries[0][0].ua_pending = 0;
	mv_sata_model_edma_media(f.m, 0, 0, d->media, MV_MODEL_MAX_SECTORS);
	mv_sata_model_edma_of(f.m, 0)->hold = 1;
	u8 *buf = mgr_data() + 0x1000;
	mv_prd_entry *prd = (mv_prd_entry *)mgr_data();
	prd->addr_low = cpu_to_le32(mgr_bus(buf));
	prd->byte_count = cpu_to_le16(512);
	prd->flags = cpu_to_le16(MV_PRD_END);
	mgr_request rd(f, 0, 0, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0});
	rd.req.data = buf;
	rd.req.data_length = 512;
	rd.req.prd_low = mgr_bus(prd);
	ASSERT_EQ(mv_sata_execute_scsi_command(&rd.req, 1), 1);
	f.service();
	EXPECT_EQ(rd.done, 0u);		// held in the engine

	// The host layer's abort: the channel is brought up again and the
	// command it had comes back aborted, once; nothing it held is lost.
	u32 changed = f.changed;
	mv_channel_restart(&f.ext, 0, f.table, 1);
	EXPECT_EQ(rd.done, 1u);
	EXPECT_EQ(rd.req.completion_status, (u32)MV_REQ_ABORTED);
	EXPECT_EQ(f.changed, changed);		// a lone disk restarted on request: not told
	mgr_request tur(f, 0, 0, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(mv_sata_execute_scsi_command(&tur.req, 1), 3);
	mgr_request second(f, 0, 0, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(mv_sata_execute_scsi_command(&second.req, 1), 3);
	EXPECT_EQ(mv_channel_remove_pending(&f.ext, 0, &tur.req), 1);
	EXPECT_EQ(tur.req.link, nullptr);
	EXPECT_EQ(mv_channel_remove_pending(&f.ext, 0, &tur.req), 0);
	mv_sata_model_edma_of(f.m, 0)->hold = 0;
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	EXPECT_EQ(rd.done, 1u);
	EXPECT_EQ(tur.done, 0u);		// taken off before the release
	EXPECT_EQ(second.done, 1u);
	EXPECT_EQ(second.req.completion_status, (u32)MV_REQ_BUSY);
	EXPECT_TRUE(f.reports.empty());		// the same disk came back
}

TEST(MvMgrHotplug, PortMultiplierPolledForEvents)
{
	mgr_fixture f(MV_DEV_6081, 9);
	mv_model_pm *pm = mv_sata_model_pm(f.m, 0, 0x1234, 0x5678, 1, 3);
	pm->gscr[64] = 0;		// no asynchronous notification: polled
	mv_sata_model_pm_disk(f.m, 0, 0, 1 << 16);
	mv_model_device *d1 = mv_sata_model_pm_disk(f.m, 0, 1, 1 << 16);
	ASSERT_EQ(f.start(), 1);
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	EXPECT_EQ(f.ext.ports[0].async_notify, 0u);
	EXPECT_FALSE(pm->gscr[96] & 8);

	// One GSCR[32] read every fourth pass, nothing found.
	u32 reads = pm->reads;
	for (int i = 0; i < 8; i++)
		f.pass();
	EXPECT_EQ(pm->reads - reads, 2u);
	EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_READY);
	EXPECT_TRUE(f.reports.empty());

	// The disk on port 1 is exchanged and the one on port 0 pulled; the
	// next poll sees the error bits and the channel is brought up again.
	new_serial(d1, 'Z');
	pm->port[0].present = 0;
	pm->gscr[32] = 0x3;
	for (int i = 0; i < 4 && f.state(0) == MV_CHANNEL_READY; i++)
		f.pass();
	EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_RESET);
	EXPECT_EQ(f.ext.ports[0].port_bitmap, 0x3);
	pm->gscr[32] = 0;
	f.pass();
	EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_START);
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	EXPECT_FALSE(f.present(0, 0));
	EXPECT_TRUE(f.present(0, 1));
	ASSERT_EQ(f.reports.size(), 1u);
	EXPECT_EQ(f.reports[0].removed, 0x3);
	EXPECT_EQ(f.reports[0].added, 0x2);

	// The multiplier's own notification (as the host layer forwards it)
	// brings the ports up again too; with nothing changed, no report.
	u32 changed = f.changed;
	mv_channel_pm_hotplug(&f.ext, 0, f.table);
	EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_START);
	EXPECT_EQ(f.changed, changed + 1);
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	EXPECT_EQ(f.reports.size(), 1u);
}

} // namespace

namespace {

TEST(MvMgrHotplug, PortsThatMisbehaveDuringTheirBringUp)
{
	// A disk that keeps BSY after its reset costs its port 31 s; the next
	// port is brought up after it.
	{
		mgr_fixture f(MV_DEV_6042, 2);
		mv_sata_model_pm(f.m, 0, 0x1234, 0x5678, 1, 2);
		mv_model_device *stuck = mv_sata_model_pm_disk(f.m, 0, 0, 1 << 16);
		mv_sata_model_pm_disk(f.m, 0, 1, 1 << 16);
		stuck->fault = MV_MODEL_F_BSY_STUCK;
		ASSERT_EQ(f.start(), 1);
		ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_PORT_BRINGUP, 4));
		EXPECT_EQ(f.ext.ports[0].current_port, 0);
		for (int i = 0; i < 61; i++)
			f.pass();
		EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_PORT_BRINGUP);
		EXPECT_EQ(f.ext.ports[0].current_port, 0);
		ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY, 4));
		EXPECT_FALSE(f.present(0, 0));
		EXPECT_TRUE(f.present(0, 1));
	}
	// A port that reports its device exchanged while it comes up restarts
	// the whole channel.
	mgr_fixture f(MV_DEV_6042, 2);
	mv_model_pm *pm = mv_sata_model_pm(f.m, 0, 0x1234, 0x5678, 1, 2);
	mv_sata_model_pm_disk(f.m, 0, 0, 1 << 16);
	mv_sata_model_pm_disk(f.m, 0, 1, 1 << 16);
	ASSERT_EQ(f.start(), 1);
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_PORT_BRINGUP, 4));
	while (f.state(0) == MV_CHANNEL_PORT_BRINGUP && f.ext.ports[0].current_port == 0)
		f.pass();
	ASSERT_EQ(f.state(0), (u32)MV_CHANNEL_PORT_BRINGUP);
	ASSERT_EQ(f.ext.ports[0].current_port, 1);
	pm->port[1].serror |= 1u << 26;
	u32 changed = f.changed;
	f.pass();
	EXPECT_EQ(f.state(0), (u32)MV_CHANNEL_START);
	EXPECT_EQ(f.changed, changed + 1);
	EXPECT_FALSE(f.present(0, 0));		// the restart starts from scratch
	ASSERT_TRUE(f.pass_until(0, MV_CHANNEL_READY));
	EXPECT_TRUE(f.present(0, 0));
	EXPECT_TRUE(f.present(0, 1));
}

} // namespace
