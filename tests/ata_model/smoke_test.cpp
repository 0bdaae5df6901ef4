/*
 * Probes a modelled disk and reads one known sector back, first with DMA, then polled without it.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "ata_model_host.h"

TEST(model_host, disk_is_probed_and_read)
{
	for (bool poll : {false, true}) {
		amh_opts o;
		o.polling = poll;
		o.dma = !poll;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
		// Bytes 512 to 1023 are block 1, which the READ(10) below requests.
		memset(h.m->dev[0].media + 512, 0x5a, 512);
		ASSERT_EQ(h.start(), 0);
		ASSERT_NE(h.sdev(0), nullptr);
		u8 buf[512];
		amh_result r = h.exec(0, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, DIR_FROM_DEVICE, buf, sizeof(buf));
		EXPECT_EQ(r.result, 0);
		EXPECT_EQ(buf[0], 0x5a);
		EXPECT_EQ(buf[511], 0x5a);
	}
}
