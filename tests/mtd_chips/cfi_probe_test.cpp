// The query probe over the chip model: bus layouts, chip sets and aliases,
// the geometry and timings the command set derives, and tables it refuses.
#include "chips_fixture.h"
#include <orvane/errno.h>
#include "fake_module.h"
#include <algorithm>

namespace {

// bw is the bus width in bytes, il the number of chips side by side on it, and dev the base-two
// logarithm of one chip's size. block is the erase block of a single chip, so the device's block
// is il times larger. block * blocks must equal 1 << dev, or the probe refuses the table: 0x10000
// * 16 = 1 << 20.
flash_chip_model_config layout(int bw, int il, uint8_t dev, uint32_t block, uint32_t blocks)
{
	flash_chip_model_config c;
	c.bankwidth = bw;
	c.interleave = il;
	c.dev_size = dev;
	c.regions = {{block, blocks}};
	return c;
}

} // namespace

TEST(cfi_probe, finds_the_bus_layout_of_the_chips)
{
	struct tcase {
		int bw, il;
		uint8_t dev;
		int interleave, device_type;
		uint32_t chipshift;
		const char *line;
	};
	const tcase cases[] = {
		{2, 1, 24, 1, 2, 24, "flash-model: Found 1 x16 devices at 0x0 in 16-bit bank"},
		{2, 2, 23, 2, 1, 24, "flash-model: Found 2 x8 devices at 0x0 in 16-bit bank"},
		{1, 1, 20, 1, 1, 20, "flash-model: Found 1 x8 devices at 0x0 in 8-bit bank"},
		{4, 2, 22, 2, 2, 23, "flash-model: Found 2 x16 devices at 0x0 in 32-bit bank"},
		{4, 1, 21, 1, 4, 21, "flash-model: Found 1 x32 devices at 0x0 in 32-bit bank"},
	};
	for (const auto &c : cases) {
		// Sixteen blocks of 1 << (dev - 4) bytes fill a chip of any size, so each row has a valid
		// geometry: dev 24 gives blocks of 1 MB.
		probed p(layout(c.bw, c.il, c.dev, 1u << (c.dev - 4), 16));
		ASSERT_NE(p.mtd, nullptr) << c.line;
		EXPECT_EQ(p.cfi()->interleave, c.interleave) << c.line;
		EXPECT_EQ(p.cfi()->device_type, c.device_type) << c.line;
		// chipshift covers the whole interleaved set, not one chip: two chips of 2^23 bytes give
		// 24, and the device size follows as 1 << 24.
		EXPECT_EQ(p.cfi()->chipshift, c.chipshift) << c.line;
		EXPECT_EQ(p.cfi()->numchips, 1) << c.line;
		EXPECT_EQ(p.cfi()->mfr, 0x0089) << c.line;
		EXPECT_EQ(p.cfi()->id, 0x0018) << c.line;
		EXPECT_EQ(p.mtd->size, 1ull << c.chipshift) << c.line;
		// An erase on the bus reaches the interleaved chips together, so their blocks add up: dev
		// 22 with two chips gives 0x40000 * 2 = 0x80000.
		EXPECT_EQ(p.mtd->erasesize, (1u << (c.dev - 4)) * (uint32_t)c.il) << c.line;
		EXPECT_EQ(p.mtd->type, MTD_NORFLASH);
		EXPECT_EQ(p.mtd->flags & 0xC00u, 0xC00u);
		EXPECT_TRUE(logged(c.line)) << fake_printk_log;
	}
}

