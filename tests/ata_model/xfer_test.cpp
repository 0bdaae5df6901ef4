// Data through the whole stack: SCSI reads and writes of a disk by PIO
// (single and multiple, by interrupt and polled) and by bus-master DMA
// over PRD tables, with 28- and 48-bit addresses; packet reads of a CD
// drive by PIO and DMA.
#include "model_env.h"

namespace {

struct xfer_row {
	const char *what;
	bool dma, polling, irq;
	u8 multi;
	u32 lba;
	u16 count; // > 256 sectors takes 48-bit commands
	u8 read_cmd, write_cmd;
};

const xfer_row xfer_rows[] = {
	{"DMA, LBA28", true, false, true, 0, 100, 64, 0xC8, 0xCA},
	{"DMA, LBA48", true, false, true, 0, 7, 320, 0x25, 0x35},
	{"PIO by interrupt", false, false, true, 0, 33, 9, 0x20, 0x30},
	{"PIO multiple by interrupt, LBA48", false, false, true, 8, 5, 300, 0x29, 0x39},
	{"PIO polled", false, true, true, 0, 2000, 17, 0x20, 0x30},
	{"PIO polled, no interrupt line, LBA48", false, true, false, 0, 1, 260, 0x24, 0x34},
	{"PIO multiple polled", false, true, false, 16, 40, 40, 0xC4, 0xC5},
};

TEST(xfer, read_and_write_through_every_road)
{
	for (const xfer_row &r : xfer_rows) {
		SCOPED_TRACE(r.what);
		amh_opts o;
		o.dma = r.dma;
		o.polling = r.polling;
		o.irq = r.irq;
		o.bsy_reads = 2;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 4096), 0);
		make_lba48(h.m, 0);
		if (r.multi) {
			h.m->dev[0].id[59] = 0x0100 | r.multi;
			h.m->dev[0].multi = r.multi;
		}
		fill_media(h.m, 0, 1);
		ASSERT_EQ(h.start(), 0);
		ASSERT_NE(h.sdev(0), nullptr);

		unsigned bytes = r.count * 512u;
		std::vector<u8> buf(bytes);
		unsigned dma_before = h.m->dma_runs;
		amh_result res = run(h, 0, cdb10(0x28, r.lba, r.count), DIR_FROM_DEVICE, buf.data(), bytes);
		EXPECT_EQ(res.result, 0);
		EXPECT_EQ(res.resid, 0);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + (u64)r.lba * 512, bytes), 0);
		EXPECT_EQ(h.count(0, r.read_cmd), 1u);
		EXPECT_EQ(h.m->dma_runs - dma_before, r.dma ? 1u : 0u);

		for (unsigned i = 0; i < bytes; i++)
			buf[i] = pattern_byte(i, 99);
		res = run(h, 0, cdb10(0x2A, r.lba, r.count), DIR_TO_DEVICE, buf.data(), bytes);
		EXPECT_EQ(res.result, 0);
		EXPECT_EQ(h.count(0, r.write_cmd), 1u);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + (u64)r.lba * 512, bytes), 0);
		// The neighbours of the range are untouched.
		EXPECT_EQ(h.m->dev[0].media[(u64)r.lba * 512 - 1], pattern_byte((u64)r.lba * 512 - 1, 1));
		EXPECT_EQ(h.m->dev[0].media[(u64)(r.lba + r.count) * 512], pattern_byte((u64)(r.lba + r.count) * 512, 1));
		if (r.irq && !r.polling)
			EXPECT_GT(h.irqs_delivered, 0u);
		if (!r.irq)
			EXPECT_EQ(h.irqs_delivered, 0u);
		EXPECT_EQ(h.eh_runs, 1) << "only the probe's error handling ran";
	}
}

