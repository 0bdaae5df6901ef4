// SCSI commands from user space over a real request queue whose request
// function answers packet commands from a script (status word, sense,
// residue, data), with user memory of the host's model: SG_IO, the CD-ROM
// packet command, the old send-command record, the command filter and the
// partition rule.
#include "../block/block_env.h"
#include "cred_scope.h"
#include <cstring>
#include <deque>
#include <asm/host-user.h>
#include <orvane/jiffies.h>
#include <orvane/abi/cdrom.h>
#include <orvane/abi/scsi_ioctl.h>
#include <orvane/abi/sg.h>
#include <orvane/cdrom.h>

namespace {

// Plays a SCSI device behind a real block queue and checks what the ioctl entry points make of its
// answers. A test queues replies in script, lays headers, commands and data out in a mapped
// stretch of user memory, and issues an ioctl. The queue's request function then hands the packet
// command to the running fixture, which takes the front reply, moves the data, records the command
// in seen and ends the request. Replies are matched to commands by order alone, so a reply must be
// pushed before the call that is to get it. Calls refused early show up as a seen that did not
// grow.
struct pc_reply {
	int errors = 0;         // the request's error word
	std::vector<u8> data;   // what a from-device command returns
	std::vector<u8> sense;
	u32 sense_len = 0;      // 0: the size of sense
	int resid = -1;         // -1: the transfer's rest
};

// A command as the request function saw it. It is copied by value because answer() ends the
// request before the test gets to look.
struct pc_seen {
	std::vector<u8> cdb;
	u32 timeout;
	int retries;
	bool write;
	u32 len;
	std::vector<u8> out; // to-device bytes
};

constexpr unsigned long U = HOST_USER_BASE;
// The areas must not overlap: command bytes have 256 bytes of room, sense 512, and data starts at
// 8192. The ioctl records carry these addresses in 32-bit fields, so the u32 casts keep them whole
// only while the mapping lies below 4 GiB.
constexpr unsigned long U_HDR = U, U_CDB = U + 256, U_SENSE = U + 512, U_IOV = U + 1024, U_DATA = U + 8192;
// In sectors of 512 bytes: 256 of them allow 131072 bytes, and the bad-header test asks for one
// byte more.
constexpr u32 MAX_HW_SECTORS = 256;

struct ioctl_env;
// The request function gets nothing but the queue, so the running fixture is reached through this
// pointer. It is valid between SetUp and TearDown.
ioctl_env *env;

struct ioctl_env : ::testing::Test {
	test_disk d;
	u8 *user = nullptr;
	std::deque<pc_reply> script;
	std::vector<pc_seen> seen;

	void SetUp() override
	{
		d.setup(1 << 20, 2048, 2048);
		// Has to follow d.setup(), since d.q is used here, and precede the first ioctl, or the
		// command would not reach answer().
		d.q->request_fn = answer_fn;
		blk_queue_max_sectors(d.q, MAX_HW_SECTORS);
		user = (u8 *)host_user_map(1 << 20);
		env = this;
		blk_scsi_ioctl_filter_init();
		// Tests search this log and one expects it empty, so lines left by earlier tests have to
		// go.
		fake_printk_clear();
	}
	void TearDown() override
	{
		host_user_unmap();
		d.teardown();
		// Cleared last, so that a request handled while the disk is torn down would still find the
		// fixture.
		env = nullptr;
	}

