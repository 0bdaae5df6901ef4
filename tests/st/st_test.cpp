// The tape driver over the sim's tape drive, through the whole mid-layer
// and the block layer: attach, open rules, reading and writing in fixed
// and variable blocks, the end-of-file states, close-time filemarks and
// positioning, the buffer's growth, and the "st=" boot option.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/abi/fcntl.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "../scsi_scan/scan_fixture.h"
#include "../scsi_scan/scan_threads.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "fake_sched.h"
#include "scsi_sim_tape.h"
#include "../../drivers/scsi/st_priv.h"

namespace {

// An open file of a tape node, made as the character-device open makes it.
struct tape_file {
	// The three structs are wired together by pointers into this object, so a tape_file must stay
	// where it is while it is open.
	struct inode ino = {};
	struct dentry de = {};
	struct file f = {};
	bool open = false;

	// Returns what st_open returned. The open flag is set only on success, so a refused open is
	// not closed by the destructor and the same object can be used for another try.
	int do_open(u32 minor, unsigned flags)
	{
		ino.i_rdev = MKDEV(SCSI_TAPE_MAJOR, minor);
		de.d_inode = &ino;
		f.f_path.dentry = &de;
		f.f_flags = flags;
		// The mode starts with reading, writing and both positional rights whatever the flags say,
		// so a test can see that the driver itself takes the positional rights away.
		f.f_mode = FM_READ | FM_WRITE | FM_PREAD | FM_PWRITE;
		// One reference makes the next st_flush the last close, which is when the filemark is
		// written. The shared-file test raises this count by hand.
		atomic_set(&f.f_count, 1);
		int err = st_open(&ino, &f);
		open = err == 0;
		return err;
	}
	// Flush comes before release, because flushing still needs the open tape to write out data and
	// filemarks. The error returned is the one from the flush.
	int close()
	{
		int err = st_flush(&f, nullptr);
		st_release(&ino, &f);
		open = false;
		return err;
	}
	ssize_t write(const std::vector<u8> &data) { return st_write(&f, const_io_buf::kernel(data.data()), data.size(), nullptr); }
	ssize_t read(std::vector<u8> &into, size_t count)
	{
		// The fill byte marks what the driver did not write, so an undelivered byte shows up in a
		// comparison with the expected pattern.
		into.assign(count, 0xee);
		ssize_t n = st_read(&f, io_buf::kernel(into.data()), count, nullptr);
		// Trimming to the returned count lets a test compare whole vectors and so check length and
		// contents at once. After an error the vector keeps its full requested length.
		if (n >= 0)
			into.resize((size_t)n);
		return n;
	}
	// An ASSERT leaves a test early with its file still open. Closing here gives the tape back
	// before TearDown destroys the sim, since locals go away first.
	~tape_file()
	{
		if (open)
			close();
	}
};

constexpr u32 NONREWIND = ST_NONREWIND_BIT;

// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on, and the sequence repeats
// after 256 bytes. Different seeds give different blocks of the same length.
std::vector<u8> pattern(size_t len, u8 seed)
{
	std::vector<u8> v(len);
	for (size_t i = 0; i < len; i++)
		v[i] = (u8)(seed + i * 7);
	return v;
}

// SetUp makes the sim and its tape drive but does not show them to the driver. That happens in
// attach(), so a test can first change the inquiry data, the block size or the tape's contents.
struct StTest : ::testing::Test {
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;
	struct scsi_sim_lu *lu = nullptr;
	struct scsi_sim_tape *t = nullptr;

