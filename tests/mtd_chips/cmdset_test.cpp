// The Intel/Sharp command set over the chip model: reads, word and buffer
// programs against an oracle of the array, erases over several regions
// with retries and suspension, lock bits, failures and the power states.
#include "chips_fixture.h"
#include <orvane/errno.h>
#include <orvane/socket.h>
#include <random>
#include "fake_delay.h"

namespace {

// 1 MB: eight 8 KB blocks, then fifteen of 64 KB.
flash_chip_model_config small_chip(bool buffered)
{
	flash_chip_model_config c;
	c.dev_size = 20;
	c.regions = {{0x2000, 8}, {0x10000, 15}};
	// This one field picks the program method: with a typical buffer time of 0 the command set
	// writes word by word, otherwise it uses the write buffer.
	c.buf_typ = buffered ? 7 : 0;
	return c;
}

int write(struct mtd_device *mtd, uint64_t to, const std::vector<uint8_t> &b, size_t *done)
{
	return mtd->write(mtd, to, b.size(), done, b.data());
}

int erase(struct mtd_device *mtd, uint64_t addr, uint64_t len)
{
	struct mtd_erase_request req = {};
	req.mtd = mtd;
	req.addr = addr;
	req.len = len;
	int ret = mtd->erase(mtd, &req);
	// Success must come with a finished request; after an error the state is left unchecked.
	if (!ret)
		EXPECT_EQ(req.state, ERASE_STATE_DONE);
	return ret;
}

std::vector<uint8_t> bytes(size_t n, unsigned seed)
{
	// A fixed seed yields the same bytes on every run, so a failure can be repeated.
	std::mt19937 r(seed);
	std::vector<uint8_t> b(n);
	for (auto &x : b)
		x = (uint8_t)r();
	return b;
}

// Four hardware partitions of 1 MB on one 4 MB chip of 64 KB blocks.
flash_chip_model_config partitioned_chip()
{
	flash_chip_model_config c;
	c.dev_size = 22;
	c.regions = {{0x10000, 64}};
	// Word writes only, so the partition tests follow a single program path.
	c.buf_typ = 0;
	c.features = 0x226; // with simultaneous operations
	// No burst data, one region of four identical partitions, one block type.
	c.ext_extra = {0x00, 0x00, 0x01, 0x04, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
	return c;
}

// Runs at each bus read of a map routed through hooked_read: another
// processor acting while the reader holds what it holds.
std::function<void(unsigned long)> on_read;
// Holds the map's own read function while hooked_read stands in for it. It has to be saved before
// the map is changed, or hooked_read would call itself without end.
u32 (*model_read)(struct flash_map *, unsigned long);
u32 hooked_read(struct flash_map *map, unsigned long ofs)
{
	if (on_read)
		on_read(ofs);
	return model_read(map, ofs);
}

// Nothing suspended or held, and the write enable off again.
void expect_idle(probed &p)
{
	// An oldstate other than CHIP_READY would mean an operation still waits to be resumed. The
	// current state is not tested, since a finished write or erase may leave the chip in
	// CHIP_STATUS.
	for (int i = 0; i < p.cfi()->numchips; i++)
		EXPECT_EQ(p.cfi()->chips[i].oldstate, CHIP_READY);
	EXPECT_FALSE(p.model.vpp);
}

} // namespace

TEST(cmdset, reads_return_the_array_in_any_mode_it_was_left_in)
{
	probed p(small_chip(false));
	ASSERT_NE(p.mtd, nullptr);
	auto pattern = bytes(p.model.data.size(), 1);
	p.model.data = pattern;
	// Leave the chip in query mode, then read across the region boundary.
	p.cfi()->chips[0].state = CHIP_CFI_QUERY;
	// The chip and its record are switched together, because the driver trusts the recorded state
	// when it decides whether to send a read-array command. Byte 0xAA is word 0x55 on the 16-bit
	// bus.
	p.model.map.write(&p.model.map, 0x98, 0xAA);
	std::vector<uint8_t> got(0x3001);
	size_t done = 0;
	// An odd start and an odd length: the range runs from 0xEFFF to 0x12000 and crosses from the 8
	// KB blocks into the 64 KB ones at 0x10000.
	ASSERT_EQ(p.mtd->read(p.mtd, 0xEFFF, got.size(), &done, got.data()), 0);
	EXPECT_EQ(done, got.size());
	EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + 0xEFFF));
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_READY);
	// One byte is left at 0xFFFFF, so a read of two is refused whole instead of being shortened.
	EXPECT_EQ(p.mtd->read(p.mtd, 0xFFFFF, 2, &done, got.data()), -EINVAL);
}