	static void answer_fn(struct blkdev_queue *q)
	{
		struct request *rq;
		while ((rq = blk_fetch_request(q)))
			env->answer(rq);
	}
	void answer(struct request *rq)
	{
		pc_reply r;
		// With an empty script the default reply stands: success, no data, no sense. Tests that
		// look only at the command or its timeout rely on this.
		if (!script.empty()) {
			r = script.front();
			script.pop_front();
		}
		pc_seen s{std::vector<u8>(rq->cmd, rq->cmd + rq->cmd_len), rq->timeout, rq->retries,
			  (bool)rq_data_dir(rq), blk_rq_bytes(rq), {}};
		// n counts bytes over all bios and segments, so the reply is laid out as one stream
		// however the buffer was split. Where the reply is shorter than the transfer, the
		// remaining bytes are left as they were.
		u32 n = 0;
		for (struct bio *bio = rq->bio; bio; bio = bio->bi_next)
			for (unsigned i = 0; i < bio->bi_vcnt; i++) {
				struct biovec *bv = &bio->bi_io_vec[i];
				u8 *p = (u8 *)page_address(bv->bv_page) + bv->bv_offset;
				for (u32 k = 0; k < bv->bv_len; k++, n++) {
					if (s.write)
						s.out.push_back(p[k]);
					else if (n < r.data.size())
						p[k] = r.data[n];
				}
			}
		seen.push_back(s);
		rq->errors = r.errors;
		if (!r.sense.empty() && rq->sense) {
			// At most 96 bytes are copied, but sense_len may claim more: a reply with 96 bytes and
			// a sense_len of 200 plays a device that overstates its sense.
			memcpy(rq->sense, r.sense.data(), r.sense.size() > 96 ? 96 : r.sense.size());
			rq->sense_len = r.sense_len ? r.sense_len : (u32)r.sense.size();
		}
		// Unless the script sets a residue, a read leaves what the reply did not fill: 512 bytes
		// asked and none given make 512, a full reply makes 0. A scripted value is passed on even
		// when it exceeds the transfer, as 5000 for 512 bytes does.
		u32 resid = r.resid >= 0 ? (u32)r.resid : (r.data.size() < s.len ? s.len - (u32)r.data.size() : 0);
		// A write has no reply data to measure by, so it counts as taken whole unless the script
		// says otherwise.
		if (s.write)
			resid = r.resid >= 0 ? (u32)r.resid : 0;
		rq->resid_len = resid;
		// Error word, sense and residue have to be in place before this call, because the
		// submitter may read them as soon as the request ends and rq is not to be touched
		// afterwards.
		__blk_end_request_all(rq, r.errors ? -EIO : 0);
	}