	void SetUp() override
	{
		scsi_scan_env::up();
		// The driver is registered once for the whole process and stays registered between tests.
		// The flag is set after success only, so a failed init_st is tried again by the next test.
		static bool started;
		if (!started) {
			ASSERT_EQ(init_st(), 0);
			started = true;
		}
		fake_sched_reset();
		// The hook stands in for the rest of the system while the code under test waits: it
		// finishes block requests, then runs queued work, and only when there was no work lets one
		// scan thread go. Without it a wait for a command would see no progress.
		fake_schedule_hook = [] {
			blk_completion_softirq(nullptr);
			if (!fake_workqueue_run())
				scan_threads_run_one();
		};
		fake_printk_clear();
		sim = scsi_sim_create(2, 1);
		ASSERT_NE(sim, nullptr);
		lu = scsi_sim_lu_add_kind(sim, 0, 0, 0, &scsi_sim_tape_kind);
		ASSERT_NE(lu, nullptr);
		t = scsi_sim_tape_of(lu);
	}
	// The hook stays in place until the sim is gone and the queued work has run, as taking devices
	// down may wait too. A tape still counted at the end would shift the numbering and the table
	// for the next test.
	void TearDown() override
	{
		if (sim)
			scsi_sim_destroy(sim);
		fake_workqueue_run();
		fake_schedule_hook = nullptr;
		EXPECT_EQ(st_tape_count, 0);
	}
	// Adds the host and the drive's device: the driver attaches st0.
	struct st_tape *attach()
	{
		shost = scsi_sim_host_add(sim, nullptr);
		EXPECT_NE(shost, nullptr);
		EXPECT_EQ(scsi_add_device(shost, 0, 0, 0), 0);
		// Null means the probe did not produce a tape; the tests assert on it before going on.
		// Slot 0 is the right one because each test starts with an empty table.
		struct st_tape *stp = st_tape_count ? st_tapes[0] : nullptr;
		// The host's page records lie anywhere: nothing is bounced (a
		// bounced read drops the data of a command that ends in sense).
		if (stp)
			stp->device->queue->limits.bounce_pfn = BLK_BOUNCE_ANY;
		// A new medium: the first open starts at file 0, block 0.
		scsi_sim_unit_attention(lu, 0x28, 0);
		return stp;
	}
	// Searches everything logged since the last fake_printk_clear, so a test clears the log first
	// when an earlier message could match.
	bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
	struct scsi_sim_tape_part *part() { return &t->parts[0]; }
	// The objects on the sim's tape: "D<len>" for data, "F" for filemarks.
	std::string objects()
	{
		std::string s;
		for (unsigned i = 0; i < part()->nobjs; i++) {
			const scsi_sim_tape_rec &o = part()->objs[i];
			if (!s.empty())
				s += ' ';
			s += o.type == SCSI_SIM_TAPE_DATA ? "D" + std::to_string(o.len) : "F";
		}
		return s;
	}
	// A record's offset counts from the start of its partition, so the partition's base is added
	// to find the bytes in the store. The result is a copy and stays valid when the tape changes
	// later.
	std::vector<u8> sim_data(unsigned obj)
	{
		const scsi_sim_tape_rec &o = part()->objs[obj];
		const u8 *p = t->store + part()->base + o.off;
		return std::vector<u8>(p, p + o.len);
	}
};

TEST_F(StTest, attach_names_the_tape_and_sets_its_defaults)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	EXPECT_STREQ(tape_name(stp), "st0");
	EXPECT_TRUE(logged("Attached scsi tape st0"));
	EXPECT_TRUE(logged("st0: try direct i/o: yes"));
	EXPECT_EQ(stp->tape_type, MTTYPE_SCSI_3);
	EXPECT_EQ(stp->backspace_ok, 1);
	EXPECT_EQ(stp->page_format, 1);
	EXPECT_EQ(stp->long_timeout, 14000 * HZ);
	EXPECT_EQ((int)stp->device->queue->rq_timeout, 900 * HZ);
	EXPECT_EQ(stp->modes[0].defined, 1);
	EXPECT_EQ(stp->modes[1].defined, 0);
	for (const auto &m : stp->modes) {
		EXPECT_EQ(m.default_blksize, -1);
		EXPECT_EQ(m.default_density, -1);
		// A sum of 3 means that asynchronous writes, buffered writes and read-ahead are on
		// together in every mode.
		EXPECT_EQ(m.async_writes + m.buffer_writes + m.read_ahead, 3);
		EXPECT_NE(m.cdevs[0], nullptr);
		EXPECT_NE(m.cdevs[1], nullptr);
	}
	// The position is unknown until an open has looked at the medium; -1 stands for that, and the
	// first open after a new medium makes it 0.
	EXPECT_EQ(stp->ps[0].file_number, -1);
}

// An attribute of the class device `name` under the SCSI device.
std::string attribute(struct scsi_device *sdp, const char *name, const char *attr)
{
	// The match function returns nonzero for the wanted name. The device found comes with a
	// reference, which put_device returns below.
	struct device *dev = device_find_child(&sdp->bus_device, (void *)name, [](struct device *d, void *n) {
		return (int)(strcmp(dev_name(d), (const char *)n) == 0);
	});
	// The bracketed strings cannot be mistaken for attribute output, so a failed comparison tells
	// a missing device from a missing attribute or a failing show.
	if (!dev)
		return "(no device)";
	std::string out = "(no attribute)";
	for (struct device_attribute *a = dev->dev_class->dev_attrs; a && a->attr.name; a++) {
		if (strcmp(a->attr.name, attr))
			continue;
		// A show function may fill up to a page, so the buffer has a page's size.
		char buf[4096];
		ssize_t n = a->show(dev, a, buf);
		out = n >= 0 ? std::string(buf, (size_t)n) : "(error)";
	}
	put_device(dev);
	return out;
}

