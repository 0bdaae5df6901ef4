// The sim's tape drive, driven through the sim's template with hand-made
// commands: the tape driver's tests trust these answers.
#include "kheaders_prep.h"
#include "scsi_sim_tape.h"
#include <orvane/slab.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>

namespace {

// The results are read from the command as soon as queuecommand returns, so completion has nothing
// to do.
void no_done(struct scsi_cmd *) {}

// A sim with one tape unit at 0/0/0, and just enough of a host and a device for the template's
// queuecommand to be called directly.
struct bench {
	scsi_sim *sim;
	scsi_host *host;
	scsi_device *dev;
	scsi_sim_lu *lu;
	scsi_sim_tape *t;

	bench()
	{
		sim = scsi_sim_create(1, 1);
		// The extra pointer of room is the private area, which holds the sim's address for the
		// template.
		host = (scsi_host *)kzalloc(sizeof(scsi_host) + sizeof(void *), GFP_KERNEL);
		host->methods = &scsi_sim_template;
		*(scsi_sim **)host->private_area = sim;
		dev = (scsi_device *)kzalloc(sizeof(scsi_device), GFP_KERNEL);
		dev->host = host;
		lu = scsi_sim_lu_add_kind(sim, 0, 0, 0, &scsi_sim_tape_kind);
		// t stays null if the unit could not be made; the first test asserts on that.
		t = lu ? scsi_sim_tape_of(lu) : nullptr;
	}
	~bench()
	{
		scsi_sim_destroy(sim);
		kfree(dev);
		kfree(host);
	}
};

// One command with its sense and a data buffer of two pages.
struct cmd_box {
	// Page-aligned because the address of each half is handed to sg_set_page as if it were a
	// struct page pointer.
	alignas(4096) u8 data[2][4096];
	u8 sense[96];
	u8 cdb[16];
	sg_entry sg[2];
	scsi_cmd cmd;