	// A header in user memory for the command bytes at U_CDB.
	struct sg_v3_header header(std::vector<u8> cdb, int dir, u32 len)
	{
		// Only the command bytes go to user memory here. The header stays a local copy that the
		// test may still alter until sg_io() writes it out.
		memcpy(user + (U_CDB - U), cdb.data(), cdb.size());
		struct sg_v3_header h;
		// Fields a test does not set are zero: no vector, no sense buffer, and a timeout that
		// falls back to the queue's.
		memset(&h, 0, sizeof(h));
		h.interface_tag = 'S';
		h.data_direction = dir;
		h.cdb_len = (u8)cdb.size();
		h.dxfer_len = len;
		h.data_ptr = (u32)U_DATA;
		h.cdb_ptr = (u32)U_CDB;
		return h;
	}
	// SG_IO through the control request: the result; *h is what came back.
	int sg_io(struct sg_v3_header *h, fmode_t mode)
	{
		memcpy(user, h, sizeof(*h));
		int r = scsi_cmd_ioctl(d.q, &d.disk, mode, SG_IO, (void __user *)U_HDR);
		// Copied back after a failure too, so a header whose call was refused can be sent again,
		// as the write test does with a different open mode.
		memcpy(h, user, sizeof(*h));
		return r;
	}
	int ioctl(unsigned cmd, unsigned long arg, fmode_t mode = FMODE_READ)
	{
		return scsi_cmd_ioctl(d.q, &d.disk, mode, cmd, (void __user *)arg);
	}
	// Turns a user address into a host pointer. The address must lie within the mapping, as
	// nothing checks it.
	int *user_int(unsigned long addr) { return (int *)(user + (addr - U)); }
};

const std::vector<u8> read10 = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
const std::vector<u8> write10 = {0x2a, 0, 0, 0, 0, 8, 0, 0, 1, 0};

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. Neighbouring bytes differ, and the
// sequence repeats every 256 bytes.
std::vector<u8> pattern(u32 n, u8 seed)
{
	std::vector<u8> v(n);
	for (u32 i = 0; i < n; i++)
		v[i] = (u8)(seed + i * 7);
	return v;
}

TEST_F(ioctl_env, filter_lets_readers_read_and_writers_write)
{
	// Without privilege the filter decides. The second scope at the end of the test lifts that,
	// and the vendor opcode then passes even for a reader.
	cred_scope none(false);
	unsigned reading = 0, writing = 0;
	for (unsigned op = 0; op < 256; op++) {
		u8 cmd[16] = {(u8)op};
		int r = blk_verify_command(cmd, 0), w = blk_verify_command(cmd, 1);
		EXPECT_TRUE(r == 0 || r == -EPERM) << op;
		if (!r) {
			reading++;
			EXPECT_EQ(w, 0) << op; // what a reader may do a writer may too
		}
		if (!w)
			writing++;
	}
	// The 70 include the 43, so 27 opcodes need a write open. Any change to the filter's lists has
	// to be matched in these counts.
	EXPECT_EQ(reading, 43u);
	EXPECT_EQ(writing, 70u); // 0xa3 is on both lists
	struct op_case {
		u8 op;
		int ro, rw;
	};
	const op_case cases[] = {
		{0x28, 0, 0}, {0x12, 0, 0}, {0xa3, 0, 0}, {0x2a, -EPERM, 0}, {0x04, -EPERM, 0}, {0xea, -EPERM, 0},
		{0xc0, -EPERM, -EPERM}, // vendor specific
		{0x1d, -EPERM, -EPERM}, // SEND DIAGNOSTIC: on neither list
	};
	for (const auto &c : cases) {
		u8 cmd[16] = {c.op};
		EXPECT_EQ(blk_verify_command(cmd, 0), c.ro) << (int)c.op;
		EXPECT_EQ(blk_verify_command(cmd, 1), c.rw) << (int)c.op;
	}
	cred_scope all(true);
	u8 vendor[16] = {0xc0};
	EXPECT_EQ(blk_verify_command(vendor, 0), 0);
}

TEST_F(ioctl_env, bad_headers_are_refused_before_the_device)
{
	struct bad_case {
		const char *what;
		// A plain function pointer is enough because the lambdas capture nothing.
		void (*spoil)(struct sg_v3_header *h);
		int err;
	};
	const bad_case cases[] = {
		{"interface T", [](struct sg_v3_header *h) { h->interface_tag = 'T'; }, -EINVAL},
		{"17-byte command", [](struct sg_v3_header *h) { h->cdb_len = 17; }, -EINVAL},
		{"over the transfer limit", [](struct sg_v3_header *h) { h->dxfer_len = MAX_HW_SECTORS * 512 + 1; }, -EIO},
		{"data, no direction", [](struct sg_v3_header *h) { h->data_direction = SG_DIR_NONE; }, -EINVAL},
		{"data, direction unknown", [](struct sg_v3_header *h) { h->data_direction = SG_DIR_UNKNOWN; }, -EINVAL},
		{"direction out of range", [](struct sg_v3_header *h) { h->data_direction = 7; }, -EINVAL},
		{"command unreadable", [](struct sg_v3_header *h) { h->cdb_ptr = 0xb0000000u; }, -EFAULT},
		{"vector unreadable", [](struct sg_v3_header *h) {
			 // A non-zero count makes data_ptr the address of the vector array, so the fault comes
			 // from reading the array, not from the data.
			 h->vector_count = 2;
			 h->data_ptr = 0xb0000000u;
		 }, -EFAULT},
	};
	for (const auto &c : cases) {
		// A fresh valid header for each case leaves the spoiled field as the only reason for the
		// refusal.
		struct sg_v3_header h = header(read10, SG_DIR_FROM_DEV, 512);
		c.spoil(&h);
		EXPECT_EQ(sg_io(&h, FMODE_READ), c.err) << c.what;
	}
	EXPECT_TRUE(seen.empty());
	// The header itself out of reach.
	EXPECT_EQ(ioctl(SG_IO, 0xb0000000u), -EFAULT);
}

TEST_F(ioctl_env, unprivileged_reader_and_writer)
{
	cred_scope none(false);
	auto data = pattern(512, 3);
	script.push_back({.data = data});
	struct sg_v3_header h = header(read10, SG_DIR_FROM_DEV, 512);
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	EXPECT_EQ(memcmp(user + (U_DATA - U), data.data(), 512), 0);
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(h.info, 0u);
	EXPECT_EQ(h.residual, 0);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].cdb, read10);
	EXPECT_EQ(seen[0].retries, 0);

	auto out = pattern(512, 9);
	memcpy(user + (U_DATA - U), out.data(), 512);
	h = header(write10, SG_DIR_TO_DEV, 512);
	// 0x2a is on the write list only, so the read-only open is refused and seen stays at one. The
	// same header then passes with FMODE_WRITE.
	EXPECT_EQ(sg_io(&h, FMODE_READ), -EPERM);
	EXPECT_EQ(seen.size(), 1u);
	ASSERT_EQ(sg_io(&h, FMODE_READ | FMODE_WRITE), 0);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_TRUE(seen[1].write);
	EXPECT_EQ(seen[1].out, out);

	h = header({0xc0, 0, 0, 0, 0, 0}, SG_DIR_NONE, 0);
	EXPECT_EQ(sg_io(&h, FMODE_READ | FMODE_WRITE), -EPERM);
	cred_scope all(true);
	EXPECT_EQ(sg_io(&h, FMODE_READ), 0);
	EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ioctl_env, timeouts_have_a_floor_and_fall_back_to_the_queue)
{
	// The order of the four calls matters, as seen is checked by position. A timeout of 1 is
	// raised to the floor, 20000 is above it and kept, the first 0 must run before
	// SGREQ_SET_TIMEOUT to show the built-in default, and the second 0 picks up the value just
	// set.
	struct sg_v3_header h = header({0, 0, 0, 0, 0, 0}, SG_DIR_NONE, 0);
	h.timeout = 1;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	h.timeout = 20000;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	h.timeout = 0;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	// 1000 user ticks of 10 ms become the queue's default.
	*user_int(U_DATA) = 1000;
	ASSERT_EQ(ioctl(SGREQ_SET_TIMEOUT, U_DATA), 0);
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	ASSERT_EQ(seen.size(), 4u);
	EXPECT_EQ(seen[0].timeout, 7000u);
	EXPECT_EQ(seen[1].timeout, msecs_to_jiffies(20000));
	EXPECT_EQ(seen[2].timeout, (u32)BLK_DEFAULT_SG_TIMEOUT);
	EXPECT_EQ(seen[3].timeout, clock_t_to_jiffies(1000));

	*user_int(U_DATA) = 500;
	ASSERT_EQ(ioctl(SGREQ_SET_TIMEOUT, U_DATA), 0);
	// The value comes back as the result of the call, in user ticks, and not through the argument,
	// which is 0 here.
	EXPECT_EQ(ioctl(SGREQ_GET_TIMEOUT, 0), 500);
	EXPECT_EQ(ioctl(SGREQ_SET_TIMEOUT, 0xb0000000u), -EFAULT);
}