TEST_F(StTest, class_devices_per_mode_and_node_with_their_attributes)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	struct scsi_device *sdp = stp->device;
	// Four modes times two nodes, rewinding and not, give eight names. Modes that are not yet
	// defined have their devices as well, and their "defined" attribute reads 0.
	for (const char *name : {"st0", "nst0", "st0l", "nst0l", "st0m", "nst0m", "st0a", "nst0a"})
		EXPECT_NE(attribute(sdp, name, "defined"), "(no device)") << name;
	EXPECT_EQ(attribute(sdp, "st0", "defined"), "1\n");
	EXPECT_EQ(attribute(sdp, "nst0l", "defined"), "0\n");
	// The low 7 is the three buffering switches, and 0x100 is backspacing, which the older drive
	// further down lacks. Setting sili adds 0x4000 and gives the 0x4107 below.
	EXPECT_EQ(attribute(sdp, "st0", "options"), "0x00000107\n");
	EXPECT_EQ(attribute(sdp, "st0", "default_blksize"), "-1\n");
	EXPECT_EQ(attribute(sdp, "st0", "default_density"), "-1\n");
	EXPECT_EQ(attribute(sdp, "st0", "default_compression"), "-1\n");
	stp->modes[0].default_density = 0x13;
	// The attribute shows one less than the stored value, so a stored 2 reads as 1.
	stp->modes[0].default_compression = 2;
	stp->sili = 1;
	EXPECT_EQ(attribute(sdp, "nst0", "default_density"), "0x13\n");
	EXPECT_EQ(attribute(sdp, "nst0", "default_compression"), "1\n");
	EXPECT_EQ(attribute(sdp, "nst0", "options"), "0x00004107\n");
}

TEST_F(StTest, older_drives_report_their_type_and_no_backspacing)
{
	// The version byte has to change before attach(), because the driver picks the tape type and
	// the backspacing default while it probes.
	lu->inquiry[2] = 2; // SCSI-2
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	EXPECT_EQ(stp->tape_type, MTTYPE_SCSI_2);
	EXPECT_EQ(attribute(stp->device, "st0", "options"), "0x00000007\n");
}

TEST_F(StTest, the_table_grows_to_sixteen_and_stops_at_128)
{
	// The fixture's sim is too small for nine drives, so it is replaced. The old lu and t point
	// into the destroyed sim until they are looked up again below.
	scsi_sim_destroy(sim);
	sim = scsi_sim_create(10, 1);
	ASSERT_NE(sim, nullptr);
	for (unsigned id = 0; id < 9; id++)
		ASSERT_NE(scsi_sim_lu_add_kind(sim, 0, id, 0, &scsi_sim_tape_kind), nullptr);
	lu = scsi_sim_lu_find(sim, 0, 0, 0);
	t = scsi_sim_tape_of(lu);
	shost = scsi_sim_host_add(sim, nullptr);
	ASSERT_NE(shost, nullptr);
	// Eight drives fill the table exactly without growing it. The ninth forces it to double from 8
	// to 16 and must still get the next number, st8.
	for (unsigned id = 0; id < 8; id++)
		ASSERT_EQ(scsi_add_device(shost, 0, id, 0), 0);
	EXPECT_EQ(st_tape_table_size, 8);
	ASSERT_EQ(scsi_add_device(shost, 0, 8, 0), 0);
	EXPECT_EQ(st_tape_count, 9);
	EXPECT_EQ(st_tape_table_size, 16);
	EXPECT_STREQ(tape_name(st_tapes[8]), "st8");
	// A full table of the largest size takes no more.
	struct st_tape **saved = st_tapes;
	int saved_size = st_tape_table_size, saved_count = st_tape_count;
	// Repeating one valid pointer 128 times leaves no free slot, which is the state the probe must
	// refuse, without attaching 128 real drives.
	std::vector<struct st_tape *> full(ST_MAX_TAPES, saved[0]);
	st_tapes = full.data();
	st_tape_table_size = st_tape_count = ST_MAX_TAPES;
	fake_printk_clear();
	EXPECT_EQ(st_probe(&saved[0]->device->bus_device), -ENODEV);
	EXPECT_TRUE(logged("st: Too many tape devices (max. 128)."));
	// The real table must be back before TearDown, since removing the nine drives works on these
	// globals and the vector is about to go away.
	st_tapes = saved;
	st_tape_table_size = saved_size;
	st_tape_count = saved_count;
}

