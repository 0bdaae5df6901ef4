// The request road: writes and reads in both header forms, SG_IO, the
// buffers a request's data travels through, orphans, pack ids and the
// refusals of bad requests.
#include "sg_env.h"
#include <string>
#include "cred_scope.h"

namespace {

using SgRoad = SgTest;

// Byte 4 is the allocation length: 36 bytes, the size the tests ask for when they send this
// command.
const std::vector<u8> inquiry = {0x12, 0, 0, 0, 36, 0};
// With O_NONBLOCK a read that finds no finished request returns -EAGAIN, so the tests can assert
// that nothing is waiting instead of going to sleep.
constexpr u32 NB = O_RDWR | O_NONBLOCK;

struct sg_old_header *old_at(unsigned long a) { return (struct sg_old_header *)uptr(a); }

// Checks only that the list is not empty; it does not look for a second entry, so the caller must
// have consumed earlier requests first. EXPECT is used because ASSERT needs a function returning
// void: after a failure this still returns null.
struct sg_req *only_request(struct sg_file *sfp)
{
	EXPECT_NE(sfp->head, nullptr);
	return sfp->head;
}

TEST_F(SgRoad, v3_write_then_read_returns_data_and_header)
{
	auto *f = open_sg(NB);
	// Four blocks of 512 bytes give the 2048 asked for; block 3 starts at byte 1536 of the store.
	// The last argument is the pack_id, checked again after the read.
	struct sg_v3_header *h = v3(read10(3, 4), SG_DIR_FROM_DEV, 2048, U_DATA, 42);
	// An arbitrary marker that must come back unchanged with the reply.
	h->user_ptr = 0x1234;
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	// The version-3 write itself turns command queuing on for this file. The queue limit test
	// depends on the same effect.
	EXPECT_EQ(f->sfp->cmd_q, 1);
	// The request was sent from this very buffer. Without the wipe the checks below would pass on
	// the values left over from the write.
	memset(uptr(U_HDR), 0, 64);
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	EXPECT_EQ(h->interface_tag, SG_INTERFACE_TAG);
	EXPECT_EQ(h->pack_id, 42);
	EXPECT_EQ(h->user_ptr, 0x1234u);
	EXPECT_EQ(h->status, 0);
	EXPECT_EQ(h->info, 0u);
	EXPECT_EQ(h->residual, 0);
	EXPECT_EQ(memcmp(uptr(U_DATA), store() + 3 * 512, 2048), 0);
	// The read consumed the request, which is why the second read has nothing to return.
	EXPECT_EQ(f->sfp->head, nullptr);
	EXPECT_EQ(read(f, U_HDR, 64), -EAGAIN);
}

TEST_F(SgRoad, old_header_read_write_and_short_reply)
{
	auto *f = open_sg(NB);
	// READ(10) of two blocks.
	size_t n = old(U_HDR, 36 + 1024, 5, read10(10, 2));
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	// The old header has no direction of its own here; it is worked out from the lengths. A reply
	// longer than the 36-byte header with no data behind the command means data in.
	EXPECT_EQ(f->sfp->head->header.data_direction, SG_DIR_FROM_DEV);
	// A pattern that is not zero, so that result and flags can only read as 0 if the reply really
	// wrote them.
	memset(uptr(U_HDR), 0xee, 36 + 1024);
	ASSERT_EQ(read(f, U_HDR, 36 + 1024), 36 + 1024);
	EXPECT_EQ(old_at(U_HDR)->echo_len, 36 + 1024);
	EXPECT_EQ(old_at(U_HDR)->reply_len, 36 + 1024);
	EXPECT_EQ(old_at(U_HDR)->pack_id, 5);
	EXPECT_EQ(old_at(U_HDR)->result, 0);
	EXPECT_EQ(old_at(U_HDR)->flags, 0u);
	EXPECT_EQ(memcmp(uptr(U_HDR + 36), store() + 10 * 512, 1024), 0);

	// WRITE(10) of one block: the data follows the command.
	n = old(U_HDR, 36, 6, write10(20, 1), 512);
	// The header takes 36 bytes and WRITE(10) takes 10, so the data begins at byte 46.
	memset(uptr(U_HDR + 46), 0x5a, 512);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	EXPECT_EQ(f->sfp->head->header.data_direction, SG_DIR_TO_DEV);
	// A reply_len of 36 is the header alone: a data-out request has nothing more to bring back.
	ASSERT_EQ(read(f, U_HDR, 36), 36);
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(store()[20 * 512 + i], 0x5a) << i;

	// reply_len 100 and only the command: 64 bytes from the device, and a
	// read returns at most 100 bytes.
	n = old(U_HDR, 100, 7, inquiry);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	// 100 bytes of reply less the 36 of the header leave 64 for the device, although the INQUIRY
	// itself allows only 36.
	EXPECT_EQ(f->sfp->head->header.dxfer_len, 64u);
	ASSERT_EQ(read(f, U_HDR, 300), 100);
	// The reply data follows the 36-byte header, and the vendor name starts at byte 8 of INQUIRY
	// data.
	EXPECT_EQ(memcmp(uptr(U_HDR + 36 + 8), "ORVANE", 6), 0);
}

TEST_F(SgRoad, sg_io_runs_the_command_and_answers_in_the_header)
{
	auto *f = open_sg(NB);
	struct sg_v3_header *h = v3(inquiry, SG_DIR_FROM_DEV, 36);
	// There is no second thread to finish the command. The hook runs when sg_io_wait goes to
	// sleep, and drain then does the pending work that wakes it.
	fake_schedule_hook = [&] { drain(); };
	ASSERT_EQ(sg_io_wait(f->sfp, &f->filp, (void __user *)U_HDR), 0);
	EXPECT_EQ(memcmp(uptr(U_DATA + 8), "ORVANE", 6), 0);
	EXPECT_EQ(h->status, 0);
	EXPECT_EQ(h->sense_written, 0);
	// sg_io_wait removes its own request once it has copied the answer out, so no read is needed
	// to free the slot.
	EXPECT_EQ(f->sfp->head, nullptr);
	// An SG_IO request is never handed to read.
	EXPECT_EQ(read(f, U_HDR, 64), -EAGAIN);
}

TEST_F(SgRoad, requests_borrow_the_reserve_or_build_their_own)
{
	auto *f = open_sg(NB);
	// Deferred commands stay in flight until scsi_sim_complete, which keeps all three requests
	// alive at once and the reserve lent for the whole setup.
	sim->deferred = true;
	v3(read10(0, 8), SG_DIR_FROM_DEV, 4096, U_DATA, 1);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	struct sg_req *first = f->sfp->head;
	// 4096 bytes fit in the reserve and no earlier request holds it, so the first request borrows
	// it.
	EXPECT_EQ(first->res_used, 1);
	// The reserve is lent: the second request gets pages of its own.
	v3(read10(8, 8), SG_DIR_FROM_DEV, 4096, U_DATA + 0x10000, 2);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	struct sg_req *second = first->next;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->res_used, 0);
	// A count above zero shows that the second request has its own scatter list and does not share
	// the lent pages.
	EXPECT_GT(second->data.k_use_sg, 0);
	// Larger than the reserve: its own too.
	v3(read10(100, 128), SG_DIR_FROM_DEV, 65536, U_DATA + 0x20000, 3);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	// 128 blocks are 65536 bytes. The reserve is still lent as well, so this request could not
	// have borrowed it in any case.
	EXPECT_EQ(second->next->res_used, 0);
	EXPECT_GE(second->next->data.bufflen, 65536u);
	// A count of 0 finishes every command held back, so all three replies are ready for the loop
	// below.
	scsi_sim_complete(sim, 0);
	drain();
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(read(f, U_HDR, 64), 64);
	// One header buffer served all three reads. The data still lands in three places, because each
	// request keeps the user address it was written with.
	EXPECT_EQ(memcmp(uptr(U_DATA), store(), 4096), 0);
	EXPECT_EQ(memcmp(uptr(U_DATA + 0x10000), store() + 8 * 512, 4096), 0);
	EXPECT_EQ(memcmp(uptr(U_DATA + 0x20000), store() + 100 * 512, 65536), 0);
	// The reserve goes back when the borrowing request is consumed, not when its command ends.
	EXPECT_EQ(sg_reserve_busy(f->sfp), 0);
}