TEST_F(ioctl_env, vectors_are_cut_to_the_transfer_length)
{
	auto data = pattern(6000, 1);
	script.push_back({.data = data});
	// The vectors offer 8192 bytes for a transfer of 6000: the first takes 4096 and the second is
	// cut to 1904.
	struct sg_user_iovec v[2] = {{(u32)U_DATA, 4096}, {(u32)(U_DATA + 16384), 4096}};
	memcpy(user + (U_IOV - U), v, sizeof(v));
	struct sg_v3_header h = header(read10, SG_DIR_FROM_DEV, 6000);
	h.vector_count = 2;
	h.data_ptr = (u32)U_IOV;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	EXPECT_EQ(h.vector_count, 2);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].len, 6000u);
	EXPECT_EQ(memcmp(user + (U_DATA - U), data.data(), 4096), 0);
	EXPECT_EQ(memcmp(user + (U_DATA + 16384 - U), data.data() + 4096, 1904), 0);
	EXPECT_EQ(user[U_DATA + 16384 + 1904 - U], 0) << "past the cut";

	// Three vectors, the transfer ending inside the first: one is kept.
	struct sg_user_iovec w[3] = {{(u32)U_DATA, 4096}, {(u32)(U_DATA + 8192), 512}, {(u32)(U_DATA + 16384), 512}};
	memcpy(user + (U_IOV - U), w, sizeof(w));
	h = header(read10, SG_DIR_FROM_DEV, 1024);
	h.vector_count = 3;
	h.data_ptr = (u32)U_IOV;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	// The header returns the number of vectors kept, not the number passed: 1024 bytes fit in the
	// first vector of 4096.
	EXPECT_EQ(h.vector_count, 1);
	EXPECT_EQ(seen[1].len, 1024u);

	// Lengths whose sum leaves 32 bits.
	struct sg_user_iovec big[2] = {{(u32)U_DATA, 0xfffffff0u}, {(u32)U_DATA, 0x20}};
	// 0xfffffff0 + 0x20 is 0x100000010, which would shrink to 0x10 in 32 bits and look like a
	// small, valid length.
	memcpy(user + (U_IOV - U), big, sizeof(big));
	h = header(read10, SG_DIR_FROM_DEV, 512);
	h.vector_count = 2;
	h.data_ptr = (u32)U_IOV;
	EXPECT_EQ(sg_io(&h, FMODE_READ), -EINVAL);
	EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ioctl_env, a_failed_command_reports_through_the_header)
{
	pc_reply r;
	// The word holds the driver code in the top byte, the host code in the next and the status in
	// the lowest: 8, 0 and 2. The status_code expected below is the status shifted right by one,
	// so 2 gives 1.
	r.errors = 0x08000002; // driver sense, CHECK CONDITION
	r.sense = pattern(96, 0x70);
	r.resid = 100;
	script.push_back(r);
	struct sg_v3_header h = header(read10, SG_DIR_FROM_DEV, 512);
	h.sense_ptr = (u32)U_SENSE;
	h.sense_max = 32;
	// The call itself succeeds although the device failed; the failure shows in the header alone.
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	EXPECT_EQ(h.status, 2);
	EXPECT_EQ(h.status_code, 1);
	EXPECT_EQ(h.driver_code, 8);
	EXPECT_EQ(h.host_code, 0);
	EXPECT_EQ(h.info, 1u);
	EXPECT_EQ(h.residual, 100);
	// The smaller of the two sizes wins: 96 bytes of sense against a sense_max of 32 write 32, and
	// the byte behind them stays zero.
	EXPECT_EQ(h.sense_written, 32);
	EXPECT_EQ(memcmp(user + (U_SENSE - U), r.sense.data(), 32), 0);
	EXPECT_EQ(user[U_SENSE + 32 - U], 0);

	// A host byte alone sets info; a device that claims more sense than the
	// buffer holds, or a residue past the transfer, is cut to size.
	pc_reply bad;
	bad.errors = 0x00070000;
	bad.sense = pattern(96, 1);
	bad.sense_len = 200;
	bad.resid = 5000;
	script.push_back(bad);
	h = header(read10, SG_DIR_FROM_DEV, 512);
	h.sense_ptr = (u32)U_SENSE;
	h.sense_max = 255;
	ASSERT_EQ(sg_io(&h, FMODE_READ), 0);
	EXPECT_EQ(h.host_code, 7);
	EXPECT_EQ(h.info, 1u);
	// Here sense_max is 255 and the device claims 200, so the limit that applies is the 96 bytes
	// of the request's own sense buffer.
	EXPECT_EQ(h.sense_written, 96);
	EXPECT_EQ(h.residual, 512);

	// Sense that cannot be written back faults the call.
	script.push_back(r);
	h = header(read10, SG_DIR_FROM_DEV, 512);
	h.sense_ptr = 0xb0000000u;
	h.sense_max = 32;
	EXPECT_EQ(sg_io(&h, FMODE_READ), -EFAULT);
}

