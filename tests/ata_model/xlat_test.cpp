// The SCSI command table over the channel model: translated reads and
// writes, VERIFY, SYNCHRONIZE CACHE, START STOP UNIT and ATA
// PASS-THROUGH reaching the device; refusals with their sense.
#include "model_env.h"

namespace {

constexpr int HOST_ERROR_RESULT = HOST_ERROR << 16;

void expect_sense(const amh_result &r, u8 key, u8 asc)
{
	EXPECT_EQ(r.result, AMH_CHECK_CONDITION);
	EXPECT_EQ(r.key(), key);
	EXPECT_EQ(r.asc(), asc);
}

struct disk_host : amh_host {
	explicit disk_host(u64 sectors = 4096, const amh_opts &o = amh_opts()) : amh_host(o)
	{
		EXPECT_EQ(ata_sff_model_disk(m, 0, sectors), 0);
		fill_media(m, 0, 7);
	}
	const ata_sff_model_cmd_rec &last() const { return m->log[(m->nlog - 1) % ATA_SFF_MODEL_LOG]; }
};

// The three READ and WRITE forms decode block and count; the ATA command
// carries them.
TEST(xlat, read_write_cdb_forms)
{
	disk_host h;
	make_lba48(h.m, 0);
	ASSERT_EQ(h.start(), 0);
	struct row {
		std::vector<u8> cdb;
		u64 lba;
		unsigned count;
		u8 ata_cmd;
	} rows[] = {
		{{0x08, 0xE0, 0x02, 0x03, 4, 0}, 0x203, 4, 0xC8}, // READ(6): the old LUN bits are not block bits
		{{0x08, 0x00, 0x00, 0x10, 0, 0}, 0x10, 256, 0xC8}, // READ(6): count 0 is 256
		{{0x0A, 0x00, 0x00, 0x20, 2, 0}, 0x20, 2, 0xCA},
		{cdb10(0x28, 0x345, 3), 0x345, 3, 0xC8},
		{cdb10(0x2A, 0x346, 300), 0x346, 300, 0x35}, // more than 256: 48-bit
		{cdb16(0x88, 0xF00, 5), 0xF00, 5, 0xC8},
		{cdb16(0x8A, 0xF01, 1), 0xF01, 1, 0xCA},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cdb[0]);
		bool write = r.cdb[0] == 0x0A || r.cdb[0] == 0x2A || r.cdb[0] == 0x8A;
		std::vector<u8> buf(r.count * 512);
		for (size_t i = 0; i < buf.size(); i++)
			buf[i] = (u8)(i * 3 + r.cdb[0]);
		unsigned before = h.m->nlog;
		amh_result res = run(h, 0, r.cdb, write ? DIR_TO_DEVICE : DIR_FROM_DEVICE, buf.data(), (unsigned)buf.size());
		EXPECT_EQ(res.result, 0);
		ASSERT_EQ(h.m->nlog, before + 1);
		EXPECT_EQ(h.last().cmd, r.ata_cmd);
		EXPECT_EQ(h.last().lba, r.lba);
		EXPECT_EQ(h.last().count, r.count == 256 ? 0u : r.count);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + r.lba * 512, buf.size()), 0);
	}
}