TEST(cfi_probe, further_chip_sets_are_found_and_mirrors_are_aliases)
{
	auto two = layout(2, 1, 20, 0x10000, 16);
	two.chip_sets = 2;
	probed p2(two);
	ASSERT_NE(p2.mtd, nullptr);
	EXPECT_EQ(p2.cfi()->numchips, 2);
	EXPECT_EQ(p2.cfi()->chips[1].start, 0x100000u);
	EXPECT_EQ(p2.mtd->size, 0x200000u);
	// The single region is repeated for each chip set, and the second entry is offset by the 1 MB
	// of the first set.
	EXPECT_EQ(p2.mtd->numeraseregions, 2);
	EXPECT_EQ(p2.mtd->eraseregions[1].offset, 0x100000u);
	EXPECT_TRUE(logged("Found 1 x16 devices at 0x100000 in 16-bit bank"));

	auto mirrored = layout(2, 1, 20, 0x10000, 16);
	// The window is twice the chip, so the same array answers again at 0x100000. Counting it as a
	// second chip would report 2 MB over 1 MB of cells.
	mirrored.window = 0x200000;
	mirrored.mirror = true;
	probed pm(mirrored);
	ASSERT_NE(pm.mtd, nullptr);
	EXPECT_EQ(pm.cfi()->numchips, 1);
	EXPECT_TRUE(logged("flash-model: Found an alias at 0x100000 for the chip at 0x0"));
	EXPECT_EQ(pm.mtd->size, 0x100000u);
}

TEST(cfi_probe, a_chip_holding_the_query_letters_as_data_does_not_hide_the_next)
{
	auto c = layout(2, 1, 20, 0x10000, 16);
	c.chip_sets = 2;
	// Built by hand rather than through probed, whose constructor probes at once: the array has to
	// be changed before the first query.
	flash_chip_model m(c);
	// The first set's array reads "QRY" where the query would answer.
	const uint8_t qry[] = {0x00, 'Q', 0x00, 'R', 0x00, 'Y'};
	// The query letters start at word 0x10, which is byte 0x20 on a 16-bit bus, and each letter
	// sits in the low byte of a big-endian word.
	std::copy(qry, qry + 6, m.data.begin() + 0x20);
	chips_boot();
	// Cleared just before the probe, so the check for an alias message sees this probe alone.
	fake_printk_clear();
	struct mtd_device *mtd = do_map_probe("cfi_probe", &m.map);
	ASSERT_NE(mtd, nullptr);
	EXPECT_EQ(((struct cfi_info *)m.map.fldrv_priv)->numchips, 2);
	EXPECT_FALSE(logged("Found an alias"));
	map_destroy(mtd);
}

TEST(cfi_probe, a_write_buffer_narrower_than_the_bus_falls_back_to_word_writes)
{
	auto c = layout(2, 1, 20, 0x10000, 16);
	// A buffer of 2^0 = 1 byte cannot hold even one 2-byte bus word.
	c.buf_shift = 0;
	probed p(c);
	ASSERT_NE(p.mtd, nullptr);
	EXPECT_TRUE(logged("flash-model: bad write buffer size 2^0, using word writes"));
	EXPECT_EQ(p.mtd->writev, nullptr);
	const uint8_t b[3] = {1, 2, 3};
	size_t done = 0;
	// The bytes go to 5, 6 and 7, so data[7] is the last of them. No 0xE8, the buffer set-up
	// command, may appear on the bus.
	ASSERT_EQ(p.mtd->write(p.mtd, 5, 3, &done, b), 0);
	EXPECT_EQ(p.model.data[7], 3);
	EXPECT_TRUE(p.model.offsets_of(0xE8).empty());
}

TEST(cfi_probe, a_chip_larger_than_the_window_is_cut_to_it)
{
	// The chip has 2^25 bytes (32768 KiB) and the window 2^24 (16384 KiB), so half of the chip
	// stays visible.
	auto c = layout(2, 1, 25, 0x20000, 256);
	c.window = 0x1000000;
	probed p(c);
	ASSERT_NE(p.mtd, nullptr);
	EXPECT_TRUE(logged("NOR chip too large to fit in mapping. Attempting to cope..."));
	EXPECT_TRUE(logged("Reducing visibility of 32768KiB chip to 16384KiB"));
	EXPECT_EQ(p.mtd->size, 0x1000000u);
	EXPECT_EQ(p.cfi()->numchips, 1);
	// Nothing past the window is reachable.
	size_t done = 0;
	uint8_t b[2];
	EXPECT_EQ(p.mtd->read(p.mtd, 0x1000000, 2, &done, b), -EINVAL);
}