// Direct I/O needs three things at once: the module-wide switch, the flag in the request and an
// aligned user address. Only the first row has all three; each other row lacks exactly one.
struct dio_case {
	int allow;
	u32 flags;
	unsigned long data;
	bool direct;
};

TEST_F(SgRoad, direct_io_only_when_allowed_asked_and_aligned)
{
	auto *f = open_sg(NB);
	static const dio_case cases[] = {
		{1, SG_FLAG_DIRECT_IO, U_DATA, true},
		{0, SG_FLAG_DIRECT_IO, U_DATA, false},
		{1, 0, U_DATA, false},
		{1, SG_FLAG_DIRECT_IO, U_DATA + 1, false}, // not aligned for the queue
	};
	// Held in flight, so that the choice of buffer can be inspected before the command ends and
	// the reply is read.
	sim->deferred = true;
	for (const auto &c : cases) {
		// The switch is global, not per file, so every row has to set it anew.
		allow_dio = c.allow;
		// Cleared first: a direct transfer lands before the read.
		memset(uptr(c.data), 0, 2048);
		struct sg_v3_header *h = v3(read10(30, 4), SG_DIR_FROM_DEV, 2048, c.data);
		h->flags = c.flags;
		ASSERT_EQ(write(f, U_HDR, 64), 64);
		struct sg_req *srp = only_request(f->sfp);
		// Whatever misses a condition falls back to the indirect path without an error. The 2048
		// bytes then fit in the reserve, hence res_used is the opposite of direct.
		EXPECT_EQ(srp->data.direct, c.direct ? 1 : 0) << c.data;
		EXPECT_EQ(srp->res_used, c.direct ? 0 : 1) << c.data;
		// The info bit tells whether the user's pages were really used.
		EXPECT_EQ(!!(srp->header.info & SG_INFO_DIRECT_IO), c.direct && !(srp->rq->cmd_flags & REQ_COPY_USER));
		scsi_sim_complete(sim, 0);
		drain();
		// Consuming the reply empties the list, which only_request counts on in the next round.
		ASSERT_EQ(read(f, U_HDR, 64), 64);
		EXPECT_EQ(memcmp(uptr(c.data), store() + 30 * 512, 2048), 0) << c.data;
	}
}