TEST(cmdset, word_writes_pad_unaligned_heads_and_tails_with_ones)
{
	probed p(small_chip(false));
	ASSERT_NE(p.mtd, nullptr);
	// Leaves out the commands of the probe, so the scan below meets those of this write only.
	p.model.writes.clear();
	size_t done = 0;
	ASSERT_EQ(write(p.mtd, 1, {0xA1, 0xB2, 0xC3}, &done), 0);
	EXPECT_EQ(done, 3u);
	// (0xFF, b0) at 0 and (b1, b2) at 2, each after the program command.
	std::vector<std::pair<uint32_t, uint32_t>> data_writes;
	// The bus write after each 0x40 carries the data word. Stopping one short of the end keeps i +
	// 1 in range.
	for (size_t i = 0; i + 1 < p.model.writes.size(); i++)
		if (p.model.writes[i].second == 0x40)
			data_writes.push_back(p.model.writes[i + 1]);
	ASSERT_EQ(data_writes.size(), 2u);
	// Words are big-endian on the bus, so the byte at address 1 is the low half of the word at 0.
	// The padding of 0xFF leaves its cells as they were, since programming cannot set a bit.
	EXPECT_EQ(data_writes[0], (std::pair<uint32_t, uint32_t>{0, 0xFFA1}));
	EXPECT_EQ(data_writes[1], (std::pair<uint32_t, uint32_t>{2, 0xB2C3}));
	EXPECT_EQ(p.model.data[0], 0xFF);
	EXPECT_EQ(p.model.data[4], 0xFF);
	expect_idle(p);
}

TEST(cmdset, writes_program_exactly_the_request)
{
	struct tcase {
		uint64_t to;
		size_t len;
	};
	// Disjoint: programming only clears bits, an overlap would AND.
	const tcase cases[] = {{0, 1}, {1, 1}, {3, 24}, {30, 70}, {0x105, 1}, {0x10A, 1}, {0x1FFF, 2},
			       {0xFFF00, 0x100}, {0x2003, 0x4003}};
	struct bus {
		int bw, il;
	};
	// One x16 chip, two x16 on a 32-bit bus, one x8.
	const bus layouts[] = {{2, 1}, {4, 2}, {1, 1}};
	// The six rounds pair every layout with both methods: k / 2 picks the bus and the low bit of k
	// the buffer, so k = 3 is the 32-bit bus with buffered writes.
	for (int k = 0; k < 6; k++) {
		bool buffered = k & 1;
		const bus layout = layouts[k / 2];
		auto cfg = small_chip(buffered);
		cfg.bankwidth = layout.bw;
		cfg.interleave = layout.il;
		probed p(cfg);
		ASSERT_NE(p.mtd, nullptr);
		// The oracle starts erased and is as long as the model's array, so comparing the two also
		// catches bytes programmed outside the requests.
		std::vector<uint8_t> expect(p.model.data.size(), 0xFF);
		unsigned seed = 10;
		for (const auto &c : cases) {
			auto b = bytes(c.len, seed++);
			size_t done = 0;
			ASSERT_EQ(write(p.mtd, c.to, b, &done), 0)
				<< c.to << " buffered " << buffered << " bus " << layout.bw << "/" << layout.il;
			EXPECT_EQ(done, c.len);
			std::copy(b.begin(), b.end(), expect.begin() + (long)c.to);
		}
		EXPECT_TRUE(p.model.data == expect) << "buffered " << buffered << " bus " << layout.bw;
		std::vector<uint8_t> back(0x4003);
		size_t done = 0;
		// Reads the longest request back through the driver too, from an odd address and with an
		// odd length; the comparison above looked straight into the model.
		ASSERT_EQ(p.mtd->read(p.mtd, 0x2003, back.size(), &done, back.data()), 0);
		EXPECT_TRUE(std::equal(back.begin(), back.end(), expect.begin() + 0x2003));
		expect_idle(p);
	}
}