TEST_F(StTest, device_numbers_split_the_tape_number_around_mode_and_rewind_bits)
{
	struct {
		int tape, mode, nonrewind;
		u32 minor;
	} cases[] = {{0, 0, 0, 0x00}, {0, 3, 1, 0xe0}, {31, 1, 0, 0x3f}, {32, 0, 0, 0x100}, {127, 2, 1, 0x3df}};
	// The low five bits of the tape number stay at the bottom, mode takes bits 5 and 6, the rewind
	// choice bit 7, and the rest of the tape number goes above. Tape 127, mode 2, nonrewinding:
	// 0x1f + 0x40 + 0x80 + 0x300 = 0x3df.
	for (const auto &c : cases) {
		EXPECT_EQ(st_minor(c.tape, c.mode, c.nonrewind), c.minor) << c.tape << " " << c.mode;
		EXPECT_EQ(st_tape_nr(c.minor), c.tape) << c.minor;
		EXPECT_EQ(st_mode_nr(c.minor), c.mode) << c.minor;
	}
}

TEST_F(StTest, one_open_file_per_tape_and_unknown_tapes_refused)
{
	ASSERT_NE(attach(), nullptr);
	tape_file a, b, c;
	ASSERT_EQ(a.do_open(0, O_RDONLY), 0);
	EXPECT_EQ(a.f.f_mode & (FM_PREAD | FM_PWRITE), 0u);
	// Another mode and another rewind choice still name the same drive, so the second open is
	// refused while the first file holds it. Minor 5 is tape 5, which does not exist.
	EXPECT_EQ(b.do_open(NONREWIND | 0x20, O_RDONLY), -EBUSY);
	EXPECT_EQ(c.do_open(5, O_RDONLY), -ENXIO);
	EXPECT_EQ(a.close(), 0);
	EXPECT_EQ(b.do_open(NONREWIND, O_RDONLY), 0);
}

TEST_F(StTest, no_medium_opens_only_without_blocking)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	// Ejecting after attach() leaves the driver with a known drive and no tape in it, so the open
	// must find out for itself. Reads and writes then fail with ENOMEDIUM, not with a general I/O
	// error.
	scsi_sim_tape_eject(lu);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY | O_NONBLOCK), 0);
	EXPECT_EQ(stp->ready, ST_NO_TAPE);
	std::vector<u8> buf;
	EXPECT_EQ(f.read(buf, 512), -ENOMEDIUM);
	EXPECT_EQ(f.write(pattern(512, 1)), -ENOMEDIUM);
	f.close();
	// The medium comes back: the unit attention starts a new session.
	scsi_sim_tape_insert(lu);
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	EXPECT_EQ(stp->ready, ST_READY);
	EXPECT_EQ(stp->ps[0].file_number, 0);
	EXPECT_EQ(stp->ps[0].block_number, 0);
}

TEST_F(StTest, a_drive_becoming_ready_is_not_ready_but_has_a_tape)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	lu->stopped = true; // NOT READY, 04/02
	// Attaching sends commands of its own, so the counts are cleared to leave only the TEST UNIT
	// READY commands of this open.
	scsi_sim_reset_counts(sim);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDWR | O_NONBLOCK), 0);
	// The new medium's unit attention, then one NOT READY: no waiting.
	EXPECT_EQ(scsi_sim_count(sim, 0x00), 2u);
	EXPECT_EQ(stp->ready, ST_NOT_READY);
	EXPECT_EQ(f.write(pattern(64, 1)), -EIO);
	EXPECT_EQ(stp->ps[0].file_number, -1);
}

TEST_F(StTest, write_protected_medium_refuses_writing_opens)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	lu->write_protect = true;
	tape_file f;
	// Both writing modes are refused at open time. The object can be used again at once because a
	// failed open leaves nothing to close.
	EXPECT_EQ(f.do_open(0, O_RDWR), -EROFS);
	EXPECT_EQ(f.do_open(0, O_WRONLY), -EROFS);
	// Without blocking the open goes through, and writing is refused.
	ASSERT_EQ(f.do_open(NONREWIND, O_RDWR | O_NONBLOCK), 0);
	EXPECT_EQ(f.write(pattern(100, 1)), -EACCES);
	f.close();
	ASSERT_EQ(f.do_open(0, O_RDONLY), 0);
	// The protection is recorded on a read-only open too, where it does not stand in the way.
	EXPECT_EQ(stp->write_prot, 1);
}