TEST_F(SgRoad, mapped_io_moves_data_through_the_reserve)
{
	auto *f = open_sg(NB);
	// The area is built by hand with just its bounds, 32768 bytes long.
	struct vm_area_struct vma = {};
	vma.vm_start = 0x40000000;
	vma.vm_end = vma.vm_start + 32768;
	ASSERT_EQ(sg_mmap(&f->filp, &vma), 0);
	// Mapped I/O carries no user address, so 0 is passed: the data stays in the reserve, where the
	// mapping shows it.
	struct sg_v3_header *h = v3(read10(40, 8), SG_DIR_FROM_DEV, 4096, 0);
	h->flags = SG_FLAG_MMAP_IO;
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	// 4096 bytes are one page, so the first page of the reserve holds the whole transfer.
	EXPECT_EQ(memcmp(page_address(f->sfp->reserve.pages[0]), store() + 40 * 512, 4096), 0);

	// 72 blocks are 36864 bytes, more than the 32768 mapped above. An ordinary request of that
	// size would get its own pages, but a mapped one must use the reserve and is refused.
	h = v3(read10(40, 72), SG_DIR_FROM_DEV, 36864, 0);
	h->flags = SG_FLAG_MMAP_IO;
	EXPECT_EQ(write(f, U_HDR, 64), -ENOMEM);
	h = v3(read10(40, 8), SG_DIR_FROM_DEV, 4096, 0);
	// The two flags name different places for the data, so together they are an invalid request.
	h->flags = SG_FLAG_MMAP_IO | SG_FLAG_DIRECT_IO;
	EXPECT_EQ(write(f, U_HDR, 64), -EINVAL);
	// From here on commands stay in flight: the ordinary read below borrows the reserve and keeps
	// it, so the mapped request after it finds it busy.
	sim->deferred = true;
	v3(read10(0, 8), SG_DIR_FROM_DEV, 4096);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	h = v3(read10(40, 8), SG_DIR_FROM_DEV, 4096, 0);
	h->flags = SG_FLAG_MMAP_IO;
	EXPECT_EQ(write(f, U_HDR, 64), -EBUSY);
	// Only the borrowing request is still listed; the refused writes left no entry behind.
	EXPECT_EQ(listed(f->sfp), 1u);
}

TEST_F(SgRoad, vector_lists_scatter_the_data_and_are_cut_to_the_length)
{
	auto *f = open_sg(NB);
	auto *iov = (struct sg_user_iovec *)uptr(U_IOV);
	// Uneven lengths put the split inside a block: 1000 + 1048 = 2048 is exactly dxfer_len, so the
	// third entry gets nothing.
	iov[0] = {u32addr(U_DATA), 1000};
	iov[1] = {u32addr(U_DATA + 0x4000), 1048};
	iov[2] = {u32addr(U_DATA + 0x8000), 512}; // past dxfer_len: cut off
	// With vector_count set, the data address points to the list and no longer to the data.
	struct sg_v3_header *h = v3(read10(50, 4), SG_DIR_FROM_DEV, 2048, U_IOV);
	h->vector_count = 3;
	// The marker in the third buffer must survive the read, which proves that the list was cut.
	memset(uptr(U_DATA + 0x8000), 0xcc, 512);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	EXPECT_EQ(memcmp(uptr(U_DATA), store() + 50 * 512, 1000), 0);
	// The second piece continues at device byte 1000, where the first one stopped.
	EXPECT_EQ(memcmp(uptr(U_DATA + 0x4000), store() + 50 * 512 + 1000, 1048), 0);
	EXPECT_EQ(uptr(U_DATA + 0x8000)[0], 0xcc);
}