TEST(cmdset, buffered_writes_split_at_buffer_boundaries)
{
	probed p(small_chip(true));
	ASSERT_NE(p.mtd, nullptr);
	EXPECT_TRUE(logged("Using buffer write method"));
	p.model.writes.clear();
	size_t done = 0;
	// Bytes 30 to 99 against buffers of 32 bytes: 30-31, 32-63, 64-95 and 96-99, or 1, 16, 16 and
	// 2 words.
	ASSERT_EQ(write(p.mtd, 30, bytes(70, 3), &done), 0);
	EXPECT_EQ(done, 70u);
	// Pieces of 2, 32, 32 and 4 bytes: the count after each set-up is the
	// number of words less one.
	std::vector<uint32_t> starts, counts;
	for (size_t i = 0; i + 1 < p.model.writes.size(); i++)
		if (p.model.writes[i].second == 0xE8) {
			// The set-up goes to the start of the buffer, not to the first byte written: the piece
			// at 30 is announced at 0.
			starts.push_back(p.model.writes[i].first);
			counts.push_back(p.model.writes[i + 1].second);
		}
	EXPECT_EQ(starts, (std::vector<uint32_t>{0, 32, 64, 96}));
	EXPECT_EQ(counts, (std::vector<uint32_t>{0, 15, 15, 1}));

	// An odd first byte starts from a word whose first byte is 0xFF.
	p.model.writes.clear();
	ASSERT_EQ(write(p.mtd, 0x201, {0x11, 0x22, 0x33}, &done), 0);
	size_t i = 0;
	// Mode commands may come before the set-up, so its position is searched for, and the assertion
	// below keeps the three entries after it in range.
	while (i < p.model.writes.size() && p.model.writes[i].second != 0xE8)
		i++;
	ASSERT_LT(i + 3, p.model.writes.size());
	EXPECT_EQ(p.model.writes[i + 1].second, 1u); // two words
	EXPECT_EQ(p.model.writes[i + 2], (std::pair<uint32_t, uint32_t>{0x200, 0xFF11}));
	EXPECT_EQ(p.model.writes[i + 3], (std::pair<uint32_t, uint32_t>{0x202, 0x2233}));
	expect_idle(p);
}

TEST(cmdset, writev_gathers_vectors_across_pieces)
{
	probed p(small_chip(true));
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_NE(p.mtd->writev, nullptr);
	auto a = bytes(5, 1), b = bytes(0, 2), c = bytes(61, 3), d = bytes(1, 4);
	struct kvec v[] = {{a.data(), a.size()}, {b.data(), 0}, {c.data(), c.size()}, {d.data(), d.size()}};
	size_t done = 0;
	// The 67 bytes cover 27 to 93. The first piece, 27-31, takes exactly the first vector; the
	// empty one must be passed over without ending the gathering; the last piece joins the tail of
	// the third vector with the single byte of the fourth.
	ASSERT_EQ(p.mtd->writev(p.mtd, v, 4, 27, &done), 0);
	EXPECT_EQ(done, 67u);
	std::vector<uint8_t> all = a;
	all.insert(all.end(), c.begin(), c.end());
	all.insert(all.end(), d.begin(), d.end());
	EXPECT_TRUE(std::equal(all.begin(), all.end(), p.model.data.begin() + 27));
	// The bytes on either side of the range must still be erased.
	EXPECT_EQ(p.model.data[26], 0xFF);
	EXPECT_EQ(p.model.data[27 + 67], 0xFF);
}

TEST(cmdset, erase_covers_blocks_of_several_regions)
{
	probed p(small_chip(false));
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_EQ(p.mtd->numeraseregions, 2);
	// With blocks of mixed sizes the device reports the largest as its erase size; the smaller
	// ones are found through the region list.
	EXPECT_EQ(p.mtd->erasesize, 0x10000u);
	std::fill(p.model.data.begin(), p.model.data.end(), 0x00);
	// The range ends at 0x30000 and takes in two blocks of 8 KB (0xC000, 0xE000) and two of 64 KB
	// (0x10000, 0x20000).
	ASSERT_EQ(erase(p.mtd, 0xC000, 0x4000 + 0x20000), 0);
	for (uint32_t ofs = 0; ofs < p.model.data.size(); ofs += 0x1000) {
		bool in = ofs >= 0xC000 && ofs < 0x30000;
		EXPECT_EQ(p.model.data[ofs], in ? 0xFF : 0x00) << std::hex << ofs;
		// Testing the last byte of each 4 KB step as well shows a block that was erased only in
		// part.
		EXPECT_EQ(p.model.data[ofs + 0xFFF], in ? 0xFF : 0x00) << std::hex << ofs;
	}
	EXPECT_EQ(p.model.erase_count(0xC000), 1);
	EXPECT_EQ(p.model.erase_count(0x20000), 1);
	EXPECT_EQ(p.model.erase_count(0x30000), 0);
	// An end inside a large block, and a start inside one.
	EXPECT_EQ(erase(p.mtd, 0xE000, 0x4000), -EINVAL);
	EXPECT_EQ(erase(p.mtd, 0x12000, 0x10000), -EINVAL);
	expect_idle(p);
}

