// The whole driver: the host layer over the real core, over the adapter
// model's links, disks and EDMA engine. A disk comes up behind the probe's
// scan, takes READ and WRITE through the mid-layer, shows in the control
// file, and goes and comes back with its cable.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "host_env.h"
#include "fake_workqueue.h"
#include "mv_sata_model_link.h"
#include "mv_sata_model_edma.h"
#include <orvane/errno.h>

namespace {

std::vector<u8> rw10(u8 op, u32 lba, u16 count)
{
	return {op, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(count >> 8), (u8)count, 0};
}

struct driver_rig : mv_rig {
	mv_model_device *disk = nullptr;
	driver_rig(u16 dev, u8 rev, u32 channel) : mv_rig(dev, rev, true)
	{
		disk = mv_sata_model_disk(m, channel, 1 << 16);
		mv_sata_model_edma_media(m, channel, 0, disk->media, MV_MODEL_MAX_SECTORS);
	}
};

TEST(mv_driver, disk_found_by_the_scan_reads_and_writes)
{
	struct chip {
		u16 dev;
		u8 rev;
		u32 channel;
	};
	for (const chip &k : {chip{MV_DEV_6042, 2, 1}, chip{MV_DEV_6081, 9, 5}, chip{MV_DEV_5080, 1, 2}}) {
		driver_rig r(k.dev, k.rev, k.channel);
		ASSERT_EQ(r.probe(), 0) << std::hex << k.dev;
		EXPECT_EQ(r.a->ext.channel_state[k.channel], (u32)MV_CHANNEL_READY) << std::hex << k.dev;
		struct scsi_device *d = r.sdev(k.channel);
		ASSERT_NE(d, nullptr) << std::hex << k.dev << ": the scan found no disk";
		for (u32 c = 0; c < r.a->channel_count; c++)
			if (c != k.channel)
				EXPECT_EQ(r.sdev(c), nullptr) << c;

		const u32 n = 24 * 512;
		auto *out = (u8 *)aligned_alloc(4096, 16384), *in = (u8 *)aligned_alloc(4096, 16384);
		for (u32 i = 0; i < n; i++)
			out[i] = (u8)(i * 31 + k.dev);
		memset(in, 0, n);
		u8 sense[SCSI_SENSE_BUFFERSIZE] = {};
		EXPECT_EQ(r.exec(d, rw10(0x2A, 40, 24), DIR_TO_DEVICE, out, n, sense, 3), 0)
			<< std::hex << k.dev << " sense " << (int)sense[2] << "/" << (int)sense[12];
		EXPECT_EQ(memcmp(r.disk->media + 40 * 512, out, n), 0) << std::hex << k.dev << ": the disk holds the data";
		EXPECT_EQ(r.exec(d, rw10(0x28, 40, 24), DIR_FROM_DEVICE, in, n, sense, 3), 0) << std::hex << k.dev;
		EXPECT_EQ(memcmp(in, out, n), 0) << std::hex << k.dev;
		EXPECT_GT(r.a->interrupt_count, 0u) << "completions came from the interrupt";
		EXPECT_EQ(r.host(k.channel)->prd_free_count, r.host(k.channel)->prd_block_count);

		// The control file shows the disk, its commands and sectors.
		std::string report = r.proc_read(k.channel);
		const mv_target_info &t = r.a->targets->entries[k.channel][0];
		EXPECT_GE(t.sector_count, 48u);
		std::string row = std::to_string(r.a->core.adapter_id) + "\t" + std::to_string(k.channel) + "\t0\t0\t" +
				  std::to_string(t.command_count) + "\t" + std::to_string(t.sector_count) + "\t";
		EXPECT_NE(report.find(row), std::string::npos) << report;
		free(out);
		free(in);
	}
}

TEST(mv_driver, cable_pulled_and_plugged_back)
{
	driver_rig r(MV_DEV_6042, 2, 0);
	ASSERT_EQ(r.probe(), 0);
	ASSERT_NE(r.sdev(0), nullptr);

	// Unplugged: the interrupt reports the disconnect, the channel stops
	// and the hot-plug work takes the device away.
	mv_sata_model_link_cable(r.m, 0, 0);
	mv_sata_model_edma_raise(r.m, 0, MV_EDMA_ERR_DEV_DISCON);
	EXPECT_EQ(r.interrupt(), 1);
	EXPECT_EQ(r.a->ext.channel_state[0], (u32)MV_CHANNEL_NO_DEVICE);
	fake_workqueue_run();
	EXPECT_EQ(r.sdev(0), nullptr);

	// Plugged back: bring-up again, the host blocked meanwhile, and the
	// device added once the channel is ready.
	mv_sata_model_link_cable(r.m, 0, 1);
	mv_sata_model_edma_raise(r.m, 0, MV_EDMA_ERR_DEV_CON);
	EXPECT_EQ(r.interrupt(), 1);
	EXPECT_EQ(r.host(0)->blocked, 1u);
	for (int i = 0; i < 80 && r.host(0)->blocked; i++) {
		mv_sata_model_advance(500000);
		r.timer();
		for (int j = 0; j < 16 && mv_sata_model_irq(r.m); j++)
			r.interrupt();
	}
	EXPECT_EQ(r.host(0)->blocked, 0u);
	fake_workqueue_run();
	ASSERT_NE(r.sdev(0), nullptr) << "the disk is back";
	u8 buf[512];
	EXPECT_EQ(r.exec(r.sdev(0), rw10(0x28, 0, 1), DIR_FROM_DEVICE, buf, 512, nullptr, 3), 0);
}

} // namespace