// The expected length is the smallest of sense_max, 8 plus the additional length in byte 7, and
// 96. A length of 10 gives 18; 120 would give 128 and is cut to 96. Without a pointer it is 0.
struct sense_case {
	u8 sense_max;
	bool sense_ptr;
	u8 add_len; // sense byte 7
	u8 written;
};

TEST_F(SgRoad, check_condition_copies_the_sense_the_caller_accepts)
{
	auto *f = open_sg(NB);
	static const sense_case cases[] = {
		{32, true, 24, 32},
		{32, true, 10, 18},
		{0, true, 10, 0},
		{32, false, 10, 0},
		{200, true, 120, 96},
	};
	for (const auto &c : cases) {
		struct scsi_sim_fault fault = {};
		// READ(10) is the command that will fail, once for each injection.
		fault.opcode = 0x28;
		fault.kind = SCSI_SIM_CHECK;
		fault.times = 1;
		fault.sense_len = 96;
		// Fixed-format sense, with sense key 5 in byte 2 and the additional sense code in byte 12.
		fault.sense[0] = 0x70;
		fault.sense[2] = 5;
		fault.sense[7] = c.add_len;
		fault.sense[12] = 0x24;
		ASSERT_EQ(scsi_sim_inject(lu, &fault), 0);
		memset(uptr(U_SENSE), 0, 128);
		struct sg_v3_header *h = v3(read10(0, 1), SG_DIR_FROM_DEV, 512);
		h->sense_max = c.sense_max;
		h->sense_ptr = c.sense_ptr ? u32addr(U_SENSE) : 0;
		ASSERT_EQ(write(f, U_HDR, 64), 64);
		ASSERT_EQ(read(f, U_HDR, 64), 64);
		// A CHECK CONDITION has the status byte 2; status_code carries it as 1.
		EXPECT_EQ(h->status_code, 1) << (int)c.add_len;
		EXPECT_EQ(h->sense_written, c.written) << (int)c.add_len;
		EXPECT_TRUE(h->info & SG_INFO_CHECK);
		if (c.written)
			EXPECT_EQ(uptr(U_SENSE)[12], 0x24);
		EXPECT_EQ(uptr(U_SENSE)[c.written], 0) << "copied past sense_written";
		// Removes the fault before the next row injects its own.
		scsi_sim_clear_faults(lu);
	}
}

TEST_F(SgRoad, old_header_reply_carries_status_and_sense)
{
	auto *f = open_sg(NB);
	struct scsi_sim_fault fault = {};
	fault.opcode = 0x12;
	fault.kind = SCSI_SIM_CHECK;
	fault.key = 5;
	fault.asc = 0x24;
	fault.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &fault), 0);
	size_t n = old(U_HDR, 36 + 36, 9, inquiry);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	ASSERT_EQ(read(f, U_HDR, 72), 72);
	struct sg_old_header *oh = old_at(U_HDR);
	// The command reached the device, so result stays 0; the check condition shows only in flags
	// and in the sense bytes.
	EXPECT_EQ(oh->result, 0);
	// The old header has no status field. The target status is packed into flags and must be
	// shifted and masked out.
	EXPECT_EQ((oh->flags >> SG_OLD_TARGET_STATUS_SHIFT) & SG_OLD_TARGET_STATUS_MASK, 1u);
	EXPECT_EQ(oh->sense[2] & 0xf, 5);
	EXPECT_EQ(oh->sense[12], 0x24);
	EXPECT_EQ(oh->flags & 0x3ffu, 0u);

	// Host failures read as errors in the old result.
	struct result_case {
		u8 host_byte;
		size_t count;
		ssize_t ret;
		int result;
	};
	static const result_case results[] = {
		{1, 72, 72, EBUSY},  // no connection
		{4, 72, 72, EIO},    // bad target
		{7, 72, 72, 0},      // an error without status or sense
		{4, 20, -EIO, 0},    // fewer than 36 bytes: only the result
	};
	// Each row makes one INQUIRY fail in the host, with no status from the target. Only the host
	// byte and the size of the read vary.
	for (const auto &c : results) {
		struct scsi_sim_fault gone = {};
		gone.opcode = 0x12;
		gone.kind = SCSI_SIM_HOST_ERROR;
		gone.host_byte = c.host_byte;
		gone.times = 1;
		ASSERT_EQ(scsi_sim_inject(lu, &gone), 0);
		n = old(U_HDR, 72, 9, inquiry);
		ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
		EXPECT_EQ(read(f, U_HDR, c.count), c.ret) << (int)c.host_byte;
		// A read shorter than 36 bytes returns the error itself and copies no header, so oh would
		// still show the bytes of the request.
		if (c.count >= 36)
			EXPECT_EQ(oh->result, c.result) << (int)c.host_byte;
		// The reply is consumed either way.
		EXPECT_EQ(f->sfp->head, nullptr);
		scsi_sim_clear_faults(lu);
	}
	EXPECT_EQ(f->sfp->head, nullptr);
}