TEST_F(ioctl_env, generic_requests)
{
	EXPECT_EQ(ioctl(SGREQ_EMULATED_HOST, U_DATA), 0);
	EXPECT_EQ(*user_int(U_DATA), 1);
	EXPECT_EQ(ioctl(SGREQ_GET_VERSION_NUM, U_DATA), 0);
	EXPECT_EQ(*user_int(U_DATA), 30527);
	*user_int(U_DATA) = 7;
	// The 7 stored beforehand shows that the 0 read afterwards was written by the call.
	EXPECT_EQ(ioctl(SCSI_REQ_GET_IDLUN, U_DATA), 0);
	EXPECT_EQ(*user_int(U_DATA), 0);
	*user_int(U_DATA) = 7;
	EXPECT_EQ(ioctl(SCSI_REQ_GET_BUS_NUMBER, U_DATA), 0);
	EXPECT_EQ(*user_int(U_DATA), 0);

	// The reserved size is capped by the largest request.
	u32 cap = queue_max_sectors(d.q) * 512;
	EXPECT_EQ(ioctl(SGREQ_GET_RESERVED_SIZE, U_DATA), 0);
	EXPECT_EQ((u32)*user_int(U_DATA), cap);
	*user_int(U_DATA) = -1;
	EXPECT_EQ(ioctl(SGREQ_SET_RESERVED_SIZE, U_DATA), -EINVAL);
	*user_int(U_DATA) = 4096;
	EXPECT_EQ(ioctl(SGREQ_SET_RESERVED_SIZE, U_DATA), 0);
	// Read into the next int, because U_DATA still holds the 4096 that was set and would hide a
	// call that wrote nothing.
	EXPECT_EQ(ioctl(SGREQ_GET_RESERVED_SIZE, U_DATA + 4), 0);
	EXPECT_EQ(*user_int(U_DATA + 4), 4096);
	*user_int(U_DATA) = 0x7fffffff;
	EXPECT_EQ(ioctl(SGREQ_SET_RESERVED_SIZE, U_DATA), 0);
	// A size that is too large is not an error: the call returns 0 and stores the cap, while a
	// negative size is refused.
	EXPECT_EQ(d.q->sg_reserved_size, cap);

	EXPECT_EQ(ioctl(0x1234, U_DATA), -ENOTTY);
	EXPECT_EQ(scsi_cmd_ioctl(nullptr, &d.disk, FMODE_READ, SG_IO, (void __user *)U_HDR), -ENXIO);
	EXPECT_TRUE(seen.empty());
}