TEST_F(StTest, variable_blocks_round_trip_with_a_filemark_per_file)
{
	ASSERT_NE(attach(), nullptr);
	const size_t sizes[] = {100, 2000, 300};
	tape_file f;
	ASSERT_EQ(f.do_open(0, O_RDWR), 0);
	for (size_t i = 0; i < 3; i++)
		EXPECT_EQ(f.write(pattern(sizes[i], (u8)i)), (ssize_t)sizes[i]);
	EXPECT_EQ(f.close(), 0);
	EXPECT_EQ(objects(), "D100 D2000 D300 F");
	EXPECT_EQ(part()->pos, 0u) << "closing the rewinding node rewinds";
	EXPECT_EQ(sim_data(1), pattern(2000, 1));
	// The extra block lies behind the filemark and forms a second file, so the reads below can
	// show that reading goes on past the mark.
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(50, 9).data(), 50), 0);

	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	std::vector<u8> buf;
	for (size_t i = 0; i < 3; i++) {
		// Each read asks for 4096 bytes but returns one block, however short: 100, 2000 and 300
		// bytes.
		ASSERT_EQ(f.read(buf, 4096), (ssize_t)sizes[i]) << i;
		EXPECT_EQ(buf, pattern(sizes[i], (u8)i)) << i;
	}
	struct st_tape *stp = st_tapes[0];
	EXPECT_EQ(stp->ps[0].block_number, 3);
	EXPECT_EQ(f.read(buf, 4096), 0) << "the filemark";
	EXPECT_EQ(stp->ps[0].eof, EOF_FM);
	EXPECT_EQ(stp->ps[0].file_number, 1);
	EXPECT_EQ(stp->ps[0].block_number, 0);
	EXPECT_EQ(f.read(buf, 4096), 50);
	EXPECT_EQ(buf, pattern(50, 9));
	EXPECT_EQ(stp->ps[0].eof, EOF_NONE);
}

TEST_F(StTest, reading_past_the_last_file_gives_zero_then_eio)
{
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(64, 1).data(), 64), 0);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_FILEMARK, nullptr, 0), 0);
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	std::vector<u8> buf;
	EXPECT_EQ(f.read(buf, 1024), 64);
	// The first zero reports the filemark. The next read finds no more data and returns zero once
	// more, and only the read after that is an error.
	EXPECT_EQ(f.read(buf, 1024), 0);
	EXPECT_EQ(f.read(buf, 1024), 0) << "blank check after the filemark";
	EXPECT_EQ(stp->ps[0].eof, EOF_EOD);
	EXPECT_EQ(f.read(buf, 1024), -EIO);
}

TEST_F(StTest, variable_reads_with_other_block_lengths)
{
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(100, 1).data(), 100), 0);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(1000, 2).data(), 1000), 0);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(100, 3).data(), 100), 0);
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	std::vector<u8> buf;
	// A short block: the length flag and a positive residue.
	EXPECT_EQ(f.read(buf, 512), 100);
	EXPECT_EQ(buf, pattern(100, 1));
	// A block longer than the read: nothing delivered, a message.
	fake_printk_clear();
	EXPECT_EQ(f.read(buf, 512), -ENOMEM);
	EXPECT_TRUE(logged("st0: Failed to read 1000 byte block with 512 byte transfer."));
	// The block that was too long has been passed all the same. Blocks 0 and 1 are behind the
	// head, so the next read gets the third block, not the rest of the second.
	EXPECT_EQ(stp->ps[0].block_number, 2);
	// With the length indication suppressed a short block reads clean,
	// its length taken from the residue.
	stp->sili = 1;
	EXPECT_EQ(f.read(buf, 512), 100);
	EXPECT_EQ(buf, pattern(100, 3));
	// The log is a ring, hence the modulo to reach the latest command. A 2 in byte 1 of READ(6) is
	// the suppress-length bit with the fixed-block bit clear.
	EXPECT_EQ(sim->cdb_log[(sim->cdb_logged - 1) % SCSI_SIM_CDB_LOG][1], 2);
}

// Sense the drive cannot mean: a remainder that would hand on more bytes
// than were read.
TEST_F(StTest, bogus_residues_hand_on_nothing_unread)
{
	// The drive is in fixed-block mode before the driver sees it; the open reads the size from the
	// drive, as the assertion on block_size confirms.
	t->block_size = 512;
	for (u8 i = 0; i < 4; i++)
		ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, pattern(512, i).data(), 512), 0);
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	ASSERT_EQ(stp->block_size, 512);
	// A filemark report whose remainder is -100 blocks.
	scsi_sim_fault fault = {};
	fault.opcode = 0x08;
	fault.kind = SCSI_SIM_CHECK;
	// The 0x80 in byte 2 is the filemark flag, and bytes 3 to 6 hold 0xffffff9c, which is -100.
	// Subtracted from the one block asked for, it would claim 101 blocks read.
	u8 sense[18] = {0xf0, 0, 0x80, 0xff, 0xff, 0xff, 0x9c, 10};
	memcpy(fault.sense, sense, sizeof(sense));
	fault.sense_len = sizeof(sense);
	fault.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &fault), 0);
	std::vector<u8> buf;
	EXPECT_EQ(f.read(buf, 512), 0);
	EXPECT_EQ(stp->buffer->buffer_bytes, 0);
}