TEST_F(SgRoad, interrupted_sg_io_leaves_an_orphan_that_is_discarded_or_kept)
{
	// The same interruption is run with k_orphan 0 and 1; only what happens at completion differs.
	for (int keep = 0; keep < 2; keep++) {
		auto *f = open_sg(NB);
		f->sfp->k_orphan = (u8)keep;
		sim->deferred = true;
		v3(inquiry, SG_DIR_FROM_DEV, 36, U_DATA, 77);
		fake_sched_reset();
		// The signal arrives while sg_io_wait sleeps, so the wait ends before the command does.
		fake_schedule_hook = [&] { fake_time_signal_pending = 1; };
		EXPECT_EQ(sg_io_wait(f->sfp, &f->filp, (void __user *)U_HDR), -ERESTARTSYS);
		// Cleared at once, or it would interrupt later waits too.
		fake_time_signal_pending = 0;
		fake_schedule_hook = nullptr;
		// The command is still in flight and its buffers are in use, so the request cannot go yet;
		// it is only marked as an orphan.
		ASSERT_EQ(listed(f->sfp), 1u);
		EXPECT_EQ(f->sfp->head->orphan, 1);
		scsi_sim_complete(sim, 0);
		drain();
		if (keep) {
			memset(uptr(U_HDR), 0, 64);
			// A kept orphan turns into an ordinary reply: read returns it although it came in
			// through SG_IO.
			ASSERT_EQ(read(f, U_HDR, 64), 64);
			EXPECT_EQ(((struct sg_v3_header *)uptr(U_HDR))->pack_id, 77);
		} else {
			// Without k_orphan the completion itself discards the request, so read finds nothing.
			EXPECT_EQ(read(f, U_HDR, 64), -EAGAIN);
		}
		EXPECT_EQ(f->sfp->head, nullptr) << keep;
		close_sg(f);
		drain();
	}
}

TEST_F(SgRoad, forced_pack_id_reads_wait_for_their_request)
{
	auto *f = open_sg(NB);
	// Now read takes the wanted pack_id from the caller's buffer, so the header must be filled in
	// before each read.
	f->sfp->f_packid = 1;
	sim->deferred = true;
	for (int id : {3, 7}) {
		// The id also selects the block and the user address: request 3 reads block 3 into U_DATA
		// + 0x3000.
		v3(read10((u32)id, 1), SG_DIR_FROM_DEV, 512, U_DATA + (unsigned long)id * 0x1000, id);
		ASSERT_EQ(write(f, U_HDR, 64), 64);
	}
	// A count of 1 finishes only the oldest command, the one with id 3.
	scsi_sim_complete(sim, 1);
	drain();
	struct sg_v3_header *h = (struct sg_v3_header *)uptr(U_HDR);
	h->interface_tag = SG_INTERFACE_TAG;
	*(s32 *)uptr(U_HDR + 4) = -1; // a negative reply_len: a version-3 header
	h->pack_id = 7;
	// Request 3 is ready, but 7 was asked for, and a forced id never settles for another reply.
	EXPECT_EQ(read(f, U_HDR, 64), -EAGAIN);
	// A blocking reader sleeps until 7 completes.
	f->filp.f_flags = O_RDWR;
	// Completes what is left, request 7, while the reader sleeps.
	fake_schedule_hook = [&] {
		scsi_sim_complete(sim, 0);
		drain();
	};
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	EXPECT_EQ(h->pack_id, 7);
	fake_schedule_hook = nullptr;
	// An old header asks by its own pack_id (the reply is version 3).
	old(U_HDR, 64, 3, {});
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	EXPECT_EQ(h->pack_id, 3);
}

// A tag of 0 picks the old header. Those rows use reply_len; the others use cdb_len and cdb_null.
struct bad_case {
	const char *what;
	size_t count;
	int reply_len;     // old header
	s32 tag;           // version 3
	u8 cdb_len;
	bool cdb_null;
	int err;
};

