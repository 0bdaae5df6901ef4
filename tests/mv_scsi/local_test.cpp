// Commands answered without the device: bad CDBs and their sense, unit
// attentions, INQUIRY, READ CAPACITY, and requests held while a channel is
// being brought up.
#include "fixture.h"

namespace {

using sal = sal_fixture;

TEST_F(sal, BadCommandsGetTheirSense)
{
	struct bad_case {
		const char *what;
		std::vector<u8> cdb;
		u32 code;
		u8 key, asc;
	} cases[] = {
		{"READ(10) control byte 1", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x01}, 3, 5, 0x24},
		{"READ(10) relative address", {0x28, 1, 0, 0, 0, 0, 0, 0, 1, 0}, 3, 5, 0x24},
		{"READ(10) in a 6-byte CDB", {0x28, 0, 0, 0, 0, 0}, 3, 5, 0x24},
		{"TEST UNIT READY control byte", {0x00, 0, 0, 0, 0, 0x80}, 3, 5, 0x24},
		{"READ CAPACITY PMI 0 with LBA 5", {0x25, 0, 0, 0, 0, 5, 0, 0, 0, 0}, 3, 5, 0x24},
		{"INQUIRY EVPD", {0x12, 1, 0, 0, 36, 0}, 3, 5, 0x24},
		{"INQUIRY CmdDt", {0x12, 2, 0, 0, 36, 0}, 3, 5, 0x24},
		{"INQUIRY page code", {0x12, 0, 0x80, 0, 36, 0}, 3, 5, 0x24},
		{"SYNCHRONIZE CACHE IMMED", {0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 5, 0x24},
		{"MODE SENSE(10)", {0x5A, 0, 8, 0, 0, 0, 0, 0, 24, 0}, 3, 5, 0x20},
		{"READ(16)", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 3, 5, 0x20},
		{"REASSIGN BLOCKS", {0x07, 0, 0, 0, 0, 0}, 4, 4, 0x32},
		{"READ(10) past the end", {0x28, 0, 0x10, 0, 0, 0, 0, 0, 1, 0}, 3, 5, 0x21},
		{"READ(10) running over the end", {0x28, 0, 0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, 3, 5, 0x21},
		{"SEEK(10) past the end", {0x2B, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}, 3, 5, 0x21},
	};
	for (auto &c : cases) {
		prepare({}, 512);
		memcpy(cdb, c.cdb.data(), c.cdb.size());
		req.cdb_length = c.cdb.size();
		EXPECT_EQ(mv_sata_execute_scsi_command(&req, 1), 0) << c.what;
		EXPECT_EQ(done_calls, 1u) << c.what;
		EXPECT_EQ(req.completion_status, c.code) << c.what;
		expect_sense(c.key, c.asc, 0, c.what);
		EXPECT_EQ(req.data_transferred, 0u) << c.what;
	}
	EXPECT_TRUE(sal_queued.empty());
}

TEST_F(sal, SenseIsCutToTheBuffer)
{
	prepare({0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	req.sense_buffer_length = 8;
	mv_sata_execute_scsi_command(&req, 1);
	EXPECT_EQ(req.sense_length, 8u);
	EXPECT_EQ(sense[8], 0);		// nothing past the buffer
	prepare({0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	req.sense_buffer_length = 0;
	mv_sata_execute_scsi_command(&req, 1);
	EXPECT_EQ(req.sense_length, 0u);
	EXPECT_EQ(req.completion_status, 3u);
}

TEST_F(sal, MissingTargetsLunsAndChannels)
{
	EXPECT_EQ(run({0x00, 0, 0, 0, 0, 0}, 0, 3), 0);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_DEVICE);
	run({0x00, 0, 0, 0, 0, 0}, 0, 15);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_DEVICE);
	run({0x00, 0, 0, 0, 0, 0}, 0, 0, 1);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_DEVICE);
	adapter.channel_count = 4;
	prepare({0x00, 0, 0, 0, 0, 0});
	req.channel = 5;
	mv_sata_execute_scsi_command(&req, 1);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_CHANNEL);
	prepare({0x00, 0, 0, 0, 0, 0});
	req.channel = 200;		// beyond every table: answered, nothing indexed
	EXPECT_EQ(mv_sata_execute_scsi_command(&req, 0), 0);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_CHANNEL);
	EXPECT_EQ(done_calls, 1u);

	// INQUIRY to LUN 1 answers "no device here" in its data.
	memset(data, 0x55, 64);
	run({0x12, 0, 0, 0, 36, 0}, 36, 0, 1);
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(req.data_transferred, 5u);
	const u8 no_lun[6] = {0x7F, 0, 0, 0, 0, 0x55};
	EXPECT_EQ(memcmp(data, no_lun, 6), 0);
}

TEST_F(sal, UnitAttentionIsReportedOncePerBit)
{
	table->ua_mask = 3;
	mv_target_set_unit_attention(table, 0, 0);
	// INQUIRY passes a pending unit attention...
	run({0x12, 0, 0, 0, 36, 0}, 36);
	EXPECT_EQ(req.completion_status, 1u);
	// ... unless its CDB is bad, which reports the attention instead.
	run({0x12, 1, 0, 0, 36, 0}, 36);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_UA_RESET);
	expect_sense(6, 0x29, 0x02, "reset");
	run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_UA_MODE_CHANGED);
	expect_sense(6, 0x2A, 0x01, "mode changed");
	run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(req.scsi_status, MV_SCSI_GOOD);
	EXPECT_EQ(target().ua_pending, 0u);

	// The host layer's mask: a reset attention only, given once to
	// REQUEST SENSE as data, then no sense.
	table->ua_mask = 1;
	mv_target_set_unit_attention(table, 0, 0);
	for (int round = 0; round < 2; round++) {
		memset(data, 0xEE, 32);
		run({0x03, 0, 0, 0, 32, 0}, 32);
		EXPECT_EQ(req.completion_status, 1u);
		EXPECT_EQ(req.scsi_status, MV_SCSI_GOOD);
		EXPECT_EQ(req.data_transferred, 18u);
		EXPECT_EQ(data[0], 0x70);
		EXPECT_EQ(data[7], 0x0A);
		EXPECT_EQ(data[2], round ? 0 : 6) << round;
		EXPECT_EQ(data[12], round ? 0 : 0x29) << round;
		EXPECT_EQ(data[13], round ? 0 : 0x02) << round;
		EXPECT_EQ(data[20], 0);		// the buffer is cleared
	}
	// An empty mask raises nothing to report.
	table->ua_mask = 0;
	mv_target_set_unit_attention(table, 0, 0);
	run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(req.completion_status, 1u);
}