TEST_F(StTest, bogus_write_residue_is_an_error_not_a_count)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDWR), 0);
	// With asynchronous writes off, the outcome of the command belongs to this very write and does
	// not wait for a later call.
	stp->modes[0].async_writes = 0;
	scsi_sim_fault fault = {};
	fault.opcode = 0x0a;
	fault.kind = SCSI_SIM_CHECK;
	// End of medium, NO SENSE, 100000 bytes "not written" of 256: taken
	// at its word this would move buffered data from before the buffer.
	u8 sense[18] = {0xf0, 0, 0x40, 0x00, 0x01, 0x86, 0xa0, 10};
	memcpy(fault.sense, sense, sizeof(sense));
	fault.sense_len = sizeof(sense);
	fault.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &fault), 0);
	EXPECT_EQ(f.write(pattern(256, 1)), -EIO);
	EXPECT_EQ(stp->ps[0].eof, EOF_EOM_ERROR);
	// With a count that makes no sense the driver cannot tell how much reached the tape, so the
	// block number becomes unknown.
	EXPECT_EQ(stp->ps[0].block_number, -1);
}

TEST_F(StTest, close_writes_filemarks_and_positions)
{
	struct {
		int two_fm;
		bool rewind;
		const char *objects;
		unsigned pos;
	} cases[] = {
		{0, true, "D512 F", 0},
		{0, false, "D512 F", 2},
		{1, true, "D512 F F", 0},
		{1, false, "D512 F F", 2}, // backed over the second
	};
	for (const auto &c : cases) {
		ASSERT_EQ(scsi_sim_tape_format(lu, 1u << 20, 64u << 10), 0);
		// The unit attention tells the driver that the medium has changed. Without it the driver
		// would carry its position from the previous case over to the freshly formatted tape.
		scsi_sim_unit_attention(lu, 0x28, 0);
		// Only the first round attaches; later rounds find the host set and use the tape already
		// in slot 0.
		struct st_tape *stp = shost ? st_tapes[0] : attach();
		ASSERT_NE(stp, nullptr);
		stp->two_filemarks = (u8)c.two_fm;
		tape_file f;
		ASSERT_EQ(f.do_open(c.rewind ? 0 : NONREWIND, O_WRONLY), 0);
		EXPECT_EQ(f.write(pattern(512, 5)), 512);
		EXPECT_EQ(f.close(), 0);
		EXPECT_EQ(objects(), c.objects) << c.two_fm << c.rewind;
		// The position counts objects. With one filemark it is 2, the end of the tape; with two
		// there are three objects and stepping back over one gives 2 again, so the next file would
		// overwrite the second mark.
		EXPECT_EQ(part()->pos, c.pos) << c.two_fm << c.rewind;
		EXPECT_EQ(stp->ps[0].file_number, c.rewind ? 0 : 1);
		EXPECT_EQ(stp->ps[0].block_number, 0);
	}
}

TEST_F(StTest, fixed_blocks_gather_in_the_buffer_until_close)
{
	t->block_size = 512;
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	// Data waits in the buffer only while direct transfers are off.
	stp->direct_io = 0;
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDWR), 0);
	ASSERT_EQ(stp->block_size, 512);
	fake_printk_clear();
	// 700 is not a multiple of 512, and a fixed-block write is refused whole, with nothing taken
	// into the buffer.
	EXPECT_EQ(f.write(pattern(700, 1)), -EINVAL);
	EXPECT_TRUE(logged("st0: Write not multiple of tape block size."));
	std::vector<u8> all = pattern(5 * 512, 3);
	// The two writes make 1536 + 1024 = 2560 bytes, which the buffer can hold, so no command goes
	// to the drive before the close.
	EXPECT_EQ(f.write(std::vector<u8>(all.begin(), all.begin() + 3 * 512)), 3 * 512);
	EXPECT_EQ(f.write(std::vector<u8>(all.begin() + 3 * 512, all.end())), 2 * 512);
	EXPECT_EQ(part()->nobjs, 0u) << "still in the buffer";
	EXPECT_EQ(stp->dirty, 1);
	EXPECT_EQ(f.close(), 0);
	EXPECT_EQ(objects(), "D512 D512 D512 D512 D512 F");
	std::vector<u8> back;
	for (unsigned i = 0; i < 5; i++) {
		std::vector<u8> b = sim_data(i);
		back.insert(back.end(), b.begin(), b.end());
	}
	EXPECT_EQ(back, all);
	EXPECT_EQ(stp->ps[0].file_number, 1);
}