TEST(cmdset, erase_errors_retry_and_report)
{
	struct tcase {
		int failures;
		uint8_t status;
		bool locked;
		int ret;
		int erases;
		const char *message;
	};
	// The status given is merged with the ready bit 0x80, so 0x20 is reported as 0xa0. A plain
	// erase failure is retried three times: three failures still end well on the fourth erase, a
	// fourth one gives -EIO. A bad sequence, bad VPP or a locked block is final after one attempt.
	const tcase cases[] = {
		{3, 0x20, false, 0, 4, "block erase failed at 0x00004000: status 0xa0. Retrying..."},
		{4, 0x20, false, -EIO, 4, "flash-model: block erase failed at 0x00004000 (status 0xa0)"},
		{1, 0x30, false, -EINVAL, 1, "flash-model: block erase error: (bad command sequence, status 0xb0)"},
		{1, 0x28, false, -EIO, 1, "flash-model: block erase error: (bad VPP)"},
		{0, 0, true, -EROFS, 1, nullptr},
	};
	for (const auto &c : cases) {
		probed p(small_chip(false));
		ASSERT_NE(p.mtd, nullptr);
		// 0x5A is neither erased nor fully programmed, so both a stray erase and a stray program
		// would show.
		std::fill(p.model.data.begin(), p.model.data.end(), 0x5A);
		p.model.erase_failures = c.failures;
		p.model.erase_fail_status = c.status;
		if (c.locked)
			p.model.set_locked(0x4000, true);
		// Removes the messages of the probe; the locked case requires a log that is still empty
		// after the erase.
		fake_printk_clear();
		EXPECT_EQ(erase(p.mtd, 0x4000, 0x2000), c.ret) << c.message;
		EXPECT_EQ(p.model.erase_count(0x4000), c.erases) << c.message;
		EXPECT_EQ(p.model.data[0x4000], c.ret ? 0x5A : 0xFF) << c.message;
		EXPECT_EQ(p.model.data[0x3FFF], 0x5A);
		EXPECT_EQ(p.model.data[0x6000], 0x5A);
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << fake_printk_log;
		else
			EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
		// The chip is left in status mode with its error cleared.
		EXPECT_EQ(p.model.map.read(&p.model.map, 0x4000), 0x80u) << c.message;
		expect_idle(p);
	}
}

TEST(cmdset, program_errors_report_and_program_nothing_else)
{
	struct tcase {
		bool buffered;
		bool locked;
		bool vpp;
		int ret;
		const char *message;
	};
	const tcase cases[] = {
		{false, false, false, -EINVAL, "flash-model: word write error (status 0x90)"},
		{true, false, false, -EINVAL, "flash-model: buffer write error (status 0x90)"},
		{false, true, false, -EROFS, nullptr},
		{true, true, false, -EROFS, nullptr},
		{false, false, true, -EIO, "flash-model: word write error (bad VPP)"},
		{true, false, true, -EIO, "flash-model: buffer write error (bad VPP)"},
	};
	for (const auto &c : cases) {
		auto cfg = small_chip(c.buffered);
		cfg.require_vpp = c.vpp;
		probed p(cfg);
		ASSERT_NE(p.mtd, nullptr);
		if (c.vpp)
			p.model.map.set_vpp = nullptr; // nobody enables writes
		if (c.locked)
			p.model.set_locked(0x4000, true);
		// A failure is armed only where nothing else makes the write fail, so each row has one
		// cause.
		if (!c.locked && !c.vpp)
			p.model.program_failures = 1;
		fake_printk_clear();
		size_t done = 0;
		EXPECT_EQ(write(p.mtd, 0x4002, bytes(8, 7), &done), c.ret);
		// Nothing may be counted as written when the first piece fails.
		EXPECT_EQ(done, 0u);
		EXPECT_TRUE(std::all_of(p.model.data.begin(), p.model.data.end(), [](uint8_t b) { return b == 0xFF; }));
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << fake_printk_log;
		// The status was cleared: the next program goes through.
		if (!c.locked && !c.vpp) {
			// The armed failure is used up, so this write succeeds only if the error bits are
			// gone. Locked and VPP rows are left out because their cause persists.
			ASSERT_EQ(write(p.mtd, 0x4002, {1, 2}, &done), 0);
			EXPECT_EQ(p.model.data[0x4002], 1);
		}
	}
}

TEST(cmdset, operations_that_never_finish_time_out)
{
	for (bool buffered : {false, true}) {
		auto cfg = small_chip(buffered);
		// The longest wait is the typical time shifted left by this exponent, so a small one
		// bounds it at four times the typical time.
		cfg.word_max = 2;
		cfg.buf_max = 2;
		probed p(cfg);
		ASSERT_NE(p.mtd, nullptr);
		// Set after the probe, so that only the operations below meet a chip that never becomes
		// ready.
		p.model.stuck = true;
		size_t done = 0;
		EXPECT_EQ(write(p.mtd, 0, {1, 2}, &done), -ETIME);
		EXPECT_TRUE(logged(buffered ? "flash-model: buffer write error (status timeout)"
					    : "flash-model: word write error (status timeout)"))
			<< fake_printk_log;
		// A stuck chip stays busy until it loses power.
		p.model.power_cycle();
		// The power cycle ended the busy state but left stuck set: the erase can start and then
		// hangs in its turn, giving -ETIME and not the -EIO of a chip found busy.
		EXPECT_EQ(erase(p.mtd, 0, 0x2000), -ETIME);
		EXPECT_TRUE(logged("flash-model: block erase error: (status timeout)"));
		EXPECT_EQ(p.cfi()->chips[0].state, CHIP_STATUS);
		p.model.power_cycle();
	}
}

