/*
 * Prints the start-up log, then the result, sense and log of a one-sector read at LBA 1 failed
 * with error 0x84; only the setup is asserted.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "ata_model_host.h"

TEST(explore, icrc)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
	ASSERT_EQ(h.start(), 0);
	printf("%s\n----\n", amh_log().c_str());
	amh_log_clear();
	h.m->dev[0].fault = ATA_SFF_MODEL_F_FAIL_CMD;
	h.m->dev[0].fail_cmd = 0xc8;
	h.m->dev[0].fail_error = 0x84;
	u8 buf[512];
	amh_result r = h.exec(0, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, DIR_FROM_DEVICE, buf, sizeof(buf));
	printf("result %x key %x asc %x\n%s\n", r.result, r.key(), r.asc(), amh_log().c_str());
}
