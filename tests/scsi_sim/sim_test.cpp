// The scripted target itself, driven through its template's entries with
// hand-made commands: what it answers is what every other SCSI test relies on.
#include "kheaders_prep.h"
#include "scsi_sim.h"
#include <orvane/slab.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>

namespace {

// Counts calls of the done callback for all commands together. The bench constructor sets it back
// to 0, so a test that needs a count per command must reset it itself, as the fault table below
// does.
int completions;
void count_done(struct scsi_cmd *) { completions++; }

// A host record that is only what the template reads: its methods and the
// sim's address in the private area.
struct bench {
	scsi_sim *sim;
	scsi_host *host;
	// The index is fixed at id * 2 + lun, whatever ids and luns the sim was made with: dev[1] is
	// target 0 LUN 1, dev[2] is target 1 LUN 0.
	scsi_device dev[4];

	bench(unsigned ids = 2, unsigned luns = 2)
	{
		sim = scsi_sim_create(ids, luns);
		// The extra pointer's worth of bytes is the private area, into which the sim's address is
		// stored below. Without it that store would land past the allocation.
		host = (scsi_host *)kzalloc(sizeof(scsi_host) + sizeof(void *), GFP_KERNEL);
		host->methods = &scsi_sim_template;
		*(scsi_sim **)host->private_area = sim;
		memset(dev, 0, sizeof(dev));
		for (unsigned i = 0; i < 4; i++) {
			dev[i].host = host;
			dev[i].id = i / 2;
			dev[i].lun = i % 2;
		}
		completions = 0;
	}
	~bench()
	{
		scsi_sim_destroy(sim);
		kfree(host);
	}
};

// One command with its own sense buffer and a data buffer of two pieces
// (so transfers cross a scatter entry).
struct cmd_box {
	// The pieces lie back to back, so bytes() can treat them as one run of 8192 bytes. Each is a
	// full aligned page because its address is handed to the scatter list as a page pointer.
	alignas(4096) u8 data[2][4096];
	u8 sense[96];
	u8 cdb[16];
	sg_entry sg[2];
	scsi_cmd cmd;