TEST(cfi_probe, a_window_without_chips_gives_nothing)
{
	// An empty bus may idle low or high; neither level may pass for a query answer.
	for (uint32_t idle : {0x0u, 0xFFFFFFFFu}) {
		auto c = layout(2, 1, 20, 0x10000, 16);
		c.absent = true;
		c.absent_word = idle;
		probed p(c);
		EXPECT_EQ(p.mtd, nullptr) << idle;
		// A failed probe must leave no driver data behind on the map.
		EXPECT_EQ(p.model.map.fldrv_priv, nullptr);
	}
}

TEST(cfi_probe, bad_query_tables_are_refused_with_a_message)
{
	struct tcase {
		const char *what;
		std::function<void(std::vector<uint8_t> &)> edit;
		const char *message; // null: refused quietly (no chip)
	};
	// Each edit spoils one aspect of an otherwise valid table. Bytes 0x2D and 0x2E hold the block
	// count less one, low byte first: 0x0E means 15 blocks, and 15 * 0x10000 = 0xF0000 falls short
	// of 0x100000. The command set at 0x13 is low byte first too, so 0x34, 0x12 reads as 1234.
	const tcase cases[] = {
		{"device size 2^40", [](std::vector<uint8_t> &q) { q[0x27] = 40; }, "CFI device size 2^40 out of range"},
		{"device size 0", [](std::vector<uint8_t> &q) { q[0x27] = 0; }, "CFI device size 2^0 out of range"},
		{"no erase regions", [](std::vector<uint8_t> &q) { q[0x2C] = 0; }, nullptr},
		{"more regions than described", [](std::vector<uint8_t> &q) { q[0x2C] = 3; },
		 "erase region 1 has blocks of size 0"},
		{"regions short of the chip", [](std::vector<uint8_t> &q) { q[0x2D] = 0x0E; },
		 "Sum of regions (f0000) != total size of set of interleaved chips (100000)"},
		{"regions past the chip", [](std::vector<uint8_t> &q) { q[0x2D] = 0xFF; q[0x2E] = 0xFF; },
		 "Sum of regions ("},
		{"vendor table 1.6", [](std::vector<uint8_t> &q) { q[0x44] = '6'; },
		 "Unknown Intel/Sharp Extended Query version 1.6."},
		{"vendor table 2.0", [](std::vector<uint8_t> &q) { q[0x43] = '2'; q[0x44] = '0'; },
		 "Unknown Intel/Sharp Extended Query version 2.0."},
		{"unknown command set", [](std::vector<uint8_t> &q) { q[0x13] = 0x34; q[0x14] = 0x12; },
		 "Support for command set 1234 not present"},
		{"no command set", [](std::vector<uint8_t> &q) { q[0x13] = 0; q[0x14] = 0; },
		 "gen_probe: No supported Vendor Command Set found"},
		{"vendor table too fat",
		 [](std::vector<uint8_t> &q) {
			 // 1.3 with 255 hardware-partition regions of 255 block types each.
			 q.resize(0x2000);
			 // The resize comes first so that the whole run exists. Every count read from byte 21
			 // of the vendor table onwards is then 255, and the size needed for the table grows
			 // with those counts.
			 std::fill(q.begin() + 0x40 + 21, q.end(), 0xFF);
			 q[0x40 + 19] = 0;
			 q[0x40 + 20] = 0; // no burst data
		 },
		 "read_pri_intelext: cfi_pri_intelext is too fat"},
	};
	for (const auto &c : cases) {
		auto cfg = layout(2, 1, 20, 0x10000, 16);
		cfg.edit_query = c.edit;
		probed p(cfg);
		EXPECT_EQ(p.mtd, nullptr) << c.what;
		EXPECT_EQ(p.model.map.fldrv_priv, nullptr) << c.what;
		// A null message asks only for the refusal; the log is not checked for being empty.
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << c.what << ": " << fake_printk_log;
	}
}