	// The command runs inside the constructor: once the object exists, its status, sense and data
	// can be read, and the order of declarations in a test is the order of commands on the tape.
	// len is the transfer length in either direction, at most 8192; out is given only for data
	// going to the drive.
	cmd_box(bench &b, std::initializer_list<u8> bytes, unsigned len = 0, const void *out = nullptr)
	{
		// Without the wipe, a command that leaves no sense or residue would show old stack bytes
		// in key(), flags() and the residual.
		memset(this, 0, sizeof(*this));
		unsigned i = 0;
		for (u8 v : bytes)
			cdb[i++] = v;
		cmd.device = b.dev;
		cmd.cdb = cdb;
		cmd.cdb_length = (u16)i;
		cmd.sense = sense;
		if (out)
			memcpy(data, out, len);
		// With len 0 the command has no scatter list and a zero length, as for REWIND or SPACE.
		if (len) {
			sg_init_table(sg, 2);
			unsigned first = len < 4096 ? len : 4096;
			sg_set_page(&sg[0], (struct page *)data[0], first, 0);
			// A length of 5000 gives entries of 4096 and 904 bytes. sg_init_table puts the end
			// mark on the second entry, so a transfer of one page or less has to set it on the
			// first.
			if (len > 4096)
				sg_set_page(&sg[1], (struct page *)data[1], len - 4096, 0);
			else
				sg_mark_end(&sg[0]);
			cmd.data.sg_table.sgl = sg;
			cmd.data.sg_table.nents = cmd.data.sg_table.orig_nents = len > 4096 ? 2 : 1;
			cmd.data.length = len;
		}
		scsi_sim_template.queuecommand(&cmd, no_done);
	}
	bool good() const { return cmd.result == 0; }
	// This and the next three accessors read fixed-format sense; once desc_sense is set, a test
	// has to look at the raw bytes.
	u8 key() const { return sense[2] & 0xf; }
	// The top three bits of byte 2: 0x80 filemark, 0x40 end of medium, 0x20 incorrect length
	// (ILI).
	u8 flags() const { return sense[2] & 0xe0; }
	u8 ascq() const { return sense[13]; }
	// Big-endian and signed: a residue of 256 - 3000 = -2744 arrives as 0xFFFFF548.
	int info() const { return (int)((u32)sense[3] << 24 | (u32)sense[4] << 16 | (u32)sense[5] << 8 | sense[6]); }
	u8 *bytes() { return &data[0][0]; }
};

// i * 7 alone repeats every 256 bytes as a u8; adding i >> 8 makes the byte at 256 one more than
// the byte at 0, so data shifted by a whole 256 or 512 bytes is noticed.
u8 pattern(unsigned i, unsigned seed) { return (u8)(i * 7 + seed * 13 + (i >> 8)); }

void fill(u8 *buf, unsigned len, unsigned seed)
{
	for (unsigned i = 0; i < len; i++)
		buf[i] = pattern(i, seed);
}

bool holds(const u8 *buf, unsigned len, unsigned seed)
{
	for (unsigned i = 0; i < len; i++)
		if (buf[i] != pattern(i, seed))
			return false;
	return true;
}

// Writes one block of len bytes: with the fixed bit in byte 1 clear, the 24-bit count is in bytes,
// so 3000 goes out as 0x00, 0x0b, 0xb8. len may not exceed the static buffer. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void write_var(bench &b, unsigned len, unsigned seed)
{
	static u8 buf[8192];
	fill(buf, len, seed);
	cmd_box w(b, {0x0a, 0, (u8)(len >> 16), (u8)(len >> 8), (u8)len, 0}, len, buf);
	ASSERT_TRUE(w.good());
}

// READ POSITION returns the block address big-endian in bytes 4 to 7. Filemarks count as objects
// just like blocks, and asking does not move the tape.
u32 position(bench &b)
{
	cmd_box rp(b, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
	EXPECT_TRUE(rp.good());
	const u8 *p = rp.bytes() + 4;
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

TEST(st_tape_sim, identity_limits_and_block_descriptor)
{
	bench b;
	ASSERT_NE(b.t, nullptr);
	cmd_box inq(b, {0x12, 0, 0, 0, 36, 0}, 36);
	// Device type 1 is sequential access, and 0x80 in the next byte marks removable media.
	EXPECT_EQ(inq.bytes()[0], 1);
	EXPECT_EQ(inq.bytes()[1], 0x80);
	EXPECT_EQ(memcmp(inq.bytes() + 16, "SIMTAPE", 7), 0);

	cmd_box rbl(b, {0x05, 0, 0, 0, 0, 0}, 6);
	EXPECT_TRUE(rbl.good());
	// The largest block is the 24-bit 0x040000, 256 KB; the smallest, in the last two bytes, is 1.
	const u8 want_rbl[6] = {0, 0x04, 0x00, 0x00, 0, 1};
	EXPECT_EQ(memcmp(rbl.bytes(), want_rbl, 6), 0);

	b.lu->write_protect = true;
	cmd_box ms(b, {0x1a, 0, 0, 0, 12, 0}, 12);
	// Four header bytes and an eight-byte descriptor make 12, and the length byte does not count
	// itself.
	EXPECT_EQ(ms.bytes()[0], 11);
	// 0x80 is write protection, 0x10 is buffered mode 1, which the MODE SELECT below turns off.
	EXPECT_EQ(ms.bytes()[2], 0x80 | 0x10);
	EXPECT_EQ(ms.bytes()[3], 8);
	EXPECT_EQ(ms.bytes()[4], 0x40);
	EXPECT_EQ(ms.bytes()[11], 0);

	// MODE SELECT: density and a fixed block size; outside the limits is refused.
	const u8 sel[12] = {0, 0, 0x00, 8, 0x45, 0, 0, 0, 0, 0, 0x02, 0x00};
	cmd_box s(b, {0x15, 0x10, 0, 0, 12, 0}, 12, sel);
	EXPECT_TRUE(s.good());
	// Bytes 9 to 11 of the list are the block length, 0x000200 = 512; byte 4 is the density.
	EXPECT_EQ(b.t->block_size, 512u);
	EXPECT_EQ(b.t->density, 0x45);
	EXPECT_EQ(b.t->buffer_mode, 0);
	// 0x080000 is 512 KB, above the 256 KB limit. The list also asks for buffered mode, so the
	// checks below prove that a refused list changes nothing, not even its valid half.
	const u8 big[12] = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x08, 0x00, 0x00};
	cmd_box bad(b, {0x15, 0x10, 0, 0, 12, 0}, 12, big);
	EXPECT_EQ(bad.key(), 5);
	EXPECT_EQ(b.t->block_size, 512u);
	EXPECT_EQ(b.t->buffer_mode, 0);

	// The compression page reports what was set.
	b.t->compression_on = true;
	// The 0x08 in byte 1 leaves out the block descriptor, so the page starts right after the
	// four-byte header.
	cmd_box pg(b, {0x1a, 0x08, 0x0f, 0, 64, 0}, 64);
	EXPECT_EQ(pg.bytes()[3], 0);
	EXPECT_EQ(pg.bytes()[4], 0x0f);
	EXPECT_EQ(pg.bytes()[6], 0xc0);
	cmd_box nopage(b, {0x1a, 0, 0x2a, 0, 64, 0}, 64);
	EXPECT_EQ(nopage.key(), 5);
}

TEST(st_tape_sim, variable_blocks_filemarks_and_lengths)
{
	bench b;
	write_var(b, 1000, 1);
	write_var(b, 3000, 2);
	cmd_box fm(b, {0x10, 0, 0, 0, 1, 0});
	EXPECT_TRUE(fm.good());
	write_var(b, 5000, 3);
	// Two blocks, a filemark and a third block: four objects.
	EXPECT_EQ(position(b), 4u);
	cmd_box rew(b, {0x01, 0, 0, 0, 0, 0});
	EXPECT_EQ(position(b), 0u);

	cmd_box r1(b, {0x08, 0, 0, 0x03, 0xe8, 0}, 1000);
	EXPECT_TRUE(r1.good());
	EXPECT_TRUE(holds(r1.bytes(), 1000, 1));
	// Asking for less: the first bytes and ILI with a negative residue.
	cmd_box r2(b, {0x08, 0, 0, 0x01, 0x00, 0}, 256);
	EXPECT_EQ(r2.flags(), 0x20);
	EXPECT_EQ(r2.info(), 256 - 3000);
	EXPECT_TRUE(holds(r2.bytes(), 256, 2));
	// All 256 bytes asked for were transferred, so the residual is 0 even though the block was
	// longer. The rest of the block is skipped: the next read meets the filemark.
	EXPECT_EQ(r2.cmd.data.residual, 0);
	// The filemark: no data, the whole count as residue, past the mark.
	cmd_box r3(b, {0x08, 0, 0, 0x10, 0x00, 0}, 4096);
	EXPECT_EQ(r3.key(), 0);
	EXPECT_EQ(r3.flags(), 0x80);
	EXPECT_EQ(r3.ascq(), 1);
	EXPECT_EQ(r3.info(), 4096);
	// Asking for more: with SILI no check, only the residue.
	cmd_box r4(b, {0x08, 2, 0, 0x20, 0x00, 0}, 8192);
	EXPECT_TRUE(r4.good());
	EXPECT_EQ(r4.cmd.data.residual, 8192 - 5000);
	EXPECT_TRUE(holds(r4.bytes(), 5000, 3));
	cmd_box eod(b, {0x08, 0, 0, 0x01, 0x00, 0}, 256);
	// Key 8 is blank check: nothing is recorded here, and no filemark is reported.
	EXPECT_EQ(eod.key(), 8);
	EXPECT_EQ(eod.flags(), 0);

	// Without SILI a short block is ILI with a positive residue.
	cmd_box back(b, {0x11, 0, 0xff, 0xff, 0xff, 0});
	EXPECT_TRUE(back.good());
	cmd_box r5(b, {0x08, 0, 0, 0x20, 0x00, 0}, 8192);
	EXPECT_EQ(r5.flags(), 0x20);
	EXPECT_EQ(r5.info(), 8192 - 5000);

	// Writing in the middle cuts what follows.
	cmd_box rew2(b, {0x01, 0, 0, 0, 0, 0});
	cmd_box sp(b, {0x11, 0, 0, 0, 1, 0});
	write_var(b, 10, 9);
	cmd_box sp2(b, {0x11, 0, 0, 0, 1, 0});
	EXPECT_EQ(sp2.key(), 8);
	EXPECT_EQ(sp2.info(), 1);
	// The new block replaced object 1, and the old filemark and last block went with it; the SPACE
	// above therefore had its whole count of 1 left over.
	EXPECT_EQ(b.t->parts[0].nobjs, 2u);
}

TEST(st_tape_sim, fixed_blocks_stop_at_marks_and_odd_blocks)
{
	bench b;
	b.t->block_size = 512;
	u8 buf[4096];
	fill(buf, 2048, 4);
	// With the fixed bit set the count is in blocks: 4 * 512 = 2048 bytes, recorded as four
	// objects.
	cmd_box w(b, {0x0a, 1, 0, 0, 4, 0}, 2048, buf);
	EXPECT_TRUE(w.good());
	cmd_box fm(b, {0x10, 0, 0, 0, 1, 0});
	// The fixed bit is clear here, so this is one block of 100 bytes in spite of the block size of
	// 512.
	write_var(b, 100, 5);
	cmd_box rew(b, {0x01, 0, 0, 0, 0, 0});

	// Eight asked, four there before the filemark.
	cmd_box r(b, {0x08, 1, 0, 0, 8, 0}, 4096);
	EXPECT_EQ(r.flags(), 0x80);
	// The information field counts blocks, 8 - 4, while the residual below counts bytes.
	EXPECT_EQ(r.info(), 4);
	EXPECT_EQ(r.cmd.data.residual, 4096 - 2048);
	EXPECT_TRUE(holds(r.bytes(), 2048, 4));
	EXPECT_EQ(position(b), 5u);
	// A block of another size is passed with ILI and not transferred.
	cmd_box odd(b, {0x08, 1, 0, 0, 2, 0}, 1024);
	EXPECT_EQ(odd.flags(), 0x20);
	// The odd block does not count as read, so both requested blocks remain, yet the position
	// moves past it.
	EXPECT_EQ(odd.info(), 2);
	EXPECT_EQ(position(b), 6u);
	cmd_box end(b, {0x08, 1, 0, 0, 2, 0}, 1024);
	EXPECT_EQ(end.key(), 8);
	EXPECT_EQ(end.info(), 2);
	// Fixed transfers without a block size are refused.
	b.t->block_size = 0;
	cmd_box nobs(b, {0x08, 1, 0, 0, 1, 0}, 512);
	EXPECT_EQ(nobs.key(), 5);
}

TEST(st_tape_sim, space_locate_and_position)
{
	bench b;
	// file 0: 2 blocks | file 1: 3 blocks | file 2: 1 block, then end of data
	for (unsigned f = 0, n[3] = {2, 3, 1}; f < 3; f++) {
		for (unsigned i = 0; i < n[f]; i++) {
			ASSERT_EQ(scsi_sim_tape_append(b.lu, 0, SCSI_SIM_TAPE_DATA, "abcd", 4), 0);
		}
		if (f < 2) {
			ASSERT_EQ(scsi_sim_tape_append(b.lu, 0, SCSI_SIM_TAPE_FILEMARK, nullptr, 0), 0);
		}
	}
	// Each case is a SPACE code and count, the start and expected end position, and the expected
	// sense. Objects 0 and 1 are blocks, 2 is a filemark, 3 to 5 are blocks, 6 is a filemark, 7 is
	// a block, and 8 is end of data. Five blocks from 0 pass two, meet the mark and stop at 3 with
	// 5 - 2 = 3 left; three back from 5 pass two and stop at 2 with -1 left.
	struct {
		u8 code;
		int count;
		u32 from, to;
		u8 key, flags;
		int info;
	} cases[] = {
		{1, 2, 0, 7, 0, 0, 0},        // two filemarks forward: start of file 2
		{1, -1, 7, 6, 0, 0, 0},       // one back: before the second mark
		{1, 3, 0, 8, 8, 0, 1},        // end of data first
		{1, -1, 2, 0, 0, 0x40, -1},   // beginning of partition
		{0, 5, 0, 3, 0, 0x80, 3},     // blocks: stop past the filemark
		{0, -3, 5, 2, 0, 0x80, -1},   // backwards: stop before it
		{0, -2, 2, 0, 0, 0, 0},
		{3, 0, 1, 8, 0, 0, 0},        // end of data
		{0, 0, 4, 4, 0, 0, 0},
	};
	for (auto &c : cases) {
		// Setting the position directly keeps a case independent of where the one before it ended.
		b.t->parts[0].pos = c.from;
		u32 v = (u32)c.count;
		cmd_box sp(b, {0x11, c.code, (u8)(v >> 16), (u8)(v >> 8), (u8)v, 0});
		// position() sends its own command with its own sense, so sp's sense is still intact for
		// the checks below.
		EXPECT_EQ(position(b), c.to) << "code " << (int)c.code << " count " << c.count;
		if (!c.key && !c.flags) {
			EXPECT_TRUE(sp.good());
			continue;
		}
		EXPECT_EQ(sp.key(), c.key);
		EXPECT_EQ(sp.flags(), c.flags);
		EXPECT_EQ(sp.info(), c.info);
	}
	cmd_box loc(b, {0x2b, 0, 0, 0, 0, 0, 4, 0, 0, 0});
	EXPECT_TRUE(loc.good());
	EXPECT_EQ(position(b), 4u);
	cmd_box far(b, {0x2b, 0, 0, 0, 0, 0, 40, 0, 0, 0});
	EXPECT_EQ(far.key(), 8);
	// A LOCATE beyond the recorded data leaves the tape at end of data.
	EXPECT_EQ(position(b), 8u);
	cmd_box rp(b, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
	EXPECT_EQ(rp.bytes()[0] & 0x80, 0);
	cmd_box bp(b, {0x34, 6, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
	EXPECT_EQ(bp.key(), 5);
}

TEST(st_tape_sim, end_of_medium_protection_and_loading)
{
	bench b;
	// 60 KB of tape with an early-warning zone of 8 KB, which starts at 52 KB. Six writes of 8 KB
	// reach 48 KB; the seventh reaches 56 KB and gets the warning.
	ASSERT_EQ(scsi_sim_tape_format(b.lu, 60 << 10, 8 << 10), 0);
	b.t->block_size = 512;
	u8 buf[8192];
	fill(buf, sizeof(buf), 6);
	unsigned warned = 0, blocks = 0;
	for (int i = 0; i < 10 && !warned; i++) {
		cmd_box w(b, {0x0a, 1, 0, 0, 16, 0}, 8192, buf);
		if (!w.good()) {
			EXPECT_EQ(w.key(), 0);
			EXPECT_EQ(w.flags(), 0x40);
			// The warning comes with nothing left over: the data was written in full.
			EXPECT_EQ(w.info(), 0);
			warned = 1;
		}
		blocks += 16;
	}
	EXPECT_EQ(warned, 1u);
	EXPECT_EQ(blocks, 112u); // past 56 KB
	// Past the end: only what fits, the rest as residue.
	cmd_box w(b, {0x0a, 1, 0, 0, 16, 0}, 8192, buf);
	EXPECT_EQ(w.key(), 0x0d);
	EXPECT_EQ(w.flags(), 0x40);
	// 56 of 60 KB are used, so 4 KB, or eight blocks, still fit and eight of the sixteen are left.
	// The next write finds no room at all.
	EXPECT_EQ(w.info(), 8);
	cmd_box over(b, {0x0a, 1, 0, 0, 16, 0}, 8192, buf);
	EXPECT_EQ(over.key(), 0x0d);
	EXPECT_EQ(over.info(), 16);

	b.lu->write_protect = true;
	cmd_box wp(b, {0x10, 0, 0, 0, 1, 0});
	EXPECT_EQ(wp.key(), 7);
	cmd_box er(b, {0x19, 1, 0, 0, 0, 0});
	EXPECT_EQ(er.key(), 7);
	b.lu->write_protect = false;
	cmd_box rew(b, {0x01, 0, 0, 0, 0, 0});
	cmd_box sp(b, {0x11, 0, 0, 0, 3, 0});
	cmd_box er2(b, {0x19, 1, 0, 0, 0, 0});
	EXPECT_TRUE(er2.good());
	// An erase cuts the tape at its position, here after the third block.
	EXPECT_EQ(b.t->parts[0].nobjs, 3u);

	// A locked door keeps the tape in; unloaded, the drive is not ready.
	cmd_box lock(b, {0x1e, 0, 0, 0, 1, 0});
	cmd_box un(b, {0x1b, 0, 0, 0, 0, 0});
	EXPECT_EQ(un.key(), 5);
	EXPECT_EQ(un.sense[12], 0x53);
	cmd_box unlock(b, {0x1e, 0, 0, 0, 0, 0});
	cmd_box un2(b, {0x1b, 0, 0, 0, 0, 0});
	EXPECT_TRUE(un2.good());
	cmd_box tur(b, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(tur.key(), 2);
	EXPECT_EQ(tur.sense[12], 0x3a);
	cmd_box sp2(b, {0x11, 1, 0, 0, 1, 0});
	EXPECT_EQ(sp2.key(), 2);
	cmd_box load(b, {0x1b, 0, 0, 3, 1, 0});
	EXPECT_TRUE(load.good());
	// Byte 3 of LOAD carries the load code, byte 4 the load bit; loading leaves the tape at its
	// beginning.
	EXPECT_EQ(b.t->load_code, 3);
	EXPECT_EQ(position(b), 0u);
	cmd_box tur2(b, {0x00, 0, 0, 0, 0, 0});
	EXPECT_TRUE(tur2.good());
}

TEST(st_tape_sim, partitions_and_descriptor_sense)
{
	bench b;
	// This block is here to be lost: partitioning empties partition 0, as nobjs shows below.
	write_var(b, 100, 1);
	// Page 0x11 with block descriptor: partition 0 the rest, partition 1 1 MB.
	u8 sel[4 + 8 + 12];
	memset(sel, 0, sizeof(sel));
	sel[3] = 8;
	u8 *pg = sel + 12;
	pg[0] = 0x11;
	pg[1] = 10;
	pg[2] = 1;
	pg[3] = 1;
	pg[4] = 0x30;
	// 0xffff gives partition 0 whatever is left over; the 1 in pg[11] is the size of partition 1
	// in megabytes.
	pg[8] = 0xff;
	pg[9] = 0xff;
	pg[11] = 1;
	cmd_box s(b, {0x15, 0x10, 0, 0, (u8)sizeof(sel)}, sizeof(sel), sel);
	EXPECT_TRUE(s.good());
	EXPECT_EQ(b.t->nparts, 2u);
	EXPECT_EQ(b.t->parts[1].size, 1u << 20);
	EXPECT_EQ(b.t->parts[0].nobjs, 0u);
	cmd_box rd(b, {0x1a, 0x08, 0x11, 0, 64, 0}, 64);
	EXPECT_EQ(rd.bytes()[4 + 3], 1);
	// Three additional partitions are more than the drive has.
	pg[3] = 3;
	cmd_box too(b, {0x15, 0x10, 0, 0, (u8)sizeof(sel)}, sizeof(sel), sel);
	EXPECT_EQ(too.key(), 5);
	EXPECT_EQ(b.t->nparts, 2u);

	// The 2 in byte 1 asks for a change of partition, and byte 8 names it.
	cmd_box loc(b, {0x2b, 2, 0, 0, 0, 0, 0, 0, 1, 0});
	EXPECT_TRUE(loc.good());
	write_var(b, 200, 2);
	cmd_box rp(b, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
	EXPECT_EQ(rp.bytes()[1], 1);
	EXPECT_EQ(rp.bytes()[7], 1);
	EXPECT_EQ(b.t->parts[0].nobjs, 0u);
	cmd_box loc4(b, {0x2b, 2, 0, 0, 0, 0, 0, 0, 4, 0});
	EXPECT_EQ(loc4.key(), 5);

	// Descriptor sense: information and stream-commands descriptors.
	b.lu->desc_sense = true;
	cmd_box sp(b, {0x11, 0, 0, 0, 5, 0});
	EXPECT_EQ(sp.sense[0], 0x72);
	EXPECT_EQ(sp.sense[1], 8);
	EXPECT_EQ(sp.sense[8], 0);
	EXPECT_EQ(sp.sense[19], 5);
	// Twelve additional bytes are the information descriptor alone, at bytes 8 to 19, with its
	// 64-bit value ending in byte 19.
	EXPECT_EQ(sp.sense[7], 12);
	// Two back from block 1 passes one block and hits the beginning, leaving -1, sign-extended
	// from byte 12 on. The stream descriptor follows at byte 20, with end of medium in byte 23.
	cmd_box bk(b, {0x11, 0, 0xff, 0xff, 0xfe, 0});
	EXPECT_EQ(bk.sense[20], 4);
	EXPECT_EQ(bk.sense[23], 0x40);
	EXPECT_EQ(bk.sense[12], 0xff);
}

} // namespace