TEST_F(ioctl_env, eject_and_close_send_start_stop_unit)
{
	EXPECT_EQ(ioctl(CDROMEJECT, 0), 0);
	// Pushed after the eject, which ran on the default reply, so that the failure meets the close.
	script.push_back({.errors = 2});
	EXPECT_EQ(ioctl(CDROMCLOSETRAY, 0), -EIO);
	ASSERT_EQ(seen.size(), 2u);
	// Byte 4 tells the two apart: 2 is load/eject without start, which opens the tray, and 3 adds
	// the start bit, which closes it.
	EXPECT_EQ(seen[0].cdb, (std::vector<u8>{0x1b, 0, 0, 0, 2, 0}));
	EXPECT_EQ(seen[1].cdb, (std::vector<u8>{0x1b, 0, 0, 0, 3, 0}));
	EXPECT_TRUE(seen[0].write);
	EXPECT_EQ(seen[0].timeout, 60000u);
}

TEST_F(ioctl_env, cdrom_packet_command)
{
	auto data = pattern(2048, 5);
	script.push_back({.data = data, .resid = 48});
	struct cdrom_packet_command pc;
	memset(&pc, 0, sizeof(pc));
	pc.cmd[0] = 0x43; // READ TOC
	pc.buffer = (u32)U_DATA;
	pc.buflen = 2048;
	pc.data_direction = CDROM_DATA_READ;
	pc.timeout = 10; // 100 ms: raised to the floor
	memcpy(user + (U_HDR - U), &pc, sizeof(pc));
	ASSERT_EQ(ioctl(CDROM_SEND_PACKET, U_HDR), 0);
	memcpy(&pc, user + (U_HDR - U), sizeof(pc));
	EXPECT_EQ(pc.stat, 0);
	// buflen returns the residue, not the bytes transferred. It has to be set to 2048 again before
	// the record is reused below.
	EXPECT_EQ(pc.buflen, 48u);
	EXPECT_EQ(memcmp(user + (U_DATA - U), data.data(), 2048), 0);
	ASSERT_EQ(seen.size(), 1u);
	// The packet is 12 bytes long although opcode 0x43 belongs to the 10-byte group, unlike the
	// old send-command call, where the opcode gives the length.
	EXPECT_EQ(seen[0].cdb.size(), 12u);
	EXPECT_EQ(seen[0].cdb[0], 0x43);
	EXPECT_EQ(seen[0].timeout, 7000u);

	// The device fails: -EIO, also in the record; the sense goes out.
	pc_reply r;
	r.errors = 0x08000002;
	r.sense = pattern(96, 0x70);
	script.push_back(r);
	pc.buflen = 2048;
	pc.sense = (u32)U_SENSE;
	pc.timeout = 3000;
	memcpy(user + (U_HDR - U), &pc, sizeof(pc));
	EXPECT_EQ(ioctl(CDROM_SEND_PACKET, U_HDR), -EIO);
	memcpy(&pc, user + (U_HDR - U), sizeof(pc));
	EXPECT_EQ(pc.stat, -EIO);
	// Of the 96 sense bytes 64 reach the user, and the byte behind them is still zero.
	EXPECT_EQ(memcmp(user + (U_SENSE - U), r.sense.data(), 64), 0);
	EXPECT_EQ(user[U_SENSE + 64 - U], 0);
	EXPECT_EQ(seen[1].timeout, clock_t_to_jiffies(3000));

	pc.data_direction = 9;
	memcpy(user + (U_HDR - U), &pc, sizeof(pc));
	EXPECT_EQ(ioctl(CDROM_SEND_PACKET, U_HDR), -EINVAL);
	// A write packet on a read-only open is filtered like SG_IO.
	cred_scope none(false);
	pc.data_direction = CDROM_DATA_WRITE;
	pc.cmd[0] = 0x2a;
	memcpy(user + (U_HDR - U), &pc, sizeof(pc));
	EXPECT_EQ(ioctl(CDROM_SEND_PACKET, U_HDR), -EPERM);
	EXPECT_EQ(seen.size(), 2u);
}

