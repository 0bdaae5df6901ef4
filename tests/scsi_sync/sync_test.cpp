// Synchronous commands over a real request queue: command bytes and flags,
// residual zeroing, TEST UNIT READY retries and medium changes, MODE SENSE
// and MODE SELECT forms and header parsing, vital-product-data pages.
#include "sync_env.h"
#include <cstring>
#include <orvane/slab.h>

namespace {

// The tests load e.script with replies in the order the commands will ask for them; once it is
// empty e.fallback answers, and e.sent keeps what was issued. gtest builds a new fixture for each
// test, so these start afresh.
struct Sync : ::testing::Test {
	sync_env e;
	void SetUp() override { e.setup(); }
	void TearDown() override { e.teardown(); }
};

TEST_F(Sync, execute_sends_at_head_with_quiet_and_preempt_and_group_length)
{
	// The length is chosen by the opcode's top three bits: 0x88 >> 5 is 4 and gives 16 bytes, 0xa0
	// >> 5 is 5 and gives 12, 0xe0 >> 5 is 7 and gives 10.
	struct {
		u8 op;
		unsigned len;
	} cases[] = {{0x00, 6}, {0x28, 10}, {0x5a, 10}, {0xa0, 12}, {0x88, 16}, {0xe0, 10}};
	for (auto c : cases) {
		u8 cdb[16] = {c.op};
		EXPECT_EQ(scsi_execute(e.dev, cdb, DIR_NONE, nullptr, 0, nullptr, 100, 2, 0, nullptr), 0);
		ASSERT_FALSE(e.sent.empty());
		EXPECT_EQ(e.sent.back().cdb.size(), c.len) << "opcode " << (int)c.op;
		EXPECT_TRUE(e.sent.back().flags & REQ_QUIET);
		EXPECT_TRUE(e.sent.back().flags & REQ_PREEMPT);
	}
}

TEST_F(Sync, residual_zeroes_the_tail_only_when_believable)
{
	std::vector<u8> buf(512, 0xee);
	sync_reply r;
	r.data.assign(512, 0x11);
	r.resid = 200;
	e.script.push_back(r);
	u8 cdb[6] = {0x08};
	int resid = -1;
	EXPECT_EQ(scsi_execute(e.dev, cdb, DIR_FROM_DEVICE, buf.data(), 512, nullptr, 100, 0, 0, &resid), 0);
	EXPECT_EQ(resid, 200);
	// 512 - 200 = 312: bytes 0 to 311 hold the reply, 312 to 511 are zeroed.
	for (unsigned i = 0; i < 512; i++)
		ASSERT_EQ(buf[i], i < 312 ? 0x11 : 0) << i;

	r.resid = 600; // more than was asked: not believed, nothing zeroed
	e.script.push_back(r);
	EXPECT_EQ(scsi_execute(e.dev, cdb, DIR_FROM_DEVICE, buf.data(), 512, nullptr, 100, 0, 0, &resid), 0);
	// The first command left this byte 0, so 0x11 proves that the second reply was copied and its
	// tail kept.
	EXPECT_EQ(buf[511], 0x11);
}

TEST_F(Sync, execute_req_normalises_sense)
{
	e.script.push_back(check(MEDIUM_ERROR, 0x11, 0x04));
	struct scsi_sense_info si;
	u8 cdb[6] = {0x08};
	int res = scsi_execute_req(e.dev, cdb, DIR_NONE, nullptr, 0, &si, 100, 0, nullptr);
	EXPECT_EQ(driver_byte(res), DRV_SENSE);
	EXPECT_TRUE(scsi_sense_valid(&si));
	EXPECT_EQ(si.sense_key, MEDIUM_ERROR);
	EXPECT_EQ(si.asc, 0x11);
	EXPECT_EQ(si.ascq, 0x04);
}

TEST_F(Sync, test_unit_ready_retries_unit_attention)
{
	// Four unit attentions, then good: five commands with 5 retries.
	for (int i = 0; i < 4; i++)
		e.script.push_back(check(UNIT_ATTENTION, 0x28));
	e.script.push_back(sync_reply{});
	EXPECT_EQ(scsi_test_unit_ready(e.dev, 100, 5, nullptr), 0);
	EXPECT_EQ(e.sent.size(), 5u);
	EXPECT_EQ(e.sent[0].cdb, std::vector<u8>(6, 0));
	EXPECT_FALSE(e.dev->media_changed) << "not removable";

	// Unit attention forever: the retries run out, the last answer stands.
	e.sent.clear();
	e.fallback = check(UNIT_ATTENTION, 0x28);
	int res = scsi_test_unit_ready(e.dev, 100, 3, nullptr);
	// The count is the total number of tries, not extra ones: 3 gives three commands.
	EXPECT_EQ(e.sent.size(), 3u);
	EXPECT_EQ(driver_byte(res), DRV_SENSE);
}

TEST_F(Sync, test_unit_ready_on_removable_reports_medium_change)
{
	e.dev->removable = 1;
	// On a removable device a unit attention or "no medium" answer becomes success with
	// media_changed set; a medium error keeps its full result, with the driver byte from bit 24
	// up.
	struct {
		sync_reply reply;
		bool changed;
		int result;
	} cases[] = {
		{check(UNIT_ATTENTION, 0x28), true, 0},
		{check(NOT_READY, 0x3a), true, 0},
		{check(MEDIUM_ERROR, 0x11), false, (DRV_SENSE << 24) | SAM_STAT_CHECK_CONDITION},
	};
	for (auto &c : cases) {
		// The last case expects no change and would otherwise find the flag left by the case
		// before it.
		e.dev->media_changed = 0;
		e.fallback = c.reply;
		struct scsi_sense_info si;
		EXPECT_EQ(scsi_test_unit_ready(e.dev, 100, 1, &si), c.result) << c.reply.key;
		EXPECT_EQ((bool)e.dev->media_changed, c.changed) << c.reply.key;
	}
}

TEST_F(Sync, mode_sense_falls_back_to_six_bytes_and_stays_there)
{
	e.dev->ms10 = 1;
	e.script.push_back(check(ILLEGAL_REQUEST, 0x20, 0x00));
	sync_reply six;
	// The first byte counts what follows it, so the total is 0x17 + 1 = 0x18. The others are
	// medium type, device-specific byte and block descriptor length.
	six.data = {0x17, 0x00, 0x80, 0x08};
	e.script.push_back(six);
	u8 buf[64];
	struct scsi_mode_info mi;
	EXPECT_EQ(scsi_mode_sense(e.dev, 0, 0x08, buf, 64, 100, 1, &mi, nullptr), 0);
	ASSERT_EQ(e.sent.size(), 2u);
	EXPECT_EQ(e.sent[0].cdb[0], 0x5a);
	EXPECT_EQ(e.sent[0].cdb[8], 64);
	EXPECT_EQ(e.sent[1].cdb[0], 0x1a);
	EXPECT_EQ(e.sent[1].cdb[4], 64);
	EXPECT_EQ(e.sent[1].cdb[2], 0x08);
	EXPECT_FALSE(e.dev->ms10);
	EXPECT_EQ(mi.header_length, 4);
	EXPECT_EQ(mi.length, 0x18u);
	EXPECT_EQ(mi.device_specific, 0x80);
	EXPECT_EQ(mi.block_descriptor_length, 8);

	e.script.push_back(six);
	// Length 2 is less than the 4-byte header, so 4 is asked for. The buffer must have room for
	// that, whatever length was passed; here it has 64 bytes.
	EXPECT_EQ(scsi_mode_sense(e.dev, 0x08, 0x3f, buf, 2, 100, 1, &mi, nullptr), 0);
	EXPECT_EQ(e.sent[2].cdb[0], 0x1a) << "the device stays on 6-byte mode commands";
	EXPECT_EQ(e.sent[2].cdb[1], 0x08);
	EXPECT_EQ(e.sent[2].cdb[4], 4) << "short lengths are raised to the header";
}

TEST_F(Sync, mode_sense_parses_headers)
{
	e.dev->ms10 = 1;
	sync_reply ten;
	// 0x0102 + 2 = 0x104 in total, since the count leaves out its own two bytes. Bit 0 of byte 4
	// is the long-LBA flag, and the last two bytes give 0x0010 = 16 bytes of block descriptors.
	ten.data = {0x01, 0x02, 0x05, 0x10, 0x01, 0x00, 0x00, 0x10};
	e.script.push_back(ten);
	u8 buf[300];
	struct scsi_mode_info mi;
	EXPECT_EQ(scsi_mode_sense(e.dev, 0x10, 0x08, buf, 300, 100, 1, &mi, nullptr), 0);
	EXPECT_EQ(e.sent[0].cdb[8], 300 & 0xff) << "only the low byte of the length";
	EXPECT_EQ(e.sent[0].cdb[7], 0);
	EXPECT_EQ(mi.header_length, 8);
	EXPECT_EQ(mi.length, 0x104u);
	EXPECT_EQ(mi.medium_type, 5);
	EXPECT_EQ(mi.device_specific, 0x10);
	EXPECT_EQ(mi.longlba, 1);
	EXPECT_EQ(mi.block_descriptor_length, 16);

	// The page alone, without a header.
	sync_reply bare;
	bare.data = {0x86, 0x0b, 0x04};
	e.script.push_back(bare);
	EXPECT_EQ(scsi_mode_sense(e.dev, 0, 8, buf, 64, 100, 1, &mi, nullptr), 0);
	EXPECT_EQ(mi.header_length, 0);
	// 0x0b bytes follow the page's first two: 11 + 2 = 13.
	EXPECT_EQ(mi.length, 13u);
	EXPECT_EQ(mi.block_descriptor_length, 0);

	// A failed command leaves the record cleared.
	e.script.push_back(check(MEDIUM_ERROR, 0x11));
	EXPECT_NE(scsi_mode_sense(e.dev, 0, 8, buf, 64, 100, 1, &mi, nullptr), 0);
	EXPECT_EQ(mi.length, 0u);
	EXPECT_TRUE(e.dev->ms10) << "only ILLEGAL REQUEST 0x20/0x00 drops the 10-byte form";
}

TEST_F(Sync, mode_select_builds_header_and_refuses_bad_lengths)
{
	struct scsi_mode_info mi {};
	mi.medium_type = 0x12;
	mi.device_specific = 0x34;
	mi.block_descriptor_length = 8;
	std::vector<u8> page(300, 0x5c);

	// Six-byte form.
	EXPECT_EQ(scsi_mode_select(e.dev, 1, 1, 8, page.data(), 300, 100, 1, &mi, nullptr), -EINVAL);
	// 252 + 4 header bytes = 256, one more than a byte can hold.
	EXPECT_EQ(scsi_mode_select(e.dev, 1, 0, 8, page.data(), 252, 100, 1, &mi, nullptr), -EINVAL)
		<< "header and data together do not fit the length byte";
	// The four-byte header has no place for the long-LBA flag, and one byte for the block
	// descriptor length, so 256 is refused as well.
	mi.longlba = 1;
	EXPECT_EQ(scsi_mode_select(e.dev, 1, 0, 8, page.data(), 12, 100, 1, &mi, nullptr), -EINVAL);
	mi.longlba = 0;
	mi.block_descriptor_length = 256;
	EXPECT_EQ(scsi_mode_select(e.dev, 1, 0, 8, page.data(), 12, 100, 1, &mi, nullptr), -EINVAL);
	EXPECT_TRUE(e.sent.empty()) << "nothing is sent for a refused select";
	mi.block_descriptor_length = 8;
	EXPECT_EQ(scsi_mode_select(e.dev, 1, 1, 8, page.data(), 12, 100, 1, &mi, nullptr), 0);
	ASSERT_EQ(e.sent.size(), 1u);
	// Byte 1 joins the two flags, 0x10 | 0x01, and byte 4 is 12 + 4 = 16.
	EXPECT_EQ(e.sent[0].cdb, (std::vector<u8>{0x15, 0x11, 0, 0, 16, 0}));
	ASSERT_EQ(e.sent[0].data.size(), 16u);
	EXPECT_EQ(e.sent[0].data[0], 0);
	EXPECT_EQ(e.sent[0].data[1], 0x12);
	EXPECT_EQ(e.sent[0].data[2], 0x34);
	EXPECT_EQ(e.sent[0].data[3], 8);
	EXPECT_EQ(e.sent[0].data[4], 0x5c);

	// Ten-byte form.
	e.dev->ms10 = 1;
	mi.longlba = 1;
	mi.block_descriptor_length = 0x110;
	EXPECT_EQ(scsi_mode_select(e.dev, 0, 1, 8, page.data(), 300, 100, 1, &mi, nullptr), 0);
	ASSERT_EQ(e.sent.size(), 2u);
	EXPECT_EQ(e.sent[1].cdb[0], 0x55);
	EXPECT_EQ(e.sent[1].cdb[1], 0x01);
	// 300 + 8 = 308 = 0x134, high byte first.
	EXPECT_EQ(e.sent[1].cdb[7], 0x01);
	EXPECT_EQ(e.sent[1].cdb[8], 0x34) << "308 bytes with the header";
	ASSERT_EQ(e.sent[1].data.size(), 308u);
	EXPECT_EQ(std::vector<u8>(e.sent[1].data.begin(), e.sent[1].data.begin() + 8),
		  (std::vector<u8>{0, 0, 0x12, 0x34, 1, 0, 0x01, 0x10}));
	// 65530 + 8 = 65538 exceeds the 16-bit length. page holds just 300 bytes, so the refusal has
	// to come before the data is copied.
	EXPECT_EQ(scsi_mode_select(e.dev, 0, 0, 8, page.data(), 65530, 100, 1, &mi, nullptr), -EINVAL);
}

TEST_F(Sync, vpd_pages)
{
	sync_reply list;
	list.data = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
	sync_reply serial;
	serial.data = {0x00, 0x80, 0x00, 0x04, 'A', 'B', 'C', 'D'};

	// Fetching a page takes two commands: page 0 to see whether the device lists the page, then
	// the page itself. The replies follow that order.
	e.script = {list, serial};
	u8 *p = scsi_get_vpd_page(e.dev, 0x80);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(memcmp(p + 4, "ABCD", 4), 0);
	// The returned buffer belongs to the caller.
	kfree(p);
	ASSERT_EQ(e.sent.size(), 2u);
	EXPECT_EQ(e.sent[0].cdb, (std::vector<u8>{0x12, 0x01, 0x00, 0x00, 0xff, 0x00}));
	EXPECT_EQ(e.sent[1].cdb, (std::vector<u8>{0x12, 0x01, 0x80, 0x00, 0xff, 0x00}));

	// Page 0 itself.
	e.script = {list};
	p = scsi_get_vpd_page(e.dev, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[5], 0x80);
	kfree(p);

	// Not among the supported pages; the wrong page in the answer; a failed fetch.
	e.script = {list};
	EXPECT_EQ(scsi_get_vpd_page(e.dev, 0xb0), nullptr);
	sync_reply wrong = serial;
	wrong.data[1] = 0x83;
	e.script = {list, wrong};
	EXPECT_EQ(scsi_get_vpd_page(e.dev, 0x80), nullptr);
	e.script = {check(ILLEGAL_REQUEST, 0x24)};
	EXPECT_EQ(scsi_get_vpd_page(e.dev, 0x80), nullptr);

	// A long page is fetched again at its full length.
	sync_reply big;
	big.data.assign(300 + 4, 0x42);
	big.data[0] = 0;
	big.data[1] = 0x83;
	// 300 = 0x012c bytes follow the four-byte header, 304 in all. The first fetch has room for
	// 255, so the second asks for 304 = 0x0130.
	big.data[2] = 300 >> 8;
	big.data[3] = 300 & 0xff;
	e.sent.clear();
	e.script = {list, big, big};
	p = scsi_get_vpd_page(e.dev, 0x83);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[303], 0x42);
	kfree(p);
	ASSERT_EQ(e.sent.size(), 3u);
	EXPECT_EQ(e.sent[2].cdb[3], 0x01);
	EXPECT_EQ(e.sent[2].cdb[4], 0x30);

	// A supported-pages list claiming more entries than the answer holds
	// is read only within the buffer.
	sync_reply liar;
	// 255 entries from byte 4 on would end at byte 258, but the answer stops at byte 254.
	liar.data.assign(255, 0);
	liar.data[3] = 0xff;
	e.script = {liar};
	EXPECT_EQ(scsi_get_vpd_page(e.dev, 0x80), nullptr);
}

} // namespace