TEST(cmdset, a_read_suspends_a_running_erase_and_resumes_it)
{
	auto cfg = small_chip(false);
	// The erase has to outlast several status polls, or it would be over before the eraser ever
	// sleeps.
	cfg.erase_polls = 50;
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	auto pattern = bytes(p.model.data.size(), 5);
	p.model.data = pattern;
	std::vector<uint8_t> got(16);
	int reads = 0;
	size_t log_at = 0;
	// Runs inside the eraser's sleep and plays the second task. The state check waits for the
	// erase to be under way, and counting before the read keeps a sleep within that read from
	// entering here again.
	chips_on_sleep = [&] {
		if (reads || p.cfi()->chips[0].state != CHIP_ERASING)
			return;
		reads++;
		log_at = p.model.writes.size();
		size_t done = 0;
		EXPECT_EQ(p.mtd->read(p.mtd, 0x40000, got.size(), &done, got.data()), 0);
		// The read must have resumed the erase before returning, so the eraser wakes to the state
		// it left.
		EXPECT_EQ(p.cfi()->chips[0].state, CHIP_ERASING);
	};
	p.model.writes.clear();
	EXPECT_EQ(erase(p.mtd, 0x20000, 0x10000), 0);
	// The lambda refers to locals of this test, so it is removed once the erase is over.
	chips_on_sleep = nullptr;
	ASSERT_EQ(reads, 1);
	EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + 0x40000));
	// Suspend and status, read array, then resume and status.
	std::vector<uint32_t> cmds;
	for (size_t i = log_at; i < p.model.writes.size() && cmds.size() < 5; i++)
		cmds.push_back(p.model.writes[i].second);
	// 0xB0 suspends, 0x70 selects the status to poll, 0xFF returns to the array for the data, and
	// 0xD0 with 0x70 resumes the erase and its polling.
	EXPECT_EQ(cmds, (std::vector<uint32_t>{0xB0, 0x70, 0xFF, 0xD0, 0x70}));
	EXPECT_EQ(p.model.data[0x20000], 0xFF);
	EXPECT_EQ(p.model.data[0x2FFFF], 0xFF);
	EXPECT_EQ(p.model.data[0x30000], pattern[0x30000]);
	expect_idle(p);
}

TEST(cmdset, a_suspension_gives_the_eraser_its_whole_timeout_again)
{
	auto cfg = small_chip(false);
	cfg.erase_typ = 1; // 2 ms typical,
	cfg.erase_max = 1; // 4 ms at most: four sleeps of 1 ms
	// Seven polls do not fit into four sleeps, so the undisturbed run times out. A read at the
	// third sleep starts the allowance afresh, and the rest then fits.
	cfg.erase_polls = 7;
	for (bool suspend : {false, true}) {
		probed p(cfg);
		ASSERT_NE(p.mtd, nullptr);
		int sleeps = 0;
		chips_on_sleep = [&] {
			// The count goes up in both runs and equals 3 only once, so sleeps inside the read
			// cannot start another.
			if (++sleeps == 3 && suspend) {
				uint8_t b[2];
				size_t done = 0;
				EXPECT_EQ(p.mtd->read(p.mtd, 0x40000, 2, &done, b), 0);
			}
		};
		EXPECT_EQ(erase(p.mtd, 0x20000, 0x10000), suspend ? 0 : -ETIME) << suspend;
		chips_on_sleep = nullptr;
		// The run that timed out leaves the chip busy; the power cycle frees it before the device
		// is destroyed.
		p.model.power_cycle();
	}
}