// The old record: lengths, then the command and the data sent.
struct old_record {
	// Seen from the device: inlen counts the bytes sent to it, outlen the bytes wanted back. The
	// reply or the sense is written over data, 8 bytes into the record.
	u32 inlen, outlen;
	u8 data[64];
};

TEST_F(ioctl_env, old_send_command)
{
	cred_scope none(false);
	old_record rec = {0, 16, {0x12, 0, 0, 0, 16, 0}}; // INQUIRY, 16 bytes back
	memcpy(user, &rec, sizeof(rec));
	auto inq = pattern(16, 0x40);
	script.push_back({.data = inq});
	EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U), 0);
	EXPECT_NE(strstr(fake_printk_log, "<4>program "), nullptr);
	EXPECT_NE(strstr(fake_printk_log, " is using a deprecated SCSI ioctl, please convert it to SG_IO\n"), nullptr);
	EXPECT_EQ(memcmp(user + 8, inq.data(), 16), 0);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].cdb.size(), 6u);
	EXPECT_EQ(seen[0].retries, 5);
	EXPECT_EQ(seen[0].timeout, 60000u);
	EXPECT_FALSE(seen[0].write);

	// A write of 8 bytes after a 10-byte command, on a read-write open.
	old_record w = {8, 0, {0x2a, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}};
	// Opcode 0x2a means a 10-byte command, so the 8 bytes to send start at data[10].
	memcpy(user, &w, sizeof(w));
	EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U), -EPERM);
	EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U, FMODE_READ | FMODE_WRITE), 0);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_TRUE(seen[1].write);
	EXPECT_EQ(seen[1].cdb.size(), 10u);
	EXPECT_EQ(seen[1].out, (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));

	// A failure returns the status byte and up to 16 sense bytes.
	pc_reply r;
	r.errors = 0x08000002;
	r.sense = pattern(32, 0x70);
	script.push_back(r);
	memcpy(user, &rec, sizeof(rec));
	// The result is the positive status byte, not an error code, so callers must tell it apart
	// from a negative errno.
	EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U), 2);
	EXPECT_EQ(memcmp(user + 8, r.sense.data(), 16), 0);
	// Only 16 of the 32 sense bytes go out. The record copied in above left a zero here, while
	// sense[16] is 0xe0.
	EXPECT_NE(user[8 + 16], r.sense[16]);

	struct len_case {
		u32 in, out;
		int err;
	};
	// Each length may be up to 4096 inclusive, and both may reach it at once. The record written
	// is shorter than that, and the rest is read from the mapping behind it.
	const len_case lens[] = {{5000, 0, -EINVAL}, {0, 4097, -EINVAL}, {4096, 4096, 0}};
	for (const auto &c : lens) {
		old_record big = {c.in, c.out, {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}};
		memcpy(user, &big, sizeof(big));
		EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U, FMODE_READ | FMODE_WRITE), c.err) << c.in << "/" << c.out;
	}
	EXPECT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, 0), -EINVAL);
}