TEST_F(SgRoad, bad_writes_are_refused_and_leave_no_request)
{
	auto *f = open_sg(NB);
	static const bad_case cases[] = {
		{"35 bytes", 35, 36, 0, 0, false, -EIO},
		{"old header without a command", 41, 36, 0, 0, false, -EIO},
		{"v3 shorter than 64", 63, -1, 'S', 6, false, -EINVAL},
		{"not S", 64, -1, 'Q', 6, false, -ENOSYS},
		{"command of 5", 64, -1, 'S', 5, false, -EMSGSIZE},
		{"command of 17", 64, -1, 'S', 17, false, -EMSGSIZE},
		{"no command", 64, -1, 'S', 6, true, -EMSGSIZE},
	};
	// The counts sit just past the limits: 35 is one byte short of the old header, 41 one short of
	// header plus a 6-byte command, 63 one short of version 3. Command lengths 5 and 17 lie just
	// outside 6 to 16.
	for (const auto &c : cases) {
		if (c.tag) {
			struct sg_v3_header *h = v3(inquiry, SG_DIR_FROM_DEV, 36);
			h->interface_tag = c.tag;
			h->cdb_len = c.cdb_len;
			if (c.cdb_null)
				h->cdb_ptr = 0;
		} else {
			old(U_HDR, c.reply_len, 0, inquiry);
		}
		EXPECT_EQ(write(f, U_HDR, c.count), c.err) << c.what;
		// A refused write must also take its request off the list again, otherwise the file's
		// slots would fill up with failures.
		EXPECT_EQ(f->sfp->head, nullptr) << c.what;
	}
	// A command that faults, and a buffer that cannot be read at all.
	struct sg_v3_header *h = v3(inquiry, SG_DIR_FROM_DEV, 36);
	h->cdb_ptr = 0xbff00000;
	// Here the header is readable and only the command behind it faults; in the next write the
	// header itself does.
	EXPECT_EQ(write(f, U_HDR, 64), -EFAULT);
	EXPECT_EQ(write(f, 0xbff00000, 64), -EFAULT);
	// A length no request can have is refused, not run without its data.
	v3(read10(0, 1), SG_DIR_FROM_DEV, 0x80000000u);
	EXPECT_EQ(write(f, U_HDR, 64), -EINVAL);
	EXPECT_EQ(f->sfp->head, nullptr);
	// A forced command length above 16.
	f->sfp->next_cdb_len = 17;
	size_t n = old(U_HDR, 36, 0, inquiry);
	EXPECT_EQ(write(f, U_HDR, n), -EIO);
	// The forced length is used up even by a refused write, so it cannot spill over to the next
	// command.
	EXPECT_EQ(f->sfp->next_cdb_len, 0);
	EXPECT_EQ(f->sfp->head, nullptr);
	// Too short a reply buffer for a version-3 reply consumes it.
	v3(inquiry, SG_DIR_FROM_DEV, 36);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	// 63 bytes cannot hold a version-3 header. The caller gets the error and the reply is gone, so
	// a second try would not find it.
	EXPECT_EQ(read(f, U_HDR, 63), -EINVAL);
	EXPECT_EQ(f->sfp->head, nullptr);
}

TEST_F(SgRoad, queue_limits_one_request_or_sixteen)
{
	auto *f = open_sg(NB);
	sim->deferred = true;
	size_t n = old(U_HDR, 72, 0, inquiry);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	// Old-header writes leave queuing off, so one outstanding request is the limit.
	EXPECT_EQ(write(f, U_HDR, n), -EDOM);
	// The old request already takes one slot. The first version-3 write turns queuing on, and
	// fifteen of them fill the list up to sixteen.
	for (int i = 1; i < 16; i++) {
		// Each request gets its own 64-byte stretch, so the 36-byte replies do not overlap.
		v3(inquiry, SG_DIR_FROM_DEV, 36, U_DATA + (unsigned long)i * 64);
		ASSERT_EQ(write(f, U_HDR, 64), 64) << i;
	}
	v3(inquiry, SG_DIR_FROM_DEV, 36);
	EXPECT_EQ(write(f, U_HDR, 64), -EDOM);
	EXPECT_EQ(listed(f->sfp), 16u);
}