	// Takes at most 16 command bytes and a len of at most 8192. The command points at this box's
	// own cdb, sense and sg arrays, so a box must stay where it was built and not be copied. With
	// len 0 the scatter table stays zeroed, meaning no data phase.
	cmd_box(scsi_device *d, std::initializer_list<u8> bytes, unsigned len)
	{
		memset(this, 0, sizeof(*this));
		unsigned i = 0;
		for (u8 b : bytes)
			cdb[i++] = b;
		cmd.device = d;
		cmd.cdb = cdb;
		cmd.cdb_length = (u16)i;
		cmd.sense = sense;
		if (len) {
			sg_init_table(sg, 2);
			// A len of 6240 gives entries of 4096 and 2144 bytes. A len of 96 gives one entry, and
			// the end mark then has to move to it, because sg_init_table put it on the second,
			// unused one.
			unsigned first = len < 4096 ? len : 4096;
			sg_set_page(&sg[0], (struct page *)data[0], first, 0);
			if (len > 4096)
				sg_set_page(&sg[1], (struct page *)data[1], len - 4096, 0);
			else
				sg_mark_end(&sg[0]);
			cmd.data.sg_table.sgl = sg;
			cmd.data.sg_table.nents = cmd.data.sg_table.orig_nents = len > 4096 ? 2 : 1;
			cmd.data.length = len;
		}
	}
	int queue() { return scsi_sim_template.queuecommand(&cmd, count_done); }
	// key() and asc() read fixed-format sense only. Descriptor sense keeps these values in bytes 1
	// and 2, so the last test indexes the buffer directly.
	u8 key() const { return sense[2] & 0xf; }
	u8 asc() const { return sense[12]; }
	u8 *bytes() { return &data[0][0]; }
};

TEST(scsi_sim, inquiry_answers_units_and_missing_luns)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 64);
	ASSERT_NE(lu, nullptr);
	scsi_sim_lu_add(b.sim, 0, 1, 0, 512, 64);

	cmd_box std(&b.dev[0], {0x12, 0, 0, 0, 96, 0}, 96);
	ASSERT_EQ(std.queue(), 0);
	EXPECT_EQ(completions, 1);
	EXPECT_EQ(std.cmd.result, 0);
	EXPECT_EQ(memcmp(std.bytes() + 8, "ORVANE  SIMDISK         0001", 28), 0);
	// The allocation length is 96 but the standard answer is 36 bytes long, so 60 bytes are left
	// over. The 28 bytes of text compared above, from offset 8, end exactly at byte 36.
	EXPECT_EQ(std.cmd.data.residual, 96 - 36);

	// LUN 1 of target 0 does not exist: qualifier 3, type 0x1f.
	cmd_box none(&b.dev[1], {0x12, 0, 0, 0, 36, 0}, 36);
	none.queue();
	EXPECT_EQ(none.cmd.result, 0);
	// The qualifier sits in the top three bits: 3 << 5 | 0x1f is 0x7f. INQUIRY succeeds even for a
	// missing LUN; the caller learns of the absence from this byte alone.
	EXPECT_EQ(none.bytes()[0], 0x7f);

	// A short answer on purpose, and a VPD page list.
	u8 shortq[5] = {0, 0, 5, 2, 0};
	scsi_sim_lu_set_inquiry(lu, shortq, sizeof(shortq));
	cmd_box s(&b.dev[0], {0x12, 0, 0, 0, 36, 0}, 36);
	s.queue();
	EXPECT_EQ(s.cmd.data.residual, 31);
	cmd_box vpd(&b.dev[0], {0x12, 1, 0x00, 0, 64, 0}, 64);
	vpd.queue();
	// Byte 3 holds the number of pages and the list starts at byte 4, so byte 6 is its third
	// entry.
	EXPECT_EQ(vpd.bytes()[3], 4);
	EXPECT_EQ(vpd.bytes()[6], 0xb0);
	cmd_box badvpd(&b.dev[0], {0x12, 1, 0x99, 0, 64, 0}, 64);
	badvpd.queue();
	EXPECT_EQ(badvpd.cmd.result, 2);
	EXPECT_EQ(badvpd.key(), 5);
	EXPECT_EQ(badvpd.asc(), 0x24);
	// The count covers each INQUIRY queued above, including the one to the missing LUN and the
	// refused one.
	EXPECT_EQ(scsi_sim_count(b.sim, 0x12), 5u);
}