TEST_F(sal, InquiryNamesFromTheModel)
{
	struct name_case {
		const char *model;
		const char *vendor;
		const char *product;
	} cases[] = {
		{"ST3500630AS", "Seagate ", "ST3500630AS     "},
		{"Maxtor 6B200M0", "Maxtor  ", "6B200M0         "},
		{"WDC WD800JD-00LSA0 ABCDE", "WDC     ", "WD800JD-00LSA0 A"},
		{"HDS722516VLSA80", "Hitachi ", "HDS722516VLSA80 "},
		{"IC35L060AVV207-0", "Hitachi ", "IC35L060AVV207-0"},
		{"DK23EA-40", "Hitachi ", "DK23EA-40       "},
		{"HTS541010G9SA00", "Hitachi ", "HTS541010G9SA00 "},
		{"SAMSUNG  HD080HJ", "SAMSUNG ", "HD080HJ         "},
		{"ABCDEFGHIJ KLM", "ATA     ", "ABCDEFGHIJ KLM  "},
		{" LEADING", "        ", "LEADING         "},
	};
	for (auto &c : cases) {
		char model[24];
		memset(model, ' ', sizeof(model));
		memcpy(model, c.model, strlen(c.model));
		memcpy(target().identify.model, model, 24);
		memset(data, 0, 64);
		run({0x12, 0, 0, 0, 96, 0}, 96);
		EXPECT_EQ(req.completion_status, 1u) << c.model;
		EXPECT_EQ(req.data_transferred, 42u) << c.model;
		EXPECT_EQ(std::string((char *)data + 8, 8), c.vendor) << c.model;
		EXPECT_EQ(std::string((char *)data + 16, 16), c.product) << c.model;
	}
	const u8 head[8] = {0x00, 0x00, 0x03, 0x02, 0x26, 0x00, 0x00, 0x02};
	EXPECT_EQ(memcmp(data, head, 8), 0);
	EXPECT_EQ(std::string((char *)data + 32, 10), "3.AADUZOVU");
	// A short allocation gets the head of the data only.
	memset(data, 0xEE, 64);
	run({0x12, 0, 0, 0, 5, 0}, 5);
	EXPECT_EQ(req.data_transferred, 5u);
	EXPECT_EQ(data[5], 0xEE);
}

TEST_F(sal, ReadCapacityAndSeek)
{
	for (u8 pmi : {0, 1}) {
		u8 lba3 = pmi ? 7 : 0;	// with PMI the LBA field may be anything
		run({0x25, 0, 0, 0, 0, lba3, 0, 0, pmi, 0}, 8);
		EXPECT_EQ(req.completion_status, 1u);
		const u8 want[8] = {0x0F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
		EXPECT_EQ(memcmp(data, want, 8), 0) << (int)pmi;
		EXPECT_EQ(req.data_transferred, 8u);
	}
	run({0x2B, 0, 0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
	EXPECT_EQ(req.completion_status, 1u);
	run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_TRUE(sal_queued.empty());
}

TEST_F(sal, HeldWhileTheChannelComesUp)
{
	ext.channel_state[0] = MV_CHANNEL_SIGNATURE;
	EXPECT_EQ(run({0x00, 0, 0, 0, 0, 0}), 3);
	EXPECT_EQ(done_calls, 0u);
	EXPECT_EQ(ext.ports[0].pending, &req);
	mv_scsi_request second = req;
	second.link = nullptr;
	EXPECT_EQ(mv_sata_execute_scsi_command(&second, 1), 3);
	EXPECT_EQ(req.link, &second);		// appended in arrival order
	EXPECT_EQ(done_calls, 0u);

	// Without leave to hold it, BUSY at once.
	prepare({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(mv_sata_execute_scsi_command(&req, 0), 0);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_BUSY);
	EXPECT_EQ(req.scsi_status, MV_SCSI_BUSY);

	// A channel without a device runs commands (answered here); so does
	// a ready one; the adapter's first pass not yet run holds them.
	ext.channel_state[1] = MV_CHANNEL_NO_DEVICE;
	prepare({0x00, 0, 0, 0, 0, 0});
	req.channel = 1;
	EXPECT_EQ(mv_sata_execute_scsi_command(&req, 1), 0);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_DEVICE);
	ext.adapter_state = MV_ADAPTER_STARTING;
	prepare({0x00, 0, 0, 0, 0, 0});
	req.channel = 1;
	EXPECT_EQ(mv_sata_execute_scsi_command(&req, 1), 3);
}

} // namespace