TEST(xlat, read_write_refusals)
{
	disk_host h(0x0fffffff); // no 48-bit addressing
	ASSERT_EQ(h.start(), 0);
	u8 buf[512];
	unsigned before = h.m->nlog;
	// Count 0 in the long forms: done, nothing reaches the device.
	EXPECT_EQ(run(h, 0, cdb10(0x28, 5, 0), DIR_NONE).result, 0);
	EXPECT_EQ(run(h, 0, cdb16(0x8A, 5, 0), DIR_NONE).result, 0);
	// The 12-byte forms are not translated.
	expect_sense(h.exec(0, {0xA8, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, DIR_FROM_DEVICE, buf, 512), 0x05, 0x20);
	expect_sense(h.exec(0, {0xAA, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, DIR_TO_DEVICE, buf, 512), 0x05, 0x20);
	// A block 28-bit commands cannot reach.
	expect_sense(run(h, 0, cdb16(0x88, 0x10000000, 1), DIR_FROM_DEVICE, buf, 512), 0x05, 0x21);
	// A CDB shorter than its form.
	std::vector<u8> c = cdb10(0x28, 1, 1);
	expect_sense(h.exec(0, c.data(), 6, DIR_FROM_DEVICE, buf, 512), 0x05, 0x24);
	c = cdb16(0x88, 1, 1);
	expect_sense(h.exec(0, c.data(), 12, DIR_FROM_DEVICE, buf, 512), 0x05, 0x24);
	// A transfer the buffer cannot hold, or with no buffer at all.
	expect_sense(run(h, 0, cdb10(0x28, 1, 2), DIR_FROM_DEVICE, buf, 512), 0x05, 0x24);
	expect_sense(run(h, 0, cdb10(0x28, 1, 1), DIR_NONE), 0x05, 0x24);
	EXPECT_EQ(h.m->nlog, before);
}

TEST(xlat, verify)
{
	disk_host h(0x10000010); // past 28 bits: 48-bit commands
	ASSERT_EQ(h.start(), 0);
	// The last block, with the 48-bit command it needs.
	EXPECT_EQ(run(h, 0, cdb16(0x8F, 0x1000000F, 1)).result, 0);
	EXPECT_EQ(h.last().cmd, 0x42);
	EXPECT_EQ(h.last().lba, 0x1000000Fu);
	EXPECT_EQ(run(h, 0, cdb10(0x2F, 100, 8)).result, 0);
	EXPECT_EQ(h.last().cmd, 0x40);
	EXPECT_EQ(h.last().count, 8u);
	unsigned before = h.m->nlog;
	expect_sense(run(h, 0, cdb16(0x8F, 0x10000010, 1)), 0x05, 0x21); // one past the end
	expect_sense(run(h, 0, cdb16(0x8F, 0x1000000F, 2)), 0x05, 0x21); // runs past it
	EXPECT_EQ(run(h, 0, cdb10(0x2F, 100, 0)).result, 0);
	std::vector<u8> c = cdb16(0x8F, 1, 1);
	expect_sense(h.exec(0, c.data(), 10, DIR_NONE, nullptr, 0), 0x05, 0x24);
	EXPECT_EQ(h.m->nlog, before);

	// Ending at 0x0FFFFFFF needs the EXT command, which a 28-bit disk lacks.
	disk_host h28(0x0fffffff);
	ASSERT_EQ(h28.start(), 0);
	EXPECT_EQ(run(h28, 0, cdb10(0x2F, 0x0FFFFFFD, 1)).result, 0);
	EXPECT_EQ(h28.last().cmd, 0x40);
	expect_sense(run(h28, 0, cdb10(0x2F, 0x0FFFFFFE, 1)), 0x05, 0x21);
}

TEST(xlat, synchronize_cache)
{
	struct row {
		u64 sectors;
		u16 w83_clear, w85_clear;
		int cmd; // -1: answered without a command
	} rows[] = {
		{4096, 0, 0, 0xE7},
		{0x10000010, 0, 0, 0xEA}, // 2^28 sectors or more with FLUSH CACHE EXT
		{4096, 0x3000, 0x0020, -1}, // neither a write cache nor FLUSH
		{4096, 0x0000, 0x0020, 0xE7}, // FLUSH without an enabled cache
	};
	for (const row &r : rows) {
		disk_host h(r.sectors);
		h.m->dev[0].id[83] &= ~r.w83_clear;
		h.m->dev[0].id[86] &= ~r.w83_clear;
		h.m->dev[0].id[85] &= ~r.w85_clear;
		ASSERT_EQ(h.start(), 0);
		unsigned before = h.m->nlog;
		EXPECT_EQ(run(h, 0, cdb10(0x35, 0, 0)).result, 0);
		if (r.cmd < 0) {
			EXPECT_EQ(h.m->nlog, before);
		} else {
			ASSERT_EQ(h.m->nlog, before + 1);
			EXPECT_EQ(h.last().cmd, r.cmd);
		}
	}
}

TEST(xlat, start_stop_unit)
{
	disk_host h;
	ASSERT_EQ(h.start(), 0);
	EXPECT_EQ(h.exec(0, {0x1B, 0, 0, 0, 0x01, 0}).result, 0);
	EXPECT_EQ(h.last().cmd, 0x40);
	EXPECT_EQ(h.last().lba, 0u);
	EXPECT_EQ(h.last().count, 1u);
	EXPECT_EQ(h.exec(0, {0x1B, 0, 0, 0, 0x00, 0}).result, 0);
	EXPECT_EQ(h.last().cmd, 0xE0);
	unsigned before = h.m->nlog;
	expect_sense(h.exec(0, {0x1B, 0, 0, 0, 0x02, 0}), 0x05, 0x24); // LOEJ
	expect_sense(h.exec(0, {0x1B, 0, 0, 0, 0x31, 0}), 0x05, 0x24); // power condition
	u8 c[6] = {0x1B, 0, 0, 0, 0x01, 0};
	expect_sense(h.exec(0, c, 4, DIR_NONE, nullptr, 0), 0x05, 0x24);
	EXPECT_EQ(h.m->nlog, before);
}

// ATA PASS-THROUGH (12) and (16): the registers given reach the device,
// its answer returns as the ATA return descriptor.
TEST(xlat, pass_through_reaches_the_device)
{
	disk_host h(0x2000000);
	make_lba48(h.m, 0);
	ASSERT_EQ(ata_sff_model_disk(h.m, 1, 2048), 0);
	ASSERT_EQ(h.start(), 0);

	// IDENTIFY DEVICE by PIO-in (16): the device's own words.
	u8 id[512];
	amh_result r = h.exec(0, {0x85, 4 << 1, 0x0e, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, DIR_FROM_DEVICE,
			      id, sizeof(id));
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(id[54], (u8)h.m->dev[0].id[27]); // model words, little-endian
	EXPECT_EQ(id[55], (u8)(h.m->dev[0].id[27] >> 8));

	// READ DMA (12) of device 1 with a device byte naming device 0: the
	// DEV bit follows the target.
	u8 buf[1024];
	fill_media(h.m, 1, 11);
	r = h.exec(1, {0xA1, 6 << 1, 0x0e, 0, 2, 9, 0, 0, 0xE0, 0xC8, 0, 0}, DIR_FROM_DEVICE, buf, sizeof(buf));
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(h.last().dev, 1u);
	EXPECT_EQ(h.last().cmd, 0xC8);
	EXPECT_EQ(memcmp(buf, h.m->dev[1].media + 9 * 512, sizeof(buf)), 0);

	// READ SECTORS EXT with EXTEND: the previous bytes are the high ones.
	u8 one[512];
	r = h.exec(0, {0x85, (4 << 1) | 1, 0x0e, 0, 0, 0, 1, 0x01, 0x06, 0, 0x02, 0, 0x03, 0xE0, 0x24, 0}, DIR_FROM_DEVICE,
		   one, sizeof(one));
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(h.last().cmd, 0x24);
	EXPECT_EQ(h.last().lba, 0x01030206ull);
	static const u8 zeros[512] = {}; // past the model's store
	EXPECT_EQ(memcmp(one, zeros, 512), 0);

	// CK_COND on a command that succeeds: CHECK CONDITION, no sense key,
	// the final registers in the descriptor. The write cache it turns off
	// is off in the library's copy of the IDENTIFY data afterwards.
	auto wce = [&h] {
		u8 ms[4 + 20] = {};
		EXPECT_EQ(h.exec(0, {0x1A, 0x08, 0x08, 0, sizeof(ms), 0}, DIR_FROM_DEVICE, ms, sizeof(ms)).result, 0);
		EXPECT_EQ(ms[4], 0x08);
		return (ms[4 + 2] & 0x04) != 0;
	};
	EXPECT_TRUE(wce());
	r = h.exec(0, {0x85, 3 << 1, 0x20, 0, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xEF, 0});
	EXPECT_FALSE(h.m->dev[0].id[85] & 0x20);
	h.settle();
	EXPECT_FALSE(wce());
	EXPECT_EQ(r.result, AMH_CHECK_CONDITION);
	EXPECT_EQ(r.sense[0], 0x72);
	EXPECT_EQ(r.key(), 0);
	EXPECT_EQ(r.sense[8], 0x09);
	EXPECT_EQ(r.sense[21] & 0xF9, 0x50); // status: DRDY DSC

	// A command the device aborts: ABORTED COMMAND with error ABRT in the
	// descriptor.
	r = h.exec(0, {0xA1, 3 << 1, 0, 0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0});
	EXPECT_EQ(r.result, AMH_CHECK_CONDITION);
	EXPECT_EQ(r.key(), 0x0B);
	EXPECT_EQ(r.sense[8], 0x09);
	EXPECT_EQ(r.sense[11], 0x04);
	EXPECT_TRUE(r.sense[21] & 0x01);
}

TEST(xlat, pass_through_refusals)
{
	disk_host h;
	ASSERT_EQ(h.start(), 0);
	unsigned before = h.m->nlog;
	struct row {
		const char *what;
		std::vector<u8> cdb;
	} rows[] = {
		{"protocol 0 (hard reset)", {0x85, 0 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE7, 0}},
		{"protocol 12 (FPDMA)", {0x85, 12 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x60, 0}},
		{"protocol 15 (return response)", {0xA1, 15 << 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xE7, 0, 0}},
		{"SET FEATURES transfer mode", {0x85, 3 << 1, 0, 0, 0x03, 0, 0x45, 0, 0, 0, 0, 0, 0, 0xA0, 0xEF, 0}},
		{"trusted receive", {0xA1, 3 << 1, 0, 0, 0, 0, 0, 0, 0xA0, 0x5C, 0, 0}},
		{"multiple count on a single-sector command", {0xA1, (1 << 5) | (3 << 1), 0, 0, 0, 0, 0, 0, 0xA0, 0xE7, 0, 0}},
		{"READ LONG of two sectors", {0xA1, 4 << 1, 0x0e, 0, 2, 0, 0, 0, 0xE0, 0x22, 0, 0}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		expect_sense(run(h, 0, r.cdb), 0x05, 0x24);
	}
	EXPECT_EQ(h.m->nlog, before);
	// DMA protocol to a device without a DMA mode.
	amh_opts o;
	o.dma = false;
	disk_host pio(2048, o);
	ASSERT_EQ(pio.start(), 0);
	u8 buf[512];
	expect_sense(pio.exec(0, {0xA1, 6 << 1, 0x0e, 0, 1, 0, 0, 0, 0xE0, 0xC8, 0, 0}, DIR_FROM_DEVICE, buf, 512), 0x05,
		     0x24);
}

// Packet devices: CDBs are relayed within the device's packet length;
// 0x85 stays an ATA command, 0xA1 is the drive's own.
TEST(xlat, packet_device_commands)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_cdrom(h.m, 0, 64), 0);
	ASSERT_EQ(h.start(), 0);
	unsigned packets = h.count(0, 0xA0);
	u8 buf[512];
	// A 16-byte CDB for a 12-byte packet device, and a CDB shorter than its group.
	EXPECT_EQ(run(h, 0, cdb16(0x88, 0, 1), DIR_FROM_DEVICE, buf, 512).result & 0x00ff0000, HOST_ERROR_RESULT);
	std::vector<u8> c = cdb10(0x28, 0, 1);
	EXPECT_EQ(h.exec(0, c.data(), 6, DIR_FROM_DEVICE, buf, 512).result & 0x00ff0000, HOST_ERROR_RESULT);
	EXPECT_EQ(h.count(0, 0xA0), packets);
	// 0xA1 goes to the drive, which does not know it.
	amh_result r = h.exec(0, {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	EXPECT_EQ(h.count(0, 0xA0), packets + 2); // the packet and the sense request
	EXPECT_EQ(r.result & 0xff, 0x02);
	EXPECT_EQ(r.key(), 0x05);
	EXPECT_EQ(r.asc(), 0x20);
	// A drive's INQUIRY data of version 0 reaches the caller as version 5
	// with response format 0x32; the rest is the drive's.
	h.m->dev[0].old_inquiry = true;
	u8 inq[36] = {};
	EXPECT_EQ(h.exec(0, {0x12, 0, 0, 0, 36, 0}, DIR_FROM_DEVICE, inq, sizeof(inq)).result, 0);
	EXPECT_EQ(inq[2], 0x05);
	EXPECT_EQ(inq[3], 0x32);
	EXPECT_EQ(std::string((char *)inq + 8, 8), "ORVANE  ");
	// 0x85: IDENTIFY PACKET DEVICE through pass-through.
	u8 id[512];
	unsigned identifies = h.count(0, 0xA1);
	r = h.exec(0, {0x85, 4 << 1, 0x0e, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1, 0}, DIR_FROM_DEVICE, id, sizeof(id));
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(h.count(0, 0xA1), identifies + 1);
	EXPECT_EQ(id[1], h.m->dev[0].id[0] >> 8);
}

} // namespace

namespace {

// A read the device fails: after error handling the caller gets
// descriptor sense from the error and status registers, with the failing
// block in the information descriptor.
TEST(xlat, device_errors_reach_the_caller_as_sense)
{
	struct row {
		u8 error, status; // extra status bits with ERR
		u8 key, asc, ascq;
	} rows[] = {
		{0x40, 0x00, 0x03, 0x11, 0x04}, // UNC
		{0x10, 0x00, 0x0B, 0x14, 0x00}, // IDNF
		{0x84, 0x00, 0x0B, 0x47, 0x00}, // ICRC|ABRT: the 0x84 row comes before ABRT's
		{0x04, 0x00, 0x0B, 0x00, 0x00}, // ABRT
		{0x00, 0x20, 0x04, 0x00, 0x00}, // no error bits, device fault
	};
	for (bool dma : {false, true}) {
		for (const row &r : rows) {
			SCOPED_TRACE(testing::Message() << (dma ? "DMA" : "PIO") << " error " << std::hex << (unsigned)r.error);
			amh_opts o;
			o.dma = dma;
			disk_host h(4096, o);
			ASSERT_EQ(h.start(), 0);
			struct ata_sff_model_dev *d = &h.m->dev[0];
			d->fault = ATA_SFF_MODEL_F_FAIL_CMD;
			d->fail_cmd = dma ? 0xC8 : 0x20;
			d->fail_error = r.error;
			d->fail_status = r.status;
			u8 buf[512];
			amh_result res = run(h, 0, cdb10(0x28, 0x123, 1), DIR_FROM_DEVICE, buf, sizeof(buf));
			EXPECT_EQ(res.result, AMH_CHECK_CONDITION);
			EXPECT_EQ(res.sense[0], 0x72);
			EXPECT_EQ(res.key(), r.key);
			EXPECT_EQ(res.asc(), r.asc);
			EXPECT_EQ(res.ascq(), r.ascq);
			EXPECT_EQ(res.sense[7], 12);
			EXPECT_EQ(res.sense[8], 0x00);
			EXPECT_EQ(res.sense[10], 0x80);
			EXPECT_EQ(be48(&res.sense[14]), 0x123u);
			// The port works on once the device does.
			d->fault = 0;
			ASSERT_TRUE(h.settle());
			EXPECT_EQ(run(h, 0, cdb10(0x28, 0x123, 1), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
		}
	}
}

} // namespace

namespace {

// WRITE SAME(16) with UNMAP becomes DATA SET MANAGEMENT (TRIM) by DMA;
// the other forms are refused before anything reaches the device.
TEST(xlat, write_same_unmap)
{
	disk_host h;
	make_lba48(h.m, 0);
	ASSERT_EQ(h.start(), 0);
	u8 payload[512] = {};
	unsigned before = h.m->nlog;
	// The model does not know the command and aborts it: that it arrived
	// with the TRIM feature and one payload block is what counts here.
	amh_result r = run(h, 0, cdb16(0x93, 100, 8, 0x08), DIR_TO_DEVICE, payload, sizeof(payload));
	ASSERT_GT(h.m->nlog, before);
	const ata_sff_model_cmd_rec &c = h.m->log[before % ATA_SFF_MODEL_LOG];
	EXPECT_EQ(c.cmd, 0x06);
	EXPECT_EQ(c.feature, 0x01);
	EXPECT_EQ(c.count, 1u);
	EXPECT_EQ(r.result, AMH_CHECK_CONDITION);
	ASSERT_TRUE(h.settle());

	before = h.m->nlog;
	expect_sense(run(h, 0, cdb16(0x93, 100, 8, 0x00), DIR_TO_DEVICE, payload, sizeof(payload)), 0x05, 0x24);
	expect_sense(run(h, 0, cdb16(0x93, 100, 8, 0x08)), 0x05, 0x24);
	std::vector<u8> c10 = cdb16(0x93, 100, 8, 0x08);
	expect_sense(h.exec(0, c10.data(), 10, DIR_TO_DEVICE, payload, sizeof(payload)), 0x05, 0x24);
	EXPECT_EQ(h.m->nlog, before);

	amh_opts o;
	o.dma = false;
	disk_host pio(4096, o);
	ASSERT_EQ(pio.start(), 0);
	expect_sense(run(pio, 0, cdb16(0x93, 100, 8, 0x08), DIR_TO_DEVICE, payload, sizeof(payload)), 0x05, 0x24);
}

} // namespace