TEST(scsi_sim, capacity_answers_follow_the_geometry)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 4096, 1000);
	cmd_box rc10(&b.dev[0], {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
	rc10.queue();
	EXPECT_EQ(rc10.cmd.result, 0);
	// The answer carries the last block, not the count: 1000 sectors give 999, which is 0x3e7,
	// followed by the block length 0x1000.
	const u8 want10[8] = {0, 0, 0x03, 0xe7, 0, 0, 0x10, 0};
	EXPECT_EQ(memcmp(rc10.bytes(), want10, 8), 0);

	// Beyond 32 bits READ CAPACITY(10) says 0xffffffff; (16) the whole.
	ASSERT_EQ(scsi_sim_lu_resize(lu, 512, 0x200000000ull), 0);
	// The unit now claims 4 TiB, but its backing memory stops at SCSI_SIM_STORE_MAX. Capacity
	// tests can therefore use huge sizes without allocating them.
	EXPECT_EQ(lu->store_bytes, (u64)SCSI_SIM_STORE_MAX);
	cmd_box big(&b.dev[0], {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
	big.queue();
	EXPECT_EQ(memcmp(big.bytes(), "\xff\xff\xff\xff\0\0\x02\0", 8), 0);
	// The tail begins after the eight-byte last block and the four-byte block length, at byte 12
	// of the answer, so tail[1] shows up as byte 13.
	lu->rc16_tail[1] = 3;
	cmd_box rc16(&b.dev[0], {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
	rc16.queue();
	EXPECT_EQ(memcmp(rc16.bytes(), "\0\0\0\x01\xff\xff\xff\xff\0\0\x02\0\0\x03", 14), 0);

	lu->no_rc16 = true;
	cmd_box refused(&b.dev[0], {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
	refused.queue();
	EXPECT_EQ(refused.cmd.result, 2);
	EXPECT_EQ(refused.key(), 5);
	EXPECT_EQ(refused.asc(), 0x20);
}

TEST(scsi_sim, reads_return_what_writes_stored_across_sizes)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 520, 300); // an odd sector size
	ASSERT_NE(lu, nullptr);
	// Twelve sectors from LBA 10 make 6240 bytes. The first piece ends at 4096, inside the eighth
	// sector (3640 to 4159), so the copy has to continue one sector in the second scatter entry.
	cmd_box w(&b.dev[0], {0x2a, 0, 0, 0, 0, 10, 0, 0, 12, 0}, 12 * 520);
	// Neighbouring sectors get different contents: 520 bytes further on, the pattern has moved by
	// 520 * 13, which is 104 modulo 256. A read from the wrong LBA thus fails the comparison.
	for (unsigned i = 0; i < 12 * 520; i++)
		w.bytes()[i] = (u8)(i * 13 + 1);
	w.queue();
	EXPECT_EQ(w.cmd.result, 0);
	EXPECT_EQ(w.cmd.data.residual, 0);
	EXPECT_EQ(memcmp(lu->store + 10 * 520, w.bytes(), 12 * 520), 0);

	cmd_box r16(&b.dev[0], {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 2, 0, 0}, 2 * 520);
	r16.queue();
	EXPECT_EQ(memcmp(r16.bytes(), w.bytes() + 520, 2 * 520), 0);
	cmd_box r6(&b.dev[0], {0x08, 0, 0, 12, 1, 0}, 520);
	r6.queue();
	EXPECT_EQ(memcmp(r6.bytes(), w.bytes() + 2 * 520, 520), 0);

	// READ(6) with a count of 0 means 256 sectors: past the end at LBA 100.
	cmd_box r6z(&b.dev[0], {0x08, 0, 0, 100, 0, 0}, 8192);
	r6z.queue();
	EXPECT_EQ(r6z.cmd.result, 2);
	EXPECT_EQ(r6z.key(), 5);
	EXPECT_EQ(r6z.asc(), 0x21);

	struct { std::initializer_list<u8> cdb; } past[] = {
		{{0x28, 0, 0, 0, 1, 0x2c, 0, 0, 1, 0}}, // LBA 300, 1 block
		{{0x28, 0, 0, 0, 1, 0x2b, 0, 0, 2, 0}}, // LBA 299, 2 blocks
		{{0x88, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2, 0, 0}}, // wraps
	};
	// The unit has 300 sectors, so LBA 299 is the last. In the third row the LBA is 2^64 - 1, and
	// adding 2 blocks in 64 bits gives 1, which a check of the sum alone would accept.
	for (auto &p : past) {
		cmd_box c(&b.dev[0], p.cdb, 1040);
		c.queue();
		EXPECT_EQ(c.cmd.result, 2);
		EXPECT_EQ(c.asc(), 0x21);
	}
	lu->write_protect = true;
	cmd_box wp(&b.dev[0], {0x2a, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 520);
	wp.queue();
	EXPECT_EQ(wp.key(), 7);
}

TEST(scsi_sim, faults_act_on_their_opcode_after_skip_for_times)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 64);
	scsi_sim_fault f = {};
	f.opcode = 0x28;
	f.kind = SCSI_SIM_CHECK;
	f.key = 3;
	f.asc = 0x11;
	// Of the four reads below, the first is skipped, the second and third fail, and the fourth
	// works again. The fired count takes in only the two that failed.
	f.skip = 1;
	f.times = 2;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	int results[4];
	for (int &r : results) {
		cmd_box c(&b.dev[0], {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
		c.queue();
		r = c.cmd.result;
		if (r)
			EXPECT_EQ(c.asc(), 0x11);
	}
	EXPECT_EQ(results[0], 0);
	EXPECT_EQ(results[1], 2);
	EXPECT_EQ(results[2], 2);
	EXPECT_EQ(results[3], 0);
	EXPECT_EQ(lu->faults[0].fired, 2u);

	// REQUEST SENSE returns the last check condition's sense once.
	cmd_box rs(&b.dev[0], {0x03, 0, 0, 0, 96, 0}, 96);
	scsi_sim_clear_faults(lu);
	// An opcode the unit refuses leaves sense behind, which the next command fetches as ordinary
	// data. That is why the bytes are checked in the data buffer and not in rs.sense.
	cmd_box bad(&b.dev[0], {0x4d, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	bad.queue();
	rs.queue();
	EXPECT_EQ(rs.bytes()[0], 0x70);
	EXPECT_EQ(rs.bytes()[12], 0x20);

	// The status lands in the low byte of the result and the host byte in bits 16 to 23. A requeue
	// is refused by the return value alone: done is not called and the result keeps the -1 set
	// beforehand.
	struct { scsi_sim_fault_kind kind; u8 status, host; int requeue; int want_ret; int want_result; } cases[] = {
		{SCSI_SIM_STATUS, 0x08, 0, 0, 0, 0x08},
		{SCSI_SIM_STATUS, 0x28, 0, 0, 0, 0x28},
		{SCSI_SIM_HOST_ERROR, 0, HOST_ERROR, 0, 0, HOST_ERROR << 16},
		{SCSI_SIM_REQUEUE, 0, 0, QUEUE_DEVICE_BUSY, QUEUE_DEVICE_BUSY, -1},
	};
	for (auto &c : cases) {
		scsi_sim_clear_faults(lu);
		scsi_sim_fault g = {};
		g.any_opcode = true;
		g.kind = c.kind;
		g.status = c.status;
		g.host_byte = c.host;
		g.requeue = c.requeue;
		scsi_sim_inject(lu, &g);
		cmd_box x(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
		x.cmd.result = -1;
		completions = 0;
		EXPECT_EQ(x.queue(), c.want_ret) << c.kind;
		EXPECT_EQ(x.cmd.result, c.want_result) << c.kind;
		EXPECT_EQ(completions, c.want_ret ? 0 : 1) << c.kind;
	}

	// Residues: an honest short transfer, and a lie larger than the buffer.
	scsi_sim_clear_faults(lu);
	scsi_sim_fault sh = {.opcode = 0x28, .kind = SCSI_SIM_SHORT, .length = 100, .times = 1};
	scsi_sim_inject(lu, &sh);
	cmd_box c1(&b.dev[0], {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	c1.queue();
	EXPECT_EQ(c1.cmd.data.residual, 412);
	// The short-transfer fault has used up its single time, so this second fault on the same
	// opcode gets its turn. The residue is passed on unclamped, although the buffer holds only 512
	// bytes.
	scsi_sim_fault lie = {.opcode = 0x28, .kind = SCSI_SIM_RESIDUE, .residual = 100000, .times = 1};
	scsi_sim_inject(lu, &lie);
	cmd_box c2(&b.dev[0], {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	c2.queue();
	EXPECT_EQ(c2.cmd.data.residual, 100000);
}

TEST(scsi_sim, timed_out_commands_stay_until_abort_or_reset)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 64);
	// Two times cover exactly the commands a and c, so the unit checks after the reset are
	// answered normally.
	scsi_sim_fault f = {.any_opcode = true, .kind = SCSI_SIM_TIMEOUT, .times = 2};
	scsi_sim_inject(lu, &f);
	cmd_box a(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	cmd_box c(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	EXPECT_EQ(a.queue(), 0);
	EXPECT_EQ(c.queue(), 0);
	EXPECT_EQ(completions, 0);
	EXPECT_EQ(scsi_sim_held(b.sim), 2u);
	EXPECT_EQ(scsi_sim_template.eh_abort(&a.cmd), DISP_SUCCESS);
	EXPECT_EQ(scsi_sim_held(b.sim), 1u);
	// A reset scripted to fail must leave the command held, so that the next, stronger step still
	// has something to release. Neither abort nor reset calls done, hence the count of 0 at the
	// end.
	b.sim->device_reset_answer = DISP_FAILED;
	EXPECT_EQ(scsi_sim_template.eh_device_reset(&c.cmd), DISP_FAILED);
	EXPECT_EQ(scsi_sim_held(b.sim), 1u);
	EXPECT_EQ(scsi_sim_template.eh_bus_reset(&c.cmd), DISP_SUCCESS);
	EXPECT_EQ(scsi_sim_held(b.sim), 0u);
	EXPECT_EQ(completions, 0);

	// After the reset the unit reports it once.
	cmd_box tur(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	tur.queue();
	EXPECT_EQ(tur.key(), 6);
	EXPECT_EQ(tur.asc(), 0x29);
	cmd_box tur2(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	tur2.queue();
	EXPECT_EQ(tur2.cmd.result, 0);
}

TEST(scsi_sim, report_luns_lists_units_or_the_script)
{
	// LUN 3 does not fit the default of two LUNs per target.
	bench b(2, 8);
	scsi_sim_lu *lu0 = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 8);
	scsi_sim_lu_add(b.sim, 0, 0, 3, 512, 8);
	scsi_sim_lu_add(b.sim, 0, 1, 0, 512, 8);
	cmd_box r(&b.dev[0], {0xa0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 256);
	r.queue();
	EXPECT_EQ(r.cmd.result, 0);
	// The header gives 16 bytes of list, two entries of eight. The second starts at byte 16 and
	// has its LUN in byte 17. The unit on target 1 is not listed, as the command went to target 0.
	EXPECT_EQ(memcmp(r.bytes(), "\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\x03", 18), 0);

	// Duplicates and a header claiming more than is sent.
	const u64 luns[] = {0, 5, 5};
	// Three entries and the header fill the 32-byte buffer, so the residue is 0 even though the
	// header claims 4096 bytes.
	scsi_sim_lu_set_report(lu0, luns, 3, 4096);
	cmd_box s(&b.dev[0], {0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
	s.queue();
	EXPECT_EQ(memcmp(s.bytes(), "\0\0\x10\0", 4), 0);
	EXPECT_EQ(s.bytes()[17], 5);
	EXPECT_EQ(s.bytes()[25], 5);
	EXPECT_EQ(s.cmd.data.residual, 0);

	cmd_box small(&b.dev[0], {0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8);
	small.queue();
	EXPECT_EQ(small.asc(), 0x24);
}

TEST(scsi_sim, unplugged_units_and_targets_answer_as_missing)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 8);
	scsi_sim_lu *lu1 = scsi_sim_lu_add(b.sim, 0, 0, 1, 512, 8);
	// Target 0 still has LUN 0, so a command to the unplugged LUN gets a check condition. Once the
	// last unit goes too, the answer becomes a host error instead.
	scsi_sim_unplug(lu1);
	cmd_box c(&b.dev[1], {0x00, 0, 0, 0, 0, 0}, 0);
	c.queue();
	EXPECT_EQ(c.cmd.result, 2);
	EXPECT_EQ(c.asc(), 0x25);
	// The fault kind unplugs the unit at its command: the whole target is gone.
	scsi_sim_fault f = {.opcode = 0x28, .kind = SCSI_SIM_UNPLUG};
	scsi_sim_inject(lu, &f);
	cmd_box r(&b.dev[0], {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	r.queue();
	EXPECT_EQ(host_byte(r.cmd.result), HOST_NO_CONNECT);
	EXPECT_FALSE(lu->present);
}

TEST(scsi_sim, mode_sense_and_start_stop)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 8);
	lu->write_protect = true;
	lu->dpofua = true;
	cmd_box m(&b.dev[0], {0x1a, 0x08, 0x08, 0, 64, 0}, 64);
	m.queue();
	EXPECT_EQ(m.cmd.result, 0);
	// The length byte does not count itself: 4 header bytes and a 20-byte page give 23. The
	// command asks for no block descriptors, so the page starts right at byte 4. Byte 2 joins
	// write protect (0x80) with DPO and FUA support (0x10).
	EXPECT_EQ(m.bytes()[0], 3 + 20);
	EXPECT_EQ(m.bytes()[2], 0x90);
	EXPECT_EQ(m.bytes()[4], 0x08);
	EXPECT_EQ(m.bytes()[6] & 0x04, 0x04);
	cmd_box m10(&b.dev[0], {0x5a, 0, 0x3f, 0, 0, 0, 0, 0, 255, 0}, 255);
	m10.queue();
	// Header 8, block descriptor 8, caching page 20 and control page 12 make 48, less the 2 bytes
	// of the length field itself: 46.
	EXPECT_EQ(m10.bytes()[1], 8 + 8 + 20 + 12 - 2);
	EXPECT_EQ(m10.bytes()[7], 8);
	cmd_box bad(&b.dev[0], {0x1a, 0, 0x1c, 0, 64, 0}, 64);
	bad.queue();
	EXPECT_EQ(bad.asc(), 0x24);

	lu->stopped = true;
	cmd_box t(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	t.queue();
	EXPECT_EQ(t.key(), 2);
	EXPECT_EQ(t.sense[13], 0x02);
	cmd_box ss(&b.dev[0], {0x1b, 1, 0, 0, 1, 0}, 0);
	ss.queue();
	cmd_box t2(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	t2.queue();
	EXPECT_EQ(t2.cmd.result, 0);
}

TEST(scsi_sim, deferred_commands_complete_in_order)
{
	bench b;
	scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 8);
	b.sim->deferred = true;
	cmd_box c1(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
	cmd_box c2(&b.dev[0], {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	c1.queue();
	c2.queue();
	EXPECT_EQ(completions, 0);
	EXPECT_EQ(scsi_sim_pending(b.sim), 2u);
	// A limit of 1 completes the oldest command only; the later call with 0 completes whatever is
	// still pending. The command history is separate from this: index 0 is the newest one queued,
	// completed or not.
	EXPECT_EQ(scsi_sim_complete(b.sim, 1), 1u);
	EXPECT_EQ(completions, 1);
	EXPECT_EQ(scsi_sim_last_cdb(b.sim, 0)[0], 0x35);
	EXPECT_EQ(scsi_sim_last_cdb(b.sim, 1)[0], 0x00);
	EXPECT_EQ(scsi_sim_last_cdb(b.sim, 2), nullptr);
	EXPECT_EQ(scsi_sim_complete(b.sim, 0), 1u);
	EXPECT_EQ(completions, 2);
}

// Sense as scripted: fixed and descriptor formats, and raw bytes however
// malformed (cut at the 96-byte buffer).
TEST(scsi_sim, check_conditions_carry_the_scripted_sense)
{
	bench b;
	scsi_sim_lu *lu = scsi_sim_lu_add(b.sim, 0, 0, 0, 512, 8);
	u8 raw[100];
	for (unsigned i = 0; i < sizeof(raw); i++)
		raw[i] = (u8)(0xf0 + i);
	struct {
		bool descriptor;
		unsigned raw_len;
		u8 want0, want_key_byte, want_asc_byte;
	} cases[] = {
		{false, 0, 0x70, 0x04, 0x44},  // fixed: key in byte 2, ASC in byte 12
		{true, 0, 0x72, 0x04, 0x44},   // descriptor: key in byte 1, ASC in byte 2
		{false, 100, 0xf0, 0xf2, 0xfc}, // raw bytes as they are
	};
	for (auto &c : cases) {
		scsi_sim_clear_faults(lu);
		scsi_sim_fault f = {.opcode = 0x00, .kind = SCSI_SIM_CHECK, .key = 4, .asc = 0x44, .ascq = 1,
				    .descriptor = c.descriptor};
		if (c.raw_len) {
			memcpy(f.sense, raw, SCSI_SIM_SENSE_MAX);
			// The length claims 100 bytes although only SCSI_SIM_SENSE_MAX were copied. The sim
			// has to cut it, or it would write past the box's 96-byte sense array into the cdb
			// behind it.
			f.sense_len = c.raw_len;
		}
		scsi_sim_inject(lu, &f);
		cmd_box t(&b.dev[0], {0x00, 0, 0, 0, 0, 0}, 0);
		t.queue();
		EXPECT_EQ(t.cmd.result, 2) << c.descriptor << c.raw_len;
		EXPECT_EQ(t.sense[0], c.want0) << c.descriptor << c.raw_len;
		EXPECT_EQ(t.sense[c.descriptor ? 1 : 2], c.want_key_byte) << c.descriptor << c.raw_len;
		EXPECT_EQ(t.sense[c.descriptor ? 2 : 12], c.want_asc_byte) << c.descriptor << c.raw_len;
	}
	EXPECT_EQ(lu->last_sense_len, (unsigned)SCSI_SIM_SENSE_MAX);
}

} // namespace