TEST_F(SgRoad, forced_command_length_is_used_once)
{
	auto *f = open_sg(NB);
	sim->deferred = true;
	// INQUIRY's opcode alone would give a 6-byte command; the forced length makes the write take
	// 12 bytes from behind the header.
	f->sfp->next_cdb_len = 12;
	std::vector<u8> cdb12(12, 0);
	cdb12[0] = 0x12;
	cdb12[4] = 36;
	size_t n = old(U_HDR, 72, 0, cdb12);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	EXPECT_EQ(f->sfp->head->header.cdb_len, 12);
	// Used up by one write: the next old header goes back to the length its opcode gives.
	EXPECT_EQ(f->sfp->next_cdb_len, 0);
	scsi_sim_complete(sim, 0);
	drain();
	ASSERT_EQ(read(f, U_HDR, 72), 72);
	// A vendor opcode with force_12_byte set goes as 12 bytes and says so.
	n = old(U_HDR, 36, 0, cdb12);
	// Byte 36 is the first command byte, so this swaps the opcode after the buffer has been built.
	uptr(U_HDR + 36)[0] = 0xc1;
	old_at(U_HDR)->flags = SG_OLD_FORCE_12_BYTE;
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	EXPECT_EQ(f->sfp->head->header.cdb_len, 12);
	scsi_sim_complete(sim, 0);
	drain();
	ASSERT_EQ(read(f, U_HDR, 36), 36);
	// The flag is returned in the reply.
	EXPECT_TRUE(old_at(U_HDR)->flags & SG_OLD_FORCE_12_BYTE);
}

TEST_F(SgRoad, data_in_out_guess_is_warned_once_per_program)
{
	auto *f = open_sg(NB);
	for (int i = 0; i < 2; i++) {
		// The reply has room for 512 bytes and 16 more follow the command, so the lengths point
		// both ways and the direction can only be guessed.
		size_t n = old(U_HDR, 36 + 512, 0, read10(0, 1), 16);
		ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
		EXPECT_EQ(f->sfp->head->header.data_direction, SG_DIR_TO_FROM_DEV);
		ASSERT_EQ(read(f, U_HDR, 36 + 512), 36 + 512);
	}
	// Both rounds guessed, yet the text may appear once: the second search starts one character
	// after the first hit and must fail.
	std::string log(fake_printk_log, fake_printk_len);
	size_t first = log.find("guessing data in");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("guessing data in", first + 1), std::string::npos);
}

TEST_F(SgRoad, closing_with_requests_in_flight_keeps_the_record_until_they_end)
{
	auto *f = open_sg(NB);
	sim->deferred = true;
	v3(read10(0, 8), SG_DIR_FROM_DEV, 4096);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	// Taken before the close, because the file record has to be compared afterwards.
	struct sg_file *sfp = f->sfp;
	close_sg(f);
	drain();
	// One reference belongs to the device, the other to the file record, which waits for its
	// command.
	EXPECT_EQ(atomic_read(&sdp->d_ref.refcount), 2);
	EXPECT_EQ(sdp->sfds.next, &sfp->sfd_siblings);
	scsi_sim_complete(sim, 0);
	drain();
	// The last completion let the record go, and its reference with it.
	EXPECT_EQ(atomic_read(&sdp->d_ref.refcount), 1);
	EXPECT_TRUE(list_empty(&sdp->sfds));
}

TEST_F(SgRoad, poll_reports_input_output_hangup_and_error)
{
	auto *f = open_sg(NB);
	EXPECT_EQ(sg_poll(&f->filp, nullptr), POLLOUT | POLLWRNORM);
	sim->deferred = true;
	// An old-header request leaves queuing off, so this single command takes all the room: neither
	// input nor output is ready.
	size_t n = old(U_HDR, 72, 0, inquiry);
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	EXPECT_EQ(sg_poll(&f->filp, nullptr), 0u);
	scsi_sim_complete(sim, 0);
	drain();
	// The reply can be read, but output stays off until the read frees the only slot.
	EXPECT_EQ(sg_poll(&f->filp, nullptr), POLLIN | POLLRDNORM);
	sdp->detached = 1;
	EXPECT_EQ(sg_poll(&f->filp, nullptr), POLLIN | POLLRDNORM | POLLHUP);
	// After detach a completed reply can still be read; new work cannot start.
	EXPECT_EQ(write(f, U_HDR, n), -ENODEV);
	ASSERT_EQ(read(f, U_HDR, 72), 72);
	// Once the last reply is gone a detached device gives -ENODEV, not the -EAGAIN of a live one.
	EXPECT_EQ(read(f, U_HDR, 72), -ENODEV);
	sdp->detached = 0;
	f->sfp->closed = 1;
	// A closed file reports the error alone.
	EXPECT_EQ(sg_poll(&f->filp, nullptr), POLLERR);
	// Put back, so that the end of the test finds the file in its normal state.
	f->sfp->closed = 0;
}