TEST(cfi_probe, timings_come_from_the_query_table)
{
	auto c = layout(2, 1, 20, 0x10000, 16);
	c.word_typ = 4;
	c.word_max = 4;
	c.buf_typ = 6;
	c.buf_max = 3;
	c.erase_typ = 9;
	c.erase_max = 2;
	probed p(c);
	ASSERT_NE(p.mtd, nullptr);
	const struct flash_chip &ch = p.cfi()->chips[0];
	// Typical times are powers of two and each maximum is the typical time shifted by its own
	// exponent: 2^4 = 16 and 16 << 4 = 256 microseconds. Erase exponents count milliseconds: 2^9
	// ms = 512000 and 512000 << 2 = 2048000.
	EXPECT_EQ(ch.word_write_time, 16);
	EXPECT_EQ(ch.word_write_time_max, 256);
	EXPECT_EQ(ch.buffer_write_time, 64);
	EXPECT_EQ(ch.buffer_write_time_max, 512);
	EXPECT_EQ(ch.erase_time, 512000);
	EXPECT_EQ(ch.erase_time_max, 2048000);

	auto z = layout(2, 1, 20, 0x10000, 16);
	z.word_typ = z.word_max = z.buf_typ = z.buf_max = z.erase_typ = z.erase_max = 0;
	probed pz(z);
	ASSERT_NE(pz.mtd, nullptr);
	const struct flash_chip &cz = pz.cfi()->chips[0];
	// A zero exponent counts as no figure, not as 2^0 = 1. Word and erase times fall back to
	// defaults with a maximum eight times as long, while the buffer times stay 0.
	EXPECT_EQ(cz.word_write_time, 50000);
	EXPECT_EQ(cz.word_write_time_max, 400000);
	EXPECT_EQ(cz.buffer_write_time, 0);
	EXPECT_EQ(cz.buffer_write_time_max, 0);
	EXPECT_EQ(cz.erase_time, 2000000);
	EXPECT_EQ(cz.erase_time_max, 16000000);

	// Exponents no chip has are held at the largest time instead of wrapping.
	auto big = layout(2, 1, 20, 0x10000, 16);
	// 2^30 ms shifted by another 30 is far beyond a 32-bit int.
	big.erase_typ = 30;
	big.erase_max = 30;
	probed pb(big);
	ASSERT_NE(pb.mtd, nullptr);
	EXPECT_EQ(pb.cfi()->chips[0].erase_time_max, 0x7FFFFFFF);
}