TEST_F(ioctl_env, old_send_command_timeouts_by_opcode)
{
	// Privilege is needed because the calls use a read-only open, which the filter would refuse
	// for 0x04, and 0x1d is on neither list.
	cred_scope all(true);
	struct op_case {
		u8 op;
		u32 timeout;
		int retries;
	};
	const op_case cases[] = {
		{0x04, 7200000, 1}, {0x1d, 7200000, 1}, {0x37, 60000, 1}, {0xa5, 300000, 5}, {0xb8, 300000, 5},
		{0x00, 60000, 5},
	};
	for (const auto &c : cases) {
		old_record rec = {0, 0, {c.op}};
		memcpy(user, &rec, sizeof(rec));
		// Keeps the record of this case at seen[0].
		seen.clear();
		ASSERT_EQ(ioctl(SCSI_REQ_SEND_COMMAND, U), 0) << (int)c.op;
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].timeout, c.timeout) << (int)c.op;
		EXPECT_EQ(seen[0].retries, c.retries) << (int)c.op;
		// The opcode's group gives the length: 0xa5 and 0xb8 have 12 bytes, 0x37 has 10, and 0x00,
		// 0x04 and 0x1d have 6.
		EXPECT_EQ(seen[0].cdb.size(), (size_t)(c.op >= 0xa0 ? 12 : c.op >= 0x20 ? 10 : 6)) << (int)c.op;
	}
}

TEST_F(ioctl_env, partitions_take_only_harmless_requests)
{
	cred_scope none(false);
	const unsigned harmless[] = {0x2201, 0x2202, 0x2203, 0x2272, 0x2275, 0x2282, 0x5382, 0x5385, 0x5386, 0x5387};
	for (unsigned cmd : harmless)
		EXPECT_EQ(scsi_verify_blk_ioctl(&d.part, cmd), 0) << std::hex << cmd;
	EXPECT_EQ(scsi_verify_blk_ioctl(&d.part, CDROM_GET_CAPABILITY), -ENOTTY);
	// Neither the harmless requests nor the refused CDROM_GET_CAPABILITY may log anything. This
	// must be checked before SG_IO, which does warn.
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;

	EXPECT_EQ(scsi_verify_blk_ioctl(&d.part, SG_IO), -ENOTTY);
	EXPECT_NE(strstr(fake_printk_log, ": sending ioctl 2285 to a partition!\n"), nullptr) << fake_printk_log;
	EXPECT_EQ(scsi_verify_blk_ioctl(&d.whole, SG_IO), 0);
	// Without a block device there is no partition to protect, so the request passes.
	EXPECT_EQ(scsi_verify_blk_ioctl(nullptr, SG_IO), 0);

	// Through the block entry: SG_IO on the partition never reaches the device.
	struct sg_v3_header h = header(read10, SG_DIR_FROM_DEV, 512);
	memcpy(user, &h, sizeof(h));
	EXPECT_EQ(scsi_cmd_blk_ioctl(&d.part, FMODE_READ, SG_IO, (void __user *)U_HDR), -ENOTTY);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(scsi_cmd_blk_ioctl(&d.whole, FMODE_READ, SG_IO, (void __user *)U_HDR), 0);
	EXPECT_EQ(seen.size(), 1u);
	EXPECT_EQ(scsi_cmd_blk_ioctl(&d.part, FMODE_READ, SGREQ_EMULATED_HOST, (void __user *)U_DATA), 0);

	cred_scope all(true);
	// With privilege, SG_IO is allowed on a partition too.
	EXPECT_EQ(scsi_verify_blk_ioctl(&d.part, SG_IO), 0);
}

TEST_F(ioctl_env, partition_warnings_are_rate_limited)
{
	cred_scope none(false);
	for (int i = 0; i < 30; i++)
		EXPECT_EQ(scsi_verify_blk_ioctl(&d.part, 0x1234), -ENOTTY);
	unsigned n = 0;
	// Stepping one character past a match lets strstr find the next one instead of the same one
	// again.
	for (const char *p = fake_printk_log; (p = strstr(p, "sending ioctl 1234")); p++)
		n++;
	// At least 20 of the 30 warnings must be dropped, yet one has to get through; all 30 calls are
	// refused either way.
	EXPECT_LE(n, 10u);
	EXPECT_GE(n, 1u);
}

} // namespace