TEST_F(StTest, only_the_last_close_of_a_shared_file_acts)
{
	ASSERT_NE(attach(), nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(0, O_WRONLY), 0);
	EXPECT_EQ(f.write(pattern(128, 2)), 128);
	// A count of 2 is what a duplicated descriptor gives. The flush must then leave the tape as it
	// is, because the other holder may still write to the same file.
	atomic_set(&f.f.f_count, 2);
	EXPECT_EQ(st_flush(&f.f, nullptr), 0);
	EXPECT_EQ(objects(), "D128");
	atomic_set(&f.f.f_count, 1);
	EXPECT_EQ(f.close(), 0);
	EXPECT_EQ(objects(), "D128 F");
}

TEST_F(StTest, fixed_reads_deliver_read_ahead_and_close_spaces_back_over_it)
{
	t->block_size = 512;
	std::vector<u8> all = pattern(5 * 512, 8);
	for (unsigned i = 0; i < 5; i++)
		ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, all.data() + i * 512, 512), 0);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_FILEMARK, nullptr, 0), 0);
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	// Reading ahead is for buffered reads only.
	stp->direct_io = 0;
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDONLY), 0);
	std::vector<u8> buf;
	ASSERT_EQ(f.read(buf, 1024), 1024);
	EXPECT_EQ(buf, std::vector<u8>(all.begin(), all.begin() + 1024));
	// Five data blocks and the filemark make 6 objects, although only two blocks were delivered.
	// The driver remembers the mark it ran into and reports it after the buffered data.
	EXPECT_EQ(part()->pos, 6u) << "read ahead to the filemark";
	EXPECT_EQ(stp->ps[0].eof, EOF_FM_HIT);
	// Not a whole block: allowed with read-ahead, refused without.
	ASSERT_EQ(f.read(buf, 100), 100);
	EXPECT_EQ(buf, std::vector<u8>(all.begin() + 1024, all.begin() + 1124));
	stp->modes[0].read_ahead = 0;
	EXPECT_EQ(f.read(buf, 100), -EINVAL);
	stp->modes[0].read_ahead = 1;
	// 1124 of 2560 bytes were delivered, which leaves 1436: two whole blocks and 412 bytes of the
	// third. Going back over the filemark and two blocks moves the head from 6 to 3.
	EXPECT_EQ(f.close(), 0);
	// Two whole blocks were not delivered; the partly read third counts
	// as read.
	EXPECT_EQ(part()->pos, 3u);
	EXPECT_EQ(stp->ps[0].eof, EOF_NONE);
}

TEST_F(StTest, early_warning_alternates_refused_and_attempted_writes)
{
	for (int async = 1; async >= 0; async--) {
		// The tape holds 128 KB and warns in its last 32 KB. That leaves 96 KB, or twelve blocks
		// of 8192 bytes, before the warning, hence the lower bound on n.
		ASSERT_EQ(scsi_sim_tape_format(lu, 128u << 10, 32u << 10), 0);
		scsi_sim_unit_attention(lu, 0x28, 0);
		struct st_tape *stp = shost ? st_tapes[0] : attach();
		ASSERT_NE(stp, nullptr);
		stp->modes[0].async_writes = (u8)async;
		tape_file f;
		ASSERT_EQ(f.do_open(NONREWIND, O_WRONLY), 0);
		std::vector<u8> block = pattern(8192, 4);
		int n = 0;
		ssize_t r;
		// The bound on n keeps a driver that does not report the warning from looping for good.
		while ((r = f.write(block)) == 8192 && n < 64)
			n++;
		EXPECT_EQ(r, -ENOSPC) << async;
		EXPECT_GE(n, 12) << async;
		unsigned written = part()->nobjs;
		// The write past the refusal is attempted, the next refused again.
		EXPECT_EQ(f.write(block), 8192) << async;
		EXPECT_EQ(part()->nobjs, written + 1) << async;
		EXPECT_EQ(stp->ps[0].eof, EOF_EOM_OK);
		EXPECT_EQ(f.write(block), -ENOSPC) << async;
		EXPECT_EQ(stp->ps[0].eof, EOF_EOD_1);
		// Until the drive fails one: nothing more lands on the tape.
		int tries = 0;
		// As long as the drive accepts data, refused and attempted writes alternate. Two ENOSPC in
		// a row therefore mean that an attempted write failed as well, and the counter limits the
		// search.
		while (f.write(block) != -ENOSPC || f.write(block) != -ENOSPC)
			ASSERT_LT(++tries, 64);
		f.close();
	}
}