TEST(cmdset, lock_bits_guard_blocks_until_unlocked)
{
	auto cfg = small_chip(false);
	cfg.powerup_lock = true;
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	EXPECT_TRUE(p.mtd->flags & MTD_FLAG_POWERUP_LOCK);
	EXPECT_TRUE(logged("Using auto-unlock on power-up/resume"));
	size_t done = 0;
	EXPECT_EQ(write(p.mtd, 0x2000, {1, 2}, &done), -EROFS);
	// Unlocks exactly the second 8 KB block, 0x2000 to 0x4000; its neighbours on both sides must
	// stay locked.
	ASSERT_EQ(p.mtd->unlock(p.mtd, 0x2000, 0x2000), 0);
	EXPECT_FALSE(p.model.locked(0x2000));
	EXPECT_TRUE(p.model.locked(0x0000));
	EXPECT_TRUE(p.model.locked(0x4000));
	ASSERT_EQ(write(p.mtd, 0x2000, {1, 2}, &done), 0);
	ASSERT_EQ(p.mtd->lock(p.mtd, 0x2000, 0x2000), 0);
	EXPECT_TRUE(p.model.locked(0x2000));
	EXPECT_EQ(erase(p.mtd, 0x2000, 0x2000), -EROFS);
	// 0x1000 lies in the middle of an 8 KB block, so the range is refused, like a misaligned
	// erase.
	EXPECT_EQ(p.mtd->unlock(p.mtd, 0x1000, 0x2000), -EINVAL);
	expect_idle(p);
}

TEST(cmdset, suspend_keeps_unlocked_blocks_unlocked_over_a_power_cycle)
{
	auto cfg = small_chip(false);
	cfg.powerup_lock = true;
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_EQ(p.mtd->unlock(p.mtd, 0x20000, 0x10000), 0);
	// The lock bits have to be recorded here, while the chip still has power: the cycle below
	// locks every block again.
	ASSERT_EQ(p.mtd->suspend(p.mtd), 0);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_PM_SUSPENDED);
	p.model.power_cycle();
	EXPECT_TRUE(p.model.locked(0x20000));
	p.mtd->resume(p.mtd);
	// Unlocking during the resume leaves the chip in status mode; without blocks to unlock it
	// would come back as CHIP_READY.
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_STATUS);
	EXPECT_FALSE(p.model.locked(0x20000));
	EXPECT_TRUE(p.model.locked(0x10000));
	EXPECT_TRUE(p.model.locked(0x30000));
}

TEST(cmdset, suspend_refuses_a_chip_that_is_erasing)
{
	auto cfg = small_chip(false);
	cfg.erase_polls = 20;
	cfg.features = 0x06; // no power-up locking: no lock states to save
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	int tries = 0, ret = 0;
	chips_on_sleep = [&] {
		if (tries || p.cfi()->chips[0].state != CHIP_ERASING)
			return;
		tries++;
		// Called while the erase sleeps, so the result is kept and judged after the erase has
		// returned. The refusal must not disturb the erase, which still has to succeed.
		ret = p.mtd->suspend(p.mtd);
	};
	fake_printk_clear();
	EXPECT_EQ(erase(p.mtd, 0, 0x2000), 0);
	chips_on_sleep = nullptr;
	EXPECT_EQ(ret, -EAGAIN);
	EXPECT_TRUE(logged("Flash device refused suspend due to active operation (state 4)"));
	// With the erase done the same call is accepted, which shows that the earlier refusal left
	// nothing behind.
	ASSERT_EQ(p.mtd->suspend(p.mtd), 0);
	p.mtd->resume(p.mtd);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_READY);
}

TEST(cmdset, point_maps_the_window_and_unpoint_releases_it)
{
	probed p(small_chip(false));
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_NE(p.mtd->point, nullptr);
	size_t len = 0;
	void *virt = nullptr;
	resource_size_t phys = 0;
	ASSERT_EQ(p.mtd->point(p.mtd, 0x1000, 0x800, &len, &virt, &phys), 0);
	EXPECT_EQ(len, 0x800u);
	// The pointer leads straight into the model's array: point hands out the mapping itself, not a
	// copy.
	EXPECT_EQ(virt, p.model.data.data() + 0x1000);
	EXPECT_EQ(phys, p.model.map.phys + 0x1000);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_POINT);
	EXPECT_EQ(p.cfi()->chips[0].ref_point_counter, 1);
	// A read while pointed leaves the mapping alone.
	uint8_t b[4];
	size_t done = 0;
	ASSERT_EQ(p.mtd->read(p.mtd, 0, 4, &done, b), 0);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_POINT);
	p.mtd->unpoint(p.mtd, 0x1000, 0x800);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_READY);
	fake_printk_clear();
	// The count is already back to 0, so a second unpoint must warn rather than take it below
	// zero.
	p.mtd->unpoint(p.mtd, 0x1000, 0x800);
	EXPECT_TRUE(logged("flash-model: Warning: unpoint called on non pointed region"));
	EXPECT_EQ(p.mtd->point(p.mtd, 0xFF000, 0x2000, &len, &virt, &phys), -EINVAL);
	// Nothing at the very end: no chip record is looked at.
	len = 1;
	// The address gives chip index 0x100000 >> 20 = 1, one past the only record, so the empty
	// request has to return before the lookup. len starts at 1 to prove that the call sets it to
	// 0.
	EXPECT_EQ(p.mtd->point(p.mtd, p.mtd->size, 0, &len, &virt, &phys), 0);
	EXPECT_EQ(len, 0u);
}

