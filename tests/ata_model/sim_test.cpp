// Commands the library answers itself from the IDENTIFY data, through the
// mid-layer: nothing reaches the device.
#include "model_env.h"
#include "../../drivers/ata/libata.h"

namespace {

struct sim_host : amh_host {
	unsigned before = 0;
	explicit sim_host(u64 sectors = 4096) { EXPECT_EQ(ata_sff_model_disk(m, 0, sectors), 0); }
	u16 *id() { return m->dev[0].id; }
	void up()
	{
		ASSERT_EQ(start(), 0);
		ASSERT_NE(sdev(0), nullptr);
		before = m->nlog;
	}
	// The answer of a simulated command, checking it stayed off the wire.
	std::vector<u8> ask(std::initializer_list<u8> cdb, unsigned len, int result = 0)
	{
		std::vector<u8> buf(len);
		amh_result r = exec(0, cdb, DIR_FROM_DEVICE, buf.data(), len);
		EXPECT_EQ(r.result, result);
		EXPECT_EQ(m->nlog, before);
		return buf;
	}
	void refused(std::initializer_list<u8> cdb, u8 key, u8 asc, enum scsi_data_direction dir = DIR_NONE,
		     unsigned len = 0)
	{
		std::vector<u8> buf(len);
		amh_result r = exec(0, cdb, dir, len ? buf.data() : nullptr, len);
		EXPECT_EQ(r.result, AMH_CHECK_CONDITION);
		EXPECT_EQ(r.key(), key);
		EXPECT_EQ(r.asc(), asc);
		EXPECT_EQ(m->nlog, before);
	}
};

std::string str(const std::vector<u8> &b, unsigned off, unsigned len) { return std::string((const char *)&b[off], len); }
u64 be(const std::vector<u8> &b, unsigned off, unsigned len)
{
	u64 v = 0;
	for (unsigned i = 0; i < len; i++)
		v = v << 8 | b[off + i];
	return v;
}

TEST(sim, inquiry_and_vital_product_pages)
{
	sim_host h;
	set_model(h.m, 0, "ORVANE MODEL DISK 123", " 1.5");
	ata_sff_model_id_string(h.id(), 10, 10, "SERIAL0042");
	h.id()[0] |= 0x0080; // removable
	h.id()[106] = 0x6002; // 4 logical sectors per physical one
	h.id()[217] = 0x1C20; // 7200 rpm
	h.id()[168] = 0x0003; // 2.5 inch
	h.up();

	std::vector<u8> inq = h.ask({0x12, 0, 0, 0, 96, 0}, 96);
	EXPECT_EQ(be(inq, 0, 5), 0x008005025Bull);
	EXPECT_EQ(str(inq, 8, 8), "ATA     ");
	EXPECT_EQ(str(inq, 16, 16), "ORVANE MODEL DIS");
	EXPECT_EQ(str(inq, 32, 4), "n/a "); // the revision starts with a space
	EXPECT_EQ(be(inq, 59, 5), 0x6003200260ull);
	// A short allocation truncates the answer.
	std::vector<u8> short_inq = h.ask({0x12, 0, 0, 0, 8, 0}, 8);
	EXPECT_TRUE(std::equal(short_inq.begin(), short_inq.end(), inq.begin()));

	std::vector<u8> pages = h.ask({0x12, 1, 0x00, 0, 64, 0}, 64);
	EXPECT_EQ(be(pages, 0, 10), 0x0000000600808389B0B1ull >> 0 & 0xffffffffffffffffull);
	EXPECT_EQ(pages[3], 6);
	EXPECT_EQ(be(pages, 4, 6), 0x00808389B0B1ull);

	std::vector<u8> sn = h.ask({0x12, 1, 0x80, 0, 64, 0}, 64);
	EXPECT_EQ(be(sn, 0, 4), 0x00800014u);
	EXPECT_EQ(str(sn, 4, 20), "SERIAL0042          ");

	std::vector<u8> devid = h.ask({0x12, 1, 0x83, 0, 100, 0}, 100);
	EXPECT_EQ(devid[1], 0x83);
	EXPECT_EQ(devid[3], 96);
	EXPECT_EQ(be(devid, 4, 4), 0x02000014u);
	EXPECT_EQ(str(devid, 8, 20), "SERIAL0042          ");
	EXPECT_EQ(be(devid, 28, 4), 0x02010044u);
	EXPECT_EQ(str(devid, 32, 8), "ATA     ");
	EXPECT_EQ(str(devid, 40, 21), "ORVANE MODEL DISK 123");
	EXPECT_EQ(str(devid, 80, 20), "SERIAL0042          ");

	std::vector<u8> ata = h.ask({0x12, 1, 0x89, 0x02, 0x3C, 0}, 572);
	EXPECT_EQ(ata[1], 0x89);
	EXPECT_EQ(be(ata, 2, 2), 0x238u);
	EXPECT_EQ(str(ata, 8, 8), "orvane  ");
	EXPECT_EQ(str(ata, 16, 16), "zevuzo          ");
	EXPECT_EQ(str(ata, 32, 4), " 1.5"); // unchanged here
	EXPECT_EQ(be(ata, 36, 8), 0x3480400001000000ull);
	EXPECT_EQ(ata[48], 0x01);
	EXPECT_EQ(ata[56], 0xEC);
	EXPECT_EQ(memcmp(&ata[60], h.adev(0)->id, 512), 0);

	std::vector<u8> limits = h.ask({0x12, 1, 0xB0, 0, 64, 0}, 64);
	EXPECT_EQ(limits[1], 0xB0);
	EXPECT_EQ(limits[3], 0x3C);
	EXPECT_EQ(be(limits, 6, 2), 4u);
	EXPECT_EQ(be(limits, 20, 4), 0u); // no TRIM
	std::vector<u8> chars = h.ask({0x12, 1, 0xB1, 0, 64, 0}, 64);
	EXPECT_EQ(chars[1], 0xB1);
	EXPECT_EQ(be(chars, 4, 2), 0x1C20u);
	EXPECT_EQ(chars[7], 3);

	h.refused({0x12, 1, 0x88, 0, 64, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 64);
	h.refused({0x12, 2, 0x00, 0, 64, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 64); // CMDDT
}

TEST(sim, read_capacity)
{
	struct row {
		u64 sectors;
		u32 rc10;
	} rows[] = {
		{4096, 4095},
		{0xFFFFFFFFull, 0xFFFFFFFE},
		{0x100000000ull, 0xFFFFFFFF},
		{0x100000010ull, 0xFFFFFFFF},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.sectors);
		sim_host h(r.sectors);
		if (r.sectors > 0x0fffffff)
			make_lba48(h.m, 0);
		h.id()[106] = 0x6003; // 8 logical per physical
		h.id()[209] = 0x4001; // block 7 is aligned
		h.up();
		std::vector<u8> rc10 = h.ask({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
		EXPECT_EQ(be(rc10, 0, 4), r.rc10);
		EXPECT_EQ(be(rc10, 4, 4), 512u);
		std::vector<u8> rc16 = h.ask({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
		EXPECT_EQ(be(rc16, 0, 8), r.sectors - 1);
		EXPECT_EQ(be(rc16, 8, 4), 512u);
		EXPECT_EQ(rc16[13], 3);
		EXPECT_EQ(be(rc16, 14, 2), 7u);
	}
	sim_host h;
	h.up();
	h.refused({0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 32);
}

// A disk reporting no sectors has no last block to report: the answer is
// an error, not the largest number the field holds.
TEST(sim, read_capacity_of_a_disk_without_sectors)
{
	sim_host h;
	h.id()[60] = h.id()[61] = 0;
	h.up();
	ASSERT_EQ(h.adev(0)->n_sectors, 0u);
	h.refused({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x02, 0x3A, DIR_FROM_DEVICE, 8);
	h.refused({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0x02, 0x3A, DIR_FROM_DEVICE, 32);
	// The mid-layer may hand such an answer to error handling, which finds
	// no command of the port's own for it: it goes back finished, and the
	// host leaves recovery.
	ASSERT_TRUE(h.settle());
	EXPECT_EQ(h.shost()->failed_count, 0u);
	EXPECT_FALSE(scsi_host_in_recovery(h.shost()));
	EXPECT_EQ(h.exec(0, {0x00, 0, 0, 0, 0, 0}).result, 0);
}

TEST(sim, mode_sense)
{
	sim_host h;
	make_lba48(h.m, 0);
	h.id()[84] |= 0x0040; // FUA commands, unused while fua is 0
	h.up();
	// All pages with a block descriptor: 4 + 8 + 12 + 20 + 12 bytes.
	std::vector<u8> all = h.ask({0x1A, 0, 0x3F, 0, 255, 0}, 255);
	EXPECT_EQ(all[0], 55);
	EXPECT_EQ(all[2], 0x00); // no DPOFUA
	EXPECT_EQ(all[3], 8);
	EXPECT_EQ(be(all, 4, 8), 0x200u);
	EXPECT_EQ(be(all, 12, 4), 0x010A8000u);
	EXPECT_EQ(be(all, 24, 2), 0x0812u);
	EXPECT_EQ(all[24 + 2], 0x04); // WCE: the cache is enabled
	EXPECT_EQ(all[24 + 12], 0x20); // DRA: look-ahead is not
	EXPECT_EQ(be(all, 44, 12), 0x0A0A02000000000000FFFF001Eull & 0xffffffffffffffffull);
	EXPECT_EQ(be(all, 44, 4), 0x0A0A0200u);
	EXPECT_EQ(be(all, 52, 4), 0xFFFF001Eu);
	// MODE SENSE(10) of the control page without the descriptor.
	std::vector<u8> ctl = h.ask({0x5A, 0x08, 0x0A, 0, 0, 0, 0, 0, 64, 0}, 64);
	EXPECT_EQ(be(ctl, 0, 2), 8u + 12 - 2);
	EXPECT_EQ(ctl[7], 0);
	EXPECT_EQ(ctl[8], 0x0A);

	h.refused({0x1A, 0, 0xFF, 0, 64, 0}, 0x05, 0x39, DIR_FROM_DEVICE, 64); // saved values
	h.refused({0x1A, 0, 0x48, 0, 64, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 64); // changeable values
	h.refused({0x1A, 0, 0x08, 0x01, 64, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 64); // a subpage
	h.refused({0x1A, 0, 0x1C, 0, 64, 0}, 0x05, 0x24, DIR_FROM_DEVICE, 64); // a page not kept
}

TEST(sim, commands_without_data_and_refusals)
{
	sim_host h;
	h.up();
	for (std::initializer_list<u8> cdb : {std::initializer_list<u8>{0x00, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0},
					      {0x0B, 0, 0, 0, 0, 0}, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0},
					      {0x1D, 0x04, 0, 0, 0, 0}, {0x1D, 0x0C, 0, 0, 0, 0}}) {
		EXPECT_EQ(h.exec(0, cdb).result, 0) << std::hex << (unsigned)*cdb.begin();
	}
	std::vector<u8> luns = h.ask({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16);
	EXPECT_EQ(be(luns, 0, 4), 8u);
	EXPECT_EQ(be(luns, 8, 8), 0u);
	// REQUEST SENSE: sense data with good status, nothing pending.
	std::vector<u8> rs = h.ask({0x03, 0, 0, 0, 18, 0}, 18, 0x08000000);
	EXPECT_EQ(h.m->nlog, h.before);

	h.refused({0x1D, 0x04, 0, 0, 4, 0}, 0x05, 0x24); // a parameter list
	h.refused({0x1D, 0x00, 0, 0, 0, 0}, 0x05, 0x24); // not the default self-test
	h.refused({0x04, 0, 0, 0, 0, 0}, 0x05, 0x24);
	h.refused({0x15, 0, 0, 0, 0, 0}, 0x05, 0x24);
	h.refused({0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x05, 0x24);
	h.refused({0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x05, 0x20);
}

} // namespace

namespace {

// DPOFUA with "zevuzo.fua" set: only for a 48-bit disk claiming FUA, not
// on the one firmware known to fail it, and not by PIO without multiple.
TEST(sim, mode_sense_dpofua)
{
	struct row {
		const char *what;
		const char *model, *rev;
		bool lba48, fua_word, dma;
		u8 multi;
		bool dpofua;
	} rows[] = {
		{"48-bit DMA disk with FUA", "ORVANE SFF DISK", "1.0", true, true, true, 0, true},
		{"no FUA commands", "ORVANE SFF DISK", "1.0", true, false, true, 0, false},
		{"28-bit disk", "ORVANE SFF DISK", "1.0", false, true, true, 0, false},
		{"the firmware that fails it", "Maxtor", "BANC1G10", true, true, true, 0, false},
		{"PIO without multiple", "ORVANE SFF DISK", "1.0", true, true, false, 0, false},
		{"PIO with multiple", "ORVANE SFF DISK", "1.0", true, true, false, 8, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		amh_opts o;
		o.dma = r.dma;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 4096), 0);
		set_model(h.m, 0, r.model, r.rev);
		if (r.lba48)
			make_lba48(h.m, 0);
		if (r.fua_word)
			h.m->dev[0].id[84] |= 0x0040;
		if (r.multi) {
			h.m->dev[0].id[59] = 0x0100 | r.multi;
			h.m->dev[0].multi = r.multi;
		}
		ASSERT_EQ(h.start(), 0);
		u8 ms[64] = {};
		ata_fua = 1;
		amh_result res = h.exec(0, {0x1A, 0x08, 0x08, 0, sizeof(ms), 0}, DIR_FROM_DEVICE, ms, sizeof(ms));
		ata_fua = 0;
		EXPECT_EQ(res.result, 0);
		EXPECT_EQ((ms[2] & 0x10) != 0, r.dpofua);
	}
}

} // namespace