TEST(cfi_probe, hardware_partitions_split_the_chip)
{
	auto c = layout(2, 1, 22, 0x10000, 64);
	c.ext_minor = '3';
	c.features = 0x226; // with simultaneous operations
	// No burst data, one region of four identical partitions, one block type.
	c.ext_extra = {0x00, 0x00, 0x01, 0x04, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
	probed p(c);
	ASSERT_NE(p.mtd, nullptr);
	// The chip records now stand for partitions: 4 MB over four is 1 MB each, so chipshift drops
	// from 22 to 20.
	EXPECT_EQ(p.cfi()->numchips, 4);
	EXPECT_EQ(p.cfi()->chipshift, 20u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(p.cfi()->chips[i].start, (uint32_t)i << 20);
		// Partitions of one chip share a single priv record, but each needs its own lock. A record
		// copied whole would still point at the lock of its source, hence the check on the mutex
		// pointer.
		EXPECT_EQ(p.cfi()->chips[i].priv, p.cfi()->chips[0].priv);
		EXPECT_EQ(p.cfi()->chips[i].mutex, &p.cfi()->chips[i]._spinlock);
	}
	// Without this the comparison in the loop would also pass with every priv null.
	EXPECT_NE(p.cfi()->chips[0].priv, nullptr);
	EXPECT_TRUE(logged("flash-model: 1 set(s) of 1 interleaved chips --> 4 partitions of 1024 KiB"));

	// Partitions narrower than a block are refused.
	auto bad = c;
	// The partition count is stored low byte first, so 0x00, 0x01 reads as 256, and 4 MB / 256 =
	// 16 KiB.
	bad.ext_extra[3] = 0x00;
	bad.ext_extra[4] = 0x01; // 256 partitions of 16 KiB, blocks of 64 KiB
	probed pb(bad);
	EXPECT_EQ(pb.mtd, nullptr);
	EXPECT_TRUE(logged("cfi_intelext_partition_fixup: bad number of hw partitions (256)"));
}

TEST(cfi_probe, varsize_walk_refuses_misaligned_ranges_without_touching_the_chip)
{
	probed p(layout(2, 1, 24, 0x20000, 128));
	ASSERT_NE(p.mtd, nullptr);
	// Drops the probe's own commands, so that an empty log at the end speaks for the erase calls
	// alone.
	p.model.writes.clear();
	struct mtd_erase_request req = {};
	req.mtd = p.mtd;
	struct tcase {
		uint64_t addr, len;
	};
	// With 128 KB blocks on 16 MB: a start in mid-block, a length of half a block, a start at the
	// very end, and an aligned range that runs one block past the end (0xFE0000 + 0x40000 =
	// 0x1020000).
	for (auto c : {tcase{0x10000, 0x20000}, tcase{0, 0x10000}, tcase{0x1000000, 0x20000},
		       tcase{0xFE0000, 0x40000}}) {
		req.addr = c.addr;
		req.len = c.len;
		EXPECT_EQ(p.mtd->erase(p.mtd, &req), -EINVAL) << c.addr << "+" << c.len;
	}
	EXPECT_TRUE(p.model.writes.empty());
}

TEST(cfi_probe, varsize_walk_keeps_to_a_region_whose_blocks_start_off_their_size_grid)
{
	// 1 MB: three 8 KB blocks, fifteen of 64 KB from 24 KB on, five of 8 KB.
	auto c = layout(2, 1, 20, 0x2000, 3);
	// The small blocks end at 0x6000, so the 64 KB blocks start at 0x6000, 0x16000, 0x26000 and so
	// on, never on a multiple of their own size.
	c.regions = {{0x2000, 3}, {0x10000, 15}, {0x2000, 5}};
	probed p(c);
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_EQ(p.mtd->numeraseregions, 3);
	// Erased cells read 0xFF, so a zeroed array shows any block erased by mistake.
	std::fill(p.model.data.begin(), p.model.data.end(), 0x00);
	p.model.writes.clear();
	struct mtd_erase_request req = {};
	req.mtd = p.mtd;
	// Ends and starts on multiples of 64 KB, inside the region's blocks.
	struct tcase {
		uint64_t addr, len;
	};
	// Masking these addresses with the block size less one gives 0, so only a check relative to
	// the region's start at 0x6000 refuses them. The first range, for example, ends at 0x10000,
	// inside the block from 0x6000 to 0x16000.
	for (auto t : {tcase{0, 0x10000}, tcase{0x10000, 0x10000}, tcase{0x20000, 0x10000}}) {
		req.addr = t.addr;
		req.len = t.len;
		EXPECT_EQ(p.mtd->erase(p.mtd, &req), -EINVAL) << t.addr << "+" << t.len;
	}
	EXPECT_TRUE(p.model.writes.empty());
	EXPECT_TRUE(std::all_of(p.model.data.begin(), p.model.data.end(), [](uint8_t b) { return b == 0; }));
	// The region's own blocks, from the small ones before it.
	req.addr = 0x4000;
	// One 8 KB block from 0x4000 to 0x6000, then the first 64 KB block up to 0x16000.
	req.len = 0x2000 + 0x10000;
	ASSERT_EQ(p.mtd->erase(p.mtd, &req), 0);
	for (uint32_t ofs = 0; ofs < p.model.data.size(); ofs += 0x1000)
		EXPECT_EQ(p.model.data[ofs], ofs >= 0x4000 && ofs < 0x16000 ? 0xFF : 0x00) << std::hex << ofs;
}

TEST(chip_registry, an_unknown_probe_name_costs_one_module_request)
{
	chips_boot();
	fake_module_reset();
	flash_chip_model m(layout(2, 1, 20, 0x10000, 16));
	EXPECT_EQ(do_map_probe("no_such_probe", &m.map), nullptr);
	// The name is asked for once; when it is still unknown the probe gives up, before any command
	// reaches the chip.
	EXPECT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "no_such_probe");
	EXPECT_TRUE(m.writes.empty());
}