TEST(cmdset, sync_waits_for_idle_chips_and_leaves_them_ready)
{
	auto cfg = small_chip(false);
	cfg.chip_sets = 2;
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	size_t done = 0;
	// The write goes to the second chip set alone and leaves that chip in status mode while the
	// first stays ready, so the sync meets two different states.
	ASSERT_EQ(write(p.mtd, 0x100000, {1, 2}, &done), 0);
	p.mtd->sync(p.mtd);
	EXPECT_EQ(p.cfi()->chips[0].state, CHIP_READY);
	// The sync gives each chip back the state it found, and oldstate returns to CHIP_READY so that
	// nothing looks suspended.
	EXPECT_EQ(p.cfi()->chips[1].state, CHIP_STATUS);
	EXPECT_EQ(p.cfi()->chips[1].oldstate, CHIP_READY);
}

TEST(cmdset, after_the_reboot_reset_every_operation_fails)
{
	probed p(small_chip(false));
	ASSERT_NE(p.mtd, nullptr);
	size_t done = 0;
	// Leaves the chip in status mode, so the reset has to send 0xFF to make the array readable
	// again.
	ASSERT_EQ(write(p.mtd, 0, {1, 2}, &done), 0);
	EXPECT_EQ(p.mtd->reboot_notifier.notifier_call(&p.mtd->reboot_notifier, 0, nullptr), NOTIFY_DONE);
	EXPECT_EQ(p.model.writes.back().second, 0xFFu);
	uint8_t b[2];
	EXPECT_EQ(p.mtd->read(p.mtd, 0, 2, &done, b), -EIO);
	EXPECT_EQ(write(p.mtd, 2, {1, 2}, &done), -EIO);
	EXPECT_EQ(erase(p.mtd, 0, 0x2000), -EIO);
}

TEST(cmdset, a_chip_left_busy_by_a_timeout_fails_later_operations_after_a_second)
{
	auto cfg = small_chip(false);
	cfg.word_max = 2;
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	p.model.stuck = true;
	size_t done = 0;
	ASSERT_EQ(write(p.mtd, 0, {1, 2}, &done), -ETIME);
	// Each microsecond's wait is a tick; a waiter that never gives up fails.
	long waits = 0;
	// The driver measures its deadline in jiffies, which stand still in a busy wait unless this
	// hook moves them. The limit of 100000 turns an endless wait into an abort.
	fake_delay_hook = [&] {
		jiffies++;
		if (++waits > 100000) {
			std::fprintf(stderr, "chips: a busy chip is waited for without end\n");
			std::abort();
		}
	};
	fake_printk_clear();
	uint8_t b[2];
	EXPECT_EQ(p.mtd->read(p.mtd, 0x100, 2, &done, b), -EIO);
	// Status 0x0 means that the ready bit 0x80 never came up.
	EXPECT_TRUE(logged("flash-model: Chip still busy after 1 second: status = 0x0")) << fake_printk_log;
	EXPECT_EQ(write(p.mtd, 2, {1, 2}, &done), -EIO);
	EXPECT_EQ(erase(p.mtd, 0, 0x2000), -EIO);
	// The hook counts in a local variable, so it must not outlive this test.
	fake_delay_hook = nullptr;
	// Each operation waits about a second, not the sum of them.
	EXPECT_LT(waits, 3 * 1100);
	// Once the chip answers again, so does the device.
	p.model.stuck = false;
	// Both steps are needed: with stuck cleared new operations can finish, and the power cycle
	// ends the one still hanging.
	p.model.power_cycle();
	ASSERT_EQ(write(p.mtd, 2, {1, 2}, &done), 0);
	EXPECT_EQ(p.model.data[2], 1);
}