TEST_F(StTest, buffer_grows_in_groups_of_one_order)
{
	struct st_buffer *buf = st_new_buffer(0, 4);
	ASSERT_NE(buf, nullptr);
	struct {
		int ask;
		int ok, size, order, groups;
	} steps[] = {
		{4096, 1, 4096, 0, 1},
		{32768, 1, 32768, 3, 1}, // a one-page buffer is rebuilt
		{40000, 1, 65536, 3, 2}, // the order stays
		{1000, 1, 65536, 3, 2},
		{300000, 1, 524288, 6, 2}, // four 32 KB groups cannot: rebuilt larger
		{4 * 262144 + 1, 0, 524288, 6, 2},
	};
	// The steps build on each other, as one buffer goes through them in order. Asking for less
	// does not shrink it, and the refused last request, one byte over four groups of 256 KB,
	// leaves it as it was.
	for (const auto &s : steps) {
		EXPECT_EQ(st_enlarge_buffer(buf, s.ask, 0), s.ok) << s.ask;
		EXPECT_EQ(buf->buffer_size, s.size) << s.ask;
		EXPECT_EQ(buf->reserved_page_order, s.order) << s.ask;
		EXPECT_EQ(buf->fixed_segments, s.groups) << s.ask;
	}
	// Data spread over both groups moves to the start intact.
	std::vector<u8> data = pattern(600000, 2);
	buf->buffer_bytes = 0;
	ASSERT_EQ(append_to_buffer(const_io_buf::kernel(data.data()), buf, 300000), 0);
	// The kept part starts in the first group at 200000 and crosses into the second at 262144, so
	// 62144 bytes come from one group and 37856 from the other.
	st_move_buffer_data(buf, 200000);
	EXPECT_EQ(buf->buffer_bytes, 100000);
	std::vector<u8> out(100000);
	buf->read_pos = 0;
	ASSERT_EQ(from_buffer(buf, io_buf::kernel(out.data()), 100000), 0);
	EXPECT_EQ(out, std::vector<u8>(data.begin() + 200000, data.begin() + 300000));
	// An append that does not fit fails instead of running past the last group: 600000 bytes are
	// more than the whole 524288-byte buffer.
	EXPECT_EQ(append_to_buffer(const_io_buf::kernel(data.data()), buf, 600000), -EIO);
	st_normalize_buffer(buf);
	EXPECT_EQ(buf->buffer_size, 0);
	EXPECT_EQ(buf->fixed_segments, 0);
	st_free_buffer(buf);
}

TEST_F(StTest, boot_option_sets_sizes_and_reports_bad_items)
{
	int saved_size = st_fixed_buffer_size, saved_dio = st_try_direct_io;
	struct {
		const char *text;
		int size, dio;
		const char *message;
	} cases[] = {
		{"buffer_kbs:64", 65536, 1, nullptr},
		// The stored value stays: a later option keeps the 64 KB.
		{"max_sg_segs:32", 65536, 1, "st: Obsolete parameter max_sg_segs"},
		{"foo=1,try_direct_io=0", 65536, 0, "st: invalid parameter in 'foo=1,try_direct_io=0'"},
		{"16,0,99,0", 16384, 0, nullptr},
		{"buffer_kbs=0x30", 49152, 1, nullptr},
	};
	for (const auto &c : cases) {
		// Both globals are reset for each case, so whatever differs afterwards came from st_setup.
		// The parsed buffer size survives inside the driver between calls, which makes the order
		// of the first three cases matter.
		st_fixed_buffer_size = 32768;
		st_try_direct_io = 1;
		fake_printk_clear();
		char text[64];
		// st_setup takes a writable string, so it gets a copy and not the literal from the table.
		strcpy(text, c.text);
		// Either ':' or '=' separates name and value, hexadecimal is accepted (0x30 is 48 KB, or
		// 49152), and a bare list goes by position. A bad item does not stop the items after it,
		// and the return value is 1 even then.
		EXPECT_EQ(st_setup(text), 1);
		EXPECT_EQ(st_fixed_buffer_size, c.size) << c.text;
		EXPECT_EQ(st_try_direct_io, c.dio) << c.text;
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << c.text << ": " << fake_printk_log;
		EXPECT_EQ(st_max_sg_segs, 256) << c.text;
	}
	st_fixed_buffer_size = saved_size;
	st_try_direct_io = saved_dio;
}

TEST_F(StTest, removal_under_an_open_file_ends_in_errors)
{
	struct st_tape *stp = attach();
	ASSERT_NE(stp, nullptr);
	tape_file f;
	ASSERT_EQ(f.do_open(NONREWIND, O_RDWR), 0);
	// The drive goes away while the file still holds the tape. The table entry is gone at once,
	// but the open file must remain usable enough to return errors and be closed.
	ASSERT_EQ(scsi_sim_remove(lu), 0);
	EXPECT_EQ(st_tape_count, 0);
	EXPECT_LT(f.write(pattern(64, 1)), 0);
	f.close();
	// A new open looks the tape up in the table and finds no entry, so it fails as for a drive
	// that never existed.
	tape_file g;
	EXPECT_EQ(g.do_open(0, O_RDONLY), -ENXIO);
}

} // namespace