// A large DMA read's PRD table: every entry stays inside its 64 KB window
// and the entries add up to the transfer.
TEST(xfer, prd_table_of_a_large_read)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 4096), 0);
	make_lba48(h.m, 0);
	fill_media(h.m, 0, 3);
	ASSERT_EQ(h.start(), 0);
	const unsigned count = 1000, bytes = count * 512;
	std::vector<u8> buf(bytes);
	EXPECT_EQ(run(h, 0, cdb16(0x88, 50, count), DIR_FROM_DEVICE, buf.data(), bytes).result, 0);
	EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + 50 * 512, bytes), 0);
	EXPECT_GT(h.m->prd_entries, 1u);
	EXPECT_EQ(h.m->prd_cross_64k, 0u);
	unsigned sum = 0;
	for (unsigned i = 0; i < h.m->prd_entries; i++)
		sum += h.m->prd_bytes[i];
	EXPECT_EQ(sum, bytes);
}

// CD drive reads: packet PIO on a PIO-only port, packet DMA on a BMDMA
// port, with the data of the medium.
TEST(xfer, cd_drive_reads_by_pio_and_dma)
{
	struct row {
		const char *what;
		bool dma, polling;
	} rows[] = {{"PIO", false, false}, {"PIO polled", false, true}, {"DMA", true, false}};
	for (const row &rw : rows) {
		bool dma = rw.dma;
		SCOPED_TRACE(rw.what);
		amh_opts o;
		o.dma = dma;
		o.polling = rw.polling;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_cdrom(h.m, 0, 64), 0);
		fill_media(h.m, 0, 5);
		ASSERT_EQ(h.start(), 0);
		ASSERT_NE(h.sdev(0), nullptr);
		std::vector<u8> buf(4 * 2048);
		unsigned dma_before = h.m->dma_runs;
		amh_result r = run(h, 0, cdb10(0x28, 3, 4), DIR_FROM_DEVICE, buf.data(), (unsigned)buf.size());
		EXPECT_EQ(r.result, 0);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + 3 * 2048, buf.size()), 0);
		EXPECT_EQ(h.m->dma_runs - dma_before, dma ? 1u : 0u);
		// Past the end: the drive's CHECK CONDITION reaches the caller with
		// its sense, fetched by the library.
		r = run(h, 0, cdb10(0x28, 64, 1), DIR_FROM_DEVICE, buf.data(), 2048);
		EXPECT_EQ(r.result & 0xff, 0x02);
		EXPECT_EQ(r.key(), 0x05);
		EXPECT_EQ(r.asc(), 0x21);
	}
}

} // namespace

namespace {

// Two disks on one channel, reads and writes by DMA in turn: each command
// selects its device, and neither store sees the other's data.
TEST(xfer, two_disks_in_turn)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 2048), 0);
	ASSERT_EQ(ata_sff_model_disk(h.m, 1, 2048), 0);
	fill_media(h.m, 0, 20);
	fill_media(h.m, 1, 21);
	ASSERT_EQ(h.start(), 0);
	ASSERT_NE(h.sdev(1), nullptr);
	std::vector<u8> buf(16 * 512);
	for (unsigned i = 0; i < 6; i++) {
		unsigned devno = i & 1;
		u32 lba = 10 + 16 * i;
		EXPECT_EQ(run(h, devno, cdb10(0x28, lba, 16), DIR_FROM_DEVICE, buf.data(), (unsigned)buf.size()).result, 0);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[devno].media + lba * 512, buf.size()), 0);
		for (auto &b : buf)
			b = (u8)(b ^ 0xff);
		EXPECT_EQ(run(h, devno, cdb10(0x2A, lba, 16), DIR_TO_DEVICE, buf.data(), (unsigned)buf.size()).result, 0);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[devno].media + lba * 512, buf.size()), 0);
		// The other disk's blocks there are as they were.
		EXPECT_EQ(h.m->dev[devno ^ 1].media[lba * 512], pattern_byte(lba * 512, 20 + (devno ^ 1)));
	}
	EXPECT_EQ(h.count(0, 0xCA) + h.count(1, 0xCA), 6u);
}

} // namespace