TEST(cmdset, a_sync_while_a_partition_writer_tests_the_engine_owner_does_not_hang_it)
{
	probed p(partitioned_chip());
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_EQ(p.cfi()->numchips, 4);
	struct flash_map *map = &p.model.map;
	struct flash_chip *mine = &p.cfi()->chips[0], *owner = &p.cfi()->chips[2];
	// Partition 2 still owns the engine, idle in status mode (as a claim
	// that failed leaves it).
	owner->state = CHIP_STATUS;
	// All four partitions share this priv record, so a writer on partition 0 finds partition 2 as
	// owner and has to test it before taking the engine.
	mine->priv->writing = owner;
	// Puts the chip into status mode at the owner's address, to agree with the CHIP_STATUS
	// recorded above.
	map->write(map, 0x70, owner->start);
	// Another processor's sync takes partition 0 while its writer, with
	// partition 0's lock dropped, tests the owner...
	bool synced = false;
	model_read = map->read;
	map->read = hooked_read;
	on_read = [&](unsigned long ofs) {
		// A read at the owner's start marks the moment when the writer tests the owner. The flag
		// lets the sync in only once.
		if (synced || ofs != owner->start)
			return;
		synced = true;
		spin_lock(mine->mutex);
		// get_chip is called with the partition's lock held, as the driver does. The old state is
		// saved before CHIP_SYNCING replaces it, or there would be nothing to restore.
		EXPECT_EQ(get_chip(map, mine, mine->start, CHIP_SYNCING), 0);
		mine->oldstate = mine->state;
		mine->state = CHIP_SYNCING;
		spin_unlock(mine->mutex);
	};
	// ... and ends it while the writer sleeps on partition 0.
	chips_on_sleep = [&] {
		spin_lock(mine->mutex);
		// The hook runs at every sleep, so it acts only while the sync holds the partition. The
		// state is restored before the wake-up, because a writer woken earlier would find
		// CHIP_SYNCING and sleep again.
		if (mine->state == CHIP_SYNCING) {
			mine->state = mine->oldstate;
			mine->oldstate = CHIP_READY;
			wake_up(&mine->wq);
		}
		spin_unlock(mine->mutex);
	};
	size_t done = 0;
	// The writer must look at partition 0 again after retaking its lock. If it missed the sync and
	// was never able to go on, the fixture's bound on sleeps would abort the test.
	EXPECT_EQ(write(p.mtd, 0x100, {1, 2}, &done), 0);
	chips_on_sleep = nullptr;
	on_read = nullptr;
	map->read = model_read;
	EXPECT_TRUE(synced);
	EXPECT_EQ(p.model.data[0x100], 1);
	// The finished write gives up the engine, so no partition is left as owner.
	EXPECT_EQ(mine->priv->writing, nullptr);
	expect_idle(p);
}

TEST(cmdset, the_reboot_reset_shuts_down_every_hardware_partition)
{
	probed p(partitioned_chip());
	ASSERT_NE(p.mtd, nullptr);
	ASSERT_EQ(p.cfi()->numchips, 4);
	size_t done = 0;
	ASSERT_EQ(write(p.mtd, 0x10, {1, 2}, &done), 0);
	EXPECT_EQ(p.mtd->reboot_notifier.notifier_call(&p.mtd->reboot_notifier, 0, nullptr), NOTIFY_DONE);
	// Only partition 0 was written, yet every record has to be shut down; a partition passed over
	// would still accept the read and the write below.
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(p.cfi()->chips[i].state, CHIP_SHUTDOWN) << i;
		uint8_t b[2];
		EXPECT_EQ(p.mtd->read(p.mtd, (uint64_t)i << 20, 2, &done, b), -EIO) << i;
		EXPECT_EQ(write(p.mtd, ((uint64_t)i << 20) + 0x10, {1, 2}, &done), -EIO) << i;
	}
}

TEST(cmdset, interleaved_chips_report_either_chips_error)
{
	auto cfg = small_chip(false);
	cfg.interleave = 2; // two x8 chips on the 16-bit bus
	// Two chips of 2^19 bytes make the same 1 MB as small_chip, and their blocks of 0x1000 and
	// 0x8000 double to 0x2000 and 0x10000 on the bus.
	cfg.dev_size = 19;
	cfg.regions = {{0x1000, 8}, {0x8000, 15}};
	probed p(cfg);
	ASSERT_NE(p.mtd, nullptr);
	EXPECT_EQ(p.cfi()->interleave, 2);
	std::vector<uint8_t> expect(p.model.data.size(), 0xFF);
	auto b = bytes(301, 9);
	size_t done = 0;
	ASSERT_EQ(write(p.mtd, 0x3001, b, &done), 0);
	std::copy(b.begin(), b.end(), expect.begin() + 0x3001);
	EXPECT_TRUE(p.model.data == expect);
	// The 301 bytes from 0x3001 end at 0x312E, inside the block being erased, so the oracle goes
	// back to 0xFF there.
	ASSERT_EQ(erase(p.mtd, 0x2000, 0x2000), 0);
	std::fill(expect.begin() + 0x2000, expect.begin() + 0x4000, 0xFF);
	EXPECT_TRUE(p.model.data == expect);
	// Only the first chip fails: the merged status still says so.
	p.model.program_failures = 1;
	fake_printk_clear();
	EXPECT_EQ(write(p.mtd, 0x8000, {1, 2}, &done), -EINVAL);
	// Each chip answers in its own byte of the bus word: 0x80 is the chip that is ready without
	// error, 0x90 the one that also reports the program failure. Testing a single byte would miss
	// errors of the other chip.
	EXPECT_TRUE(logged("word write error (status 0x8090)")) << fake_printk_log;
}