TEST_F(SgRoad, sg_io_on_a_read_only_file_passes_the_command_filter)
{
	auto *ro = open_sg(O_RDONLY | O_NONBLOCK);
	auto *rw = open_sg(NB);
	fake_schedule_hook = [&] { drain(); };
	// Drops the privileges until the end of the test; the filter is checked as an ordinary caller
	// meets it.
	cred_scope none(false);
	v3(inquiry, SG_DIR_FROM_DEV, 36);
	// The command is turned away before anything is listed, as the empty head shows; the same
	// INQUIRY passes on the read-write file.
	EXPECT_EQ(sg_io_wait(ro->sfp, &ro->filp, (void __user *)U_HDR), -EPERM);
	EXPECT_EQ(ro->sfp->head, nullptr);
	EXPECT_EQ(sg_io_wait(rw->sfp, &rw->filp, (void __user *)U_HDR), 0);
	// Scanners are not filtered.
	sdev->type = TYPE_SCANNER;
	EXPECT_EQ(sg_io_wait(ro->sfp, &ro->filp, (void __user *)U_HDR), 0);
	sdev->type = TYPE_DISK;
}

TEST_F(SgRoad, pages_for_unprivileged_callers_are_cleared)
{
	auto *f = open_sg(NB);
	for (bool admin : {false, true}) {
		cred_scope c(admin);
		struct sg_buffer b = {};
		ASSERT_EQ(sg_build_indirect(&b, f->sfp, 4096), 0);
		// Fresh pages may hold old kernel data, which a short transfer would hand to the reader.
		// So the clearing flag must be set exactly when the caller is not an administrator.
		EXPECT_EQ(!!(fake_pages_last_gfp & __GFP_ZERO), !admin);
		sg_remove_scat(&b);
	}
}

TEST_F(SgRoad, a_reply_that_faults_on_the_way_out_is_still_consumed)
{
	auto *f = open_sg(NB);
	size_t n = old(U_HDR, 36 + 1024, 5, read10(10, 2));
	ASSERT_EQ(write(f, U_HDR, n), (ssize_t)n);
	// The header lands, the data page faults.
	unsigned long buf = U_DATA + 0x8000 - 36;
	// The reply buffer starts 36 bytes before this page: the header ends right at its edge and the
	// first data byte faults.
	host_user_set_fault(U_DATA + 0x8000, 4096, 1);
	EXPECT_EQ(read(f, buf, 36 + 1024), -EFAULT);
	host_user_set_fault(U_DATA + 0x8000, 4096, 0);
	// The request is gone although the copy failed, and the reserve is free again for the next
	// one.
	EXPECT_EQ(f->sfp->head, nullptr);
	EXPECT_EQ(sg_reserve_busy(f->sfp), 0);
}

TEST_F(SgRoad, unit_attention_on_a_removable_device_marks_the_media_changed)
{
	auto *f = open_sg(NB);
	sdev->removable = 1;
	sdev->media_changed = 0;
	// Sense code 0x28 with qualifier 0 reports that the medium may have changed.
	scsi_sim_unit_attention(lu, 0x28, 0);
	v3(read10(0, 1), SG_DIR_FROM_DEV, 512);
	ASSERT_EQ(write(f, U_HDR, 64), 64);
	ASSERT_EQ(read(f, U_HDR, 64), 64);
	auto *h = (struct sg_v3_header *)uptr(U_HDR);
	EXPECT_EQ(h->status_code, 1);
	EXPECT_NE(h->driver_code, 0);
	// The mark was cleared above, so the completion of this command must have set it.
	EXPECT_EQ(sdev->media_changed, 1u);
}

TEST_F(SgRoad, sg_io_that_sees_the_device_go_leaves_its_request_to_the_close)
{
	auto *f = open_sg(NB);
	sim->deferred = true;
	v3(inquiry, SG_DIR_FROM_DEV, 36);
	// The flag is set before the wake-up, since the woken waiter checks it to decide whether to go
	// on.
	fake_schedule_hook = [&] {
		sdp->detached = 1;
		wake_up_interruptible(&f->sfp->read_waitq);
	};
	EXPECT_EQ(sg_io_wait(f->sfp, &f->filp, (void __user *)U_HDR), -ENODEV);
	fake_schedule_hook = nullptr;
	// The command has not ended, so the request stays listed though its caller has left.
	ASSERT_EQ(listed(f->sfp), 1u);
	scsi_sim_complete(sim, 0);
	drain();
	EXPECT_EQ(f->sfp->head->done, SG_RQ_DONE);
	EXPECT_EQ(read(f, U_HDR, 64), -ENODEV) << "an SG_IO request is never read";
	sdp->detached = 0;
	close_sg(f);
	drain();
	// The close cleared away the finished request together with the file record.
	EXPECT_TRUE(list_empty(&sdp->sfds));
}

} // namespace
