// Partitions of a RAM master: where they start and end, erase sizes over
// erase regions, read-only partitions, what their operations forward to
// the master and at which offset, erase completion, removal; the parsers.
#include "mtd_fixture.h"
#include <cstring>
#include <string>
#include <algorithm>
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/socket.h>

extern "C" {
// Cuts an unregistered RAM master into partitions and checks what each one exposes, forwards and
// refuses. PartTest owns the master; a test makes it, optionally installs recording operations or
// faults, and only then adds partitions, because they take their operations and bad-block counts
// from the master at that moment. Forwarded calls land in the shared calls log with master
// offsets, while data effects are read from the master's bytes. The parser tests at the end use no
// fixture and undo their own registrations.
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
}

namespace {

// Lives at namespace scope because the recording lambdas must convert to plain function pointers
// and so cannot capture anything.
std::vector<std::string> calls;

std::string hex(u64 v)
{
	// A 64-bit value needs at most 16 hex digits and the terminator, so 24 bytes are enough.
	char b[24];
	snprintf(b, sizeof(b), "%llx", (unsigned long long)v);
	return b;
}

class PartTest : public MtdTest {
protected:
	ram_mtd *master = nullptr;
	// Order matters: partitions go before the master they refer to is freed, and both before the
	// base class checks that all slots of mtd_table are empty. The master is not in devs, so the
	// base class would not free it.
	void TearDown() override
	{
		if (master) {
			del_mtd_partitions(&master->mtd);
			ram_mtd_free(master);
		}
		MtdTest::TearDown();
	}
	// An unregistered master of size bytes in blocks of erasesize.
	ram_mtd *make_master(u64 size = 0x100000, u32 erasesize = 0x20000)
	{
		// Call this once per test: TearDown frees just the master stored here.
		master = ram_mtd_new("master", size, erasesize);
		calls.clear();
		return master;
	}
	// Every optional operation, each recording its arguments.
	void record_everything()
	{
		// Call this before add_mtd_partitions: a partition gets an optional operation only if the
		// master has it when the partition is made. Numbers are logged in hex without a prefix, so
		// an offset of 0x80000 reads "80000".
		struct mtd_device *m = &master->mtd;
		m->lock = [](struct mtd_device *, u64 o, u64 l) { calls.push_back("lock " + hex(o) + " " + hex(l)); return 0; };
		m->unlock = [](struct mtd_device *, u64 o, u64 l) { calls.push_back("unlock " + hex(o) + " " + hex(l)); return 0; };
		m->block_is_bad = [](struct mtd_device *, u64 o) { calls.push_back("isbad " + hex(o)); return 0; };
		m->block_mark_bad = [](struct mtd_device *, u64 o) { calls.push_back("markbad " + hex(o)); return 0; };
		m->writev = [](struct mtd_device *, const struct kvec *, unsigned long n, u64 to, size_t *) {
			calls.push_back("writev " + hex(to) + " " + hex(n));
			return 0;
		};
		m->read_oob = [](struct mtd_device *, u64 o, struct mtd_oob_request *) { calls.push_back("read_oob " + hex(o)); return 0; };
		m->write_oob = [](struct mtd_device *, u64 o, struct mtd_oob_request *) { calls.push_back("write_oob " + hex(o)); return 0; };
		m->point = [](struct mtd_device *, u64 o, size_t l, size_t *, void **, resource_size_t *) {
			calls.push_back("point " + hex(o) + " " + hex(l));
			return 0;
		};
		m->unpoint = [](struct mtd_device *, u64 o, size_t l) { calls.push_back("unpoint " + hex(o) + " " + hex(l)); };
		m->get_unmapped_area = [](struct mtd_device *, unsigned long l, unsigned long o, unsigned long) {
			calls.push_back("area " + hex(l) + " " + hex(o));
			return 0ul;
		};
		m->read_user_otp = [](struct mtd_device *, u64 o, size_t l, size_t *, u8 *) {
			calls.push_back("otp " + hex(o) + " " + hex(l));
			return 0;
		};
		m->get_factory_otp_info = [](struct mtd_device *, struct mtd_otp_info *, size_t l) {
			calls.push_back("otpinfo " + hex(l));
			return 0;
		};
		m->sync = [](struct mtd_device *) { calls.push_back("sync"); };
		m->suspend = [](struct mtd_device *) { calls.push_back("suspend"); return 0; };
		m->resume = [](struct mtd_device *) { calls.push_back("resume"); };
		m->panic_write = [](struct mtd_device *, u64 to, size_t l, size_t *, const u8 *) {
			calls.push_back("panic " + hex(to) + " " + hex(l));
			return 0;
		};
	}
	struct mtd_device *part(const char *name)
	{
		struct mtd_device *m = get_mtd_device_nm(name);
		if (IS_ERR(m))
			return nullptr;
		// The reference is dropped at once, so a lookup never makes del_mtd_partitions return
		// -EBUSY. The pointer stays usable only until the partition is removed.
		put_mtd_device(m);
		return m;
	}
	// The master offset partition p's byte 0 is at, found by a marker.
	u64 start_of(struct mtd_device *p)
	{
		// Writes each 0x1000 step's own offset into the master, then reads 8 bytes at partition
		// offset 0: a partition at 0x40000 reads back 0x40000. This works for starts that are
		// multiples of 0x1000, and it wipes the master's contents both before and after.
		memset(master->data, 0xFF, master->mtd.size);
		for (u64 i = 0; i + 8 <= master->mtd.size; i += 0x1000)
			memcpy(master->data + i, &i, 8);
		// Starts as all ones so that a read that delivers nothing is not mistaken for a partition
		// at offset 0.
		u64 v = ~0ULL;
		size_t n = 0;
		EXPECT_EQ(p->read(p, 0, 8, &n, (u8 *)&v), 0);
		memset(master->data, 0xFF, master->mtd.size);
		return v;
	}
};

// Follows the running end of the table. p0 ends at 0x30000 and p1 is appended there, ending at
// 0x38000. p2 asks for the next block and moves up to 0x40000. p3 finds 0x60000 already aligned,
// so no move is logged. p4 takes the rest, 0x80000 to 0x100000.
TEST_F(PartTest, append_next_block_and_full_size)
{
	make_master(0x100000, 0x20000);
	const struct mtd_partition parts[] = {
		{"p0", 0x30000, 0, 0},
		{"p1", 0x8000, MTDPART_OFS_APPEND, 0},
		{"p2", 0x20000, MTDPART_OFS_NXTBLK, 0},
		{"p3", 0x20000, MTDPART_OFS_NXTBLK, 0},
		{"p4", MTDPART_SIZ_FULL, MTDPART_OFS_APPEND, 0},
	};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 5), 0);
	EXPECT_TRUE(logged("<5>Creating 5 MTD partitions on \"master\":\n"));
	EXPECT_TRUE(logged("<5>Moving partition 2: 0x000000038000 -> 0x000000040000\n")) << fake_printk_log;
	EXPECT_FALSE(logged("Moving partition 3"));
	EXPECT_TRUE(logged("<5>0x000000080000-0x000000100000 : \"p4\"\n"));

	struct {
		const char *name;
		u64 start, size;
		bool writeable;
	} want[] = {
		{"p0", 0, 0x30000, false},       // ends inside a block
		{"p1", 0x30000, 0x8000, false},  // starts inside one
		{"p2", 0x40000, 0x20000, true},
		{"p3", 0x60000, 0x20000, true},
		{"p4", 0x80000, 0x80000, true},
	};
	for (int i = 0; i < 5; i++) {
		struct mtd_device *p = mtd_table[i];
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p->name, want[i].name);
		EXPECT_EQ(start_of(p), want[i].start) << want[i].name;
		EXPECT_EQ(p->size, want[i].size) << want[i].name;
		EXPECT_EQ(!!(p->flags & MTD_WRITEABLE), want[i].writeable) << want[i].name;
		EXPECT_EQ(p->erasesize, 0x20000u);
		EXPECT_EQ(p->writesize, 1u);
		EXPECT_EQ(p->type, MTD_NORFLASH);
	}
	EXPECT_TRUE(logged("<4>mtd: partition \"p0\" doesn't end on an erase block -- force read-only\n"));
	EXPECT_TRUE(logged("<4>mtd: partition \"p1\" doesn't start on an erase block boundary -- force read-only\n"));
	// The master is not in the table.
	EXPECT_EQ(get_mtd_device(&master->mtd, -1), ERR_PTR(-ENODEV));
}

// "past" starts exactly at the master's size, so nothing is left for it. "over" would end at
// 0x1020000 and is cut by 0x20000 to end at 0x1000000. Both still take a slot, which keeps the
// later partitions at their table index.
TEST_F(PartTest, partitions_past_the_master_are_cut_or_disabled)
{
	make_master(0x1000000, 0x20000);
	const struct mtd_partition parts[] = {
		{"past", 0x20000, 0x1000000, 0},
		{"over", 0x40000, 0xFE0000, 0},
		{"after", 0x20000, 0, 0},
	};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 3), 0);
	EXPECT_TRUE(logged("<3>mtd: partition \"past\" is out of reach -- disabled\n"));
	EXPECT_TRUE(logged("<4>mtd: partition \"over\" extends beyond the end of device \"master\" -- size truncated to "
			   "0x20000\n"))
		<< fake_printk_log;
	struct mtd_device *past = mtd_table[0], *over = mtd_table[1], *after = mtd_table[2];
	ASSERT_TRUE(past && over && after);
	EXPECT_STREQ(past->name, "past");
	EXPECT_EQ(past->size, 0u);
	EXPECT_STREQ(over->name, "over");
	EXPECT_EQ(over->size, 0x20000u);
	EXPECT_EQ(start_of(over), 0xFE0000u);
	EXPECT_STREQ(after->name, "after");

	// A disabled partition reads nothing and erases nothing.
	u8 buf[16];
	// A nonzero start value shows that the read really stores 0 as its length.
	size_t n = 99;
	EXPECT_EQ(past->read(past, 0, sizeof(buf), &n, buf), 0);
	EXPECT_EQ(n, 0u);
	struct mtd_erase_request req {};
	req.mtd = past;
	req.len = 0x20000;
	EXPECT_EQ(past->erase(past, &req), -EINVAL);
}

// Size 0 means up to the end of the master. Overlap is allowed: offset 0x10 in "inner" is 0x40010
// in "whole", so what one writes the other reads.
TEST_F(PartTest, overlapping_partitions_each_see_their_own_window)
{
	make_master(0x100000, 0x20000);
	const struct mtd_partition parts[] = {
		{"whole", 0, 0, 0},
		{"inner", 0x20000, 0x40000, 0},
	};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 2), 0);
	struct mtd_device *whole = part("whole"), *inner = part("inner");
	ASSERT_TRUE(whole && inner);
	EXPECT_EQ(whole->size, 0x100000u);
	size_t n;
	const u8 data[4] = {0xde, 0xad, 0xbe, 0xef};
	ASSERT_EQ(inner->write(inner, 0x10, 4, &n, data), 0);
	u8 back[4];
	ASSERT_EQ(whole->read(whole, 0x40010, 4, &n, back), 0);
	EXPECT_EQ(memcmp(back, data, 4), 0);
}

// A partition reports the largest erase size among the regions it touches. "span" covers 0x8000 to
// 0x18000, so it reports 0x10000 from the second region; its start is no multiple of that, which
// makes it read-only. "small" starts and ends on 0x2000 blocks within one region and stays
// writeable.
TEST_F(PartTest, erase_size_over_erase_regions)
{
	make_master(0x80000, 0x10000);
	// Static because the master keeps a pointer to this array and is itself freed only in
	// TearDown, after the test body has returned.
	static struct mtd_erase_region regions[] = {
		{0x0, 0x2000, 8, nullptr},   // 0x00000-0x10000
		{0x10000, 0x10000, 6, nullptr}, // 0x10000-0x70000
		{0x70000, 0x2000, 8, nullptr},   // 0x70000-0x80000
	};
	master->mtd.numeraseregions = 3;
	master->mtd.eraseregions = regions;
	const struct mtd_partition parts[] = {
		{"small", 0x8000, 0, 0},
		{"span", 0x10000, 0x8000, 0},
		{"mid", 0x20000, 0x20000, 0},
		{"top", 0x10000, 0x70000, 0},
		{"all", 0, 0, 0},
	};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 5), 0);
	struct {
		const char *name;
		u32 erasesize;
		bool writeable;
	} want[] = {
		{"small", 0x2000, true}, {"span", 0x10000, false}, {"mid", 0x10000, true},
		{"top", 0x2000, true},   {"all", 0x10000, true},
	};
	for (auto &w : want) {
		struct mtd_device *p = part(w.name);
		ASSERT_NE(p, nullptr) << w.name;
		EXPECT_EQ(p->erasesize, w.erasesize) << w.name;
		EXPECT_EQ(!!(p->flags & MTD_WRITEABLE), w.writeable) << w.name;
	}
	// A small-block region erases in its own blocks through the partition.
	struct mtd_device *top = part("top");
	struct mtd_erase_request req {};
	req.mtd = top;
	req.addr = 0x2000;
	req.len = 0x2000;
	// Zeroed first so that erased bytes stand out as 0xFF. Offset 0x2000 in "top" is 0x72000 on
	// the master, and the bytes just before and just after that 0x2000 block must stay 0.
	memset(master->data, 0, master->mtd.size);
	EXPECT_EQ(top->erase(top, &req), 0);
	EXPECT_EQ(master->data[0x72000], 0xFF);
	EXPECT_EQ(master->data[0x71FFF], 0x00);
	EXPECT_EQ(master->data[0x74000], 0x00);
}

// The last field of a table entry lists flags to take away from the master's, so naming
// MTD_WRITEABLE there makes the partition read-only.
TEST_F(PartTest, read_only_mask_refuses_every_change)
{
	make_master();
	record_everything();
	const struct mtd_partition parts[] = {{"ro", 0x40000, 0x20000, MTD_WRITEABLE}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 1), 0);
	struct mtd_device *p = part("ro");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->flags, MTD_CAP_NORFLASH & ~MTD_WRITEABLE);
	// The partition covers 0x20000 to 0x60000, two blocks of 0x20000, so the master is asked about
	// two offsets.
	EXPECT_EQ(calls, (std::vector<std::string>{"isbad 20000", "isbad 40000"})); // counted at creation
	calls.clear();

	u8 buf[4] = {};
	size_t n;
	struct kvec v = {buf, 4};
	struct mtd_oob_request ops {};
	struct mtd_erase_request req {};
	req.mtd = p;
	// A length within the partition, so that the refusal can only come from the missing write flag
	// and not from the range check.
	req.len = 0x20000;
	EXPECT_EQ(p->write(p, 0, 4, &n, buf), -EROFS);
	EXPECT_EQ(p->panic_write(p, 0, 4, &n, buf), -EROFS);
	EXPECT_EQ(p->erase(p, &req), -EROFS);
	EXPECT_EQ(p->writev(p, &v, 1, 0, &n), -EROFS);
	EXPECT_EQ(p->write_oob(p, 0, &ops), -EROFS);
	EXPECT_EQ(p->block_mark_bad(p, 0), -EROFS);
	EXPECT_EQ(master->nr_writes + master->nr_erases, 0u);
	EXPECT_EQ(calls, std::vector<std::string>{});

	master->data[0x20001] = 0x5A;
	EXPECT_EQ(p->read(p, 1, 1, &n, buf), 0);
	EXPECT_EQ(buf[0], 0x5A);
}

// Reads and writes that run over the end are shortened and still succeed: 0x1F000 + 0x2000 passes
// 0x20000 by 0x1000, leaving 0x1000 bytes. Starting right at the end gives 0 bytes and no error.
TEST_F(PartTest, reads_and_writes_are_cut_at_the_partition_end)
{
	make_master();
	const struct mtd_partition parts[] = {{"p", 0x20000, 0x20000, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 1), 0);
	struct mtd_device *p = part("p");
	std::vector<u8> buf(0x2000, 0);
	size_t n = 0;
	EXPECT_EQ(p->read(p, 0x1F000, 0x2000, &n, buf.data()), 0);
	EXPECT_EQ(n, 0x1000u);
	EXPECT_EQ(p->read(p, 0x20000, 0x10, &n, buf.data()), 0);
	EXPECT_EQ(n, 0u);
	// The read left the erased value in the buffer; zeros make written bytes differ from untouched
	// flash.
	std::fill(buf.begin(), buf.end(), 0);
	EXPECT_EQ(p->write(p, 0x1F000, 0x2000, &n, buf.data()), 0);
	EXPECT_EQ(n, 0x1000u);
	EXPECT_EQ(master->data[0x3FFFF], 0x00);
	EXPECT_EQ(master->data[0x40000], 0xFF); // the next partition's first byte
}

// Partition "p" covers 0x60000 to 0xA0000 on the master. Lock, bad-block and out-of-band calls
// that cross its end fail with -EINVAL, while point and panic_write are shortened instead. OTP
// offsets pass through unchanged, since that area is not part of the partitioned array.
TEST_F(PartTest, operations_forward_at_the_partition_offset_inside_bounds)
{
	make_master();
	record_everything();
	const struct mtd_partition parts[] = {{"first", 0x20000, 0, 0}, {"p", 0x40000, 0x60000, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 2), 0);
	struct mtd_device *p = part("p");
	u8 buf[8] = {};
	size_t n;
	struct kvec v = {buf, 8};
	struct mtd_oob_request ops {};
	void *virt;
	resource_size_t phys;

	// Drops the bad-block queries made while the partitions were created.
	calls.clear();
	EXPECT_EQ(p->lock(p, 0x20000, 0x20000), 0);
	EXPECT_EQ(p->unlock(p, 0, 0x40000), 0);
	EXPECT_EQ(p->lock(p, 0x20000, 0x20001), -EINVAL);
	EXPECT_EQ(p->unlock(p, 0x40001, 0), -EINVAL);
	// Offset plus length wraps round to 0x7FFF, which is below the partition size, so a check of
	// the plain sum alone would let it through.
	EXPECT_EQ(p->lock(p, 0x10000, ~0ULL - 0x8000), -EINVAL); // the sum wraps
	EXPECT_EQ(p->block_is_bad(p, 0x3FFFF), 0);
	EXPECT_EQ(p->block_is_bad(p, 0x40000), -EINVAL);
	EXPECT_EQ(p->block_mark_bad(p, 0x40000), -EINVAL);
	EXPECT_EQ(p->block_mark_bad(p, 0x20000), 0);
	// The recording block_is_bad reports good blocks, so the count was 0 before the one successful
	// mark. The refused mark at 0x40000 must not add to it.
	EXPECT_EQ(p->ecc_stats.badblocks, 1u);
	EXPECT_EQ(p->writev(p, &v, 1, 0x100, &n), 0);
	EXPECT_EQ(p->read_oob(p, 0x200, &ops), 0);
	EXPECT_EQ(p->read_oob(p, 0x40000, &ops), -EINVAL);
	ops.datbuf = buf;
	ops.len = 0x200;
	// With a data buffer the length counts too: 0x3FE00 + 0x200 ends exactly at 0x40000 and
	// passes, and one byte further on is refused.
	EXPECT_EQ(p->read_oob(p, 0x3FE00, &ops), 0);
	EXPECT_EQ(p->read_oob(p, 0x3FE01, &ops), -EINVAL);
	EXPECT_EQ(p->write_oob(p, 0x3FE01, &ops), -EINVAL);
	EXPECT_EQ(p->write_oob(p, 0x10, &ops), 0);
	EXPECT_EQ(p->point(p, 0x3F000, 0x2000, &n, &virt, &phys), 0);
	p->unpoint(p, 0x3F000, 0x1000);
	EXPECT_EQ(p->get_unmapped_area(p, 0x1000, 0x3000, 0), 0ul);
	EXPECT_EQ(p->read_user_otp(p, 0x10, 4, &n, buf), 0);
	EXPECT_EQ(p->get_factory_otp_info(p, nullptr, 12), 0);
	EXPECT_EQ(p->panic_write(p, 0x3FFFC, 8, &n, buf), 0);
	p->sync(p);
	// Only accepted calls appear, in order, each moved by 0x60000. The point request for 0x2000
	// bytes arrives as 0x1000, and the panic write of 8 bytes at 0x3FFFC arrives as 4. Calls
	// refused with -EINVAL must leave no entry.
	EXPECT_EQ(calls, (std::vector<std::string>{
				 "lock 80000 20000", "unlock 60000 40000", "isbad 9ffff", "markbad 80000",
				 "writev 60100 1", "read_oob 60200", "read_oob 9fe00", "write_oob 60010",
				 "point 9f000 1000", "unpoint 9f000 1000", "area 1000 63000", "otp 10 4", "otpinfo c",
				 "panic 9fffc 4", "sync"}));

	// Suspend and resume go through the first partition only.
	EXPECT_EQ(p->suspend, nullptr);
	struct mtd_device *first = part("first");
	ASSERT_NE(first->suspend, nullptr);
	calls.clear();
	EXPECT_EQ(first->suspend(first), 0);
	first->resume(first);
	EXPECT_EQ(calls, (std::vector<std::string>{"suspend", "resume"}));

	// Without the master's operation the slot stays empty.
	ram_mtd *plain = ram_mtd_new("plain", 0x40000, 0x10000);
	const struct mtd_partition pp[] = {{"pp", 0, 0, 0}};
	ASSERT_EQ(add_mtd_partitions(&plain->mtd, pp, 1), 0);
	struct mtd_device *q = part("pp");
	EXPECT_TRUE(q->read && q->write && q->erase);
	EXPECT_FALSE(q->lock || q->unlock || q->sync || q->point || q->writev || q->read_oob || q->block_is_bad ||
		     q->suspend || q->read_user_otp || q->panic_write || q->get_unmapped_area);
	// TearDown knows nothing of this second master, so its partitions are removed here before it
	// is freed.
	del_mtd_partitions(&plain->mtd);
	ram_mtd_free(plain);
}

TEST_F(PartTest, corrected_and_failed_reads_are_counted_on_the_partition)
{
	make_master();
	const struct mtd_partition parts[] = {{"p", 0x40000, 0x40000, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 1), 0);
	struct mtd_device *p = part("p");
	u8 buf[16];
	size_t n;
	// A starting value other than 0 separates the two counts: the partition must add its own
	// corrected read and not copy the master's total. At the end the master has 8 and the
	// partition 1.
	master->mtd.ecc_stats.corrected = 7;
	// Master offset 0x40004 is byte 4 of the partition, inside the 16 bytes read. -EUCLEAN counts
	// as corrected and still delivers all the data, -EBADMSG counts as failed, and -EIO counts as
	// neither.
	master->read_fault = {0x40004, -EUCLEAN};
	EXPECT_EQ(p->read(p, 0, 16, &n, buf), -EUCLEAN);
	EXPECT_EQ(n, 16u);
	master->read_fault = {0x40004, -EBADMSG};
	EXPECT_EQ(p->read(p, 0, 16, &n, buf), -EBADMSG);
	EXPECT_EQ(p->read(p, 0, 16, &n, buf), -EBADMSG);
	master->read_fault = {0x40004, -EIO};
	EXPECT_EQ(p->read(p, 0, 16, &n, buf), -EIO);
	EXPECT_EQ(p->ecc_stats.corrected, 1u);
	EXPECT_EQ(p->ecc_stats.failed, 2u);
	EXPECT_EQ(master->mtd.ecc_stats.corrected, 8u);
}

// Each partition counts only bad blocks in its own range. "a" covers 0 to 0x80000 and finds those
// at 0x20000 and 0x60000; "b" runs from 0x80000 to the end and finds the one at 0xE0000.
TEST_F(PartTest, bad_blocks_are_counted_when_the_partition_is_made)
{
	make_master(0x100000, 0x20000);
	master->mtd.block_is_bad = [](struct mtd_device *, u64 ofs) {
		return (ofs == 0x20000 || ofs == 0x60000 || ofs == 0xE0000) ? 1 : 0;
	};
	const struct mtd_partition parts[] = {{"a", 0x80000, 0, 0}, {"b", 0, MTDPART_OFS_APPEND, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 2), 0);
	EXPECT_EQ(part("a")->ecc_stats.badblocks, 2u);
	EXPECT_EQ(part("b")->ecc_stats.badblocks, 1u);
}

// Hold what the callback saw at the moment it ran. The request itself may be changed again before
// erase returns, so checking it afterwards would not prove what the callback was given.
u64 cb_addr, cb_fail;
u8 cb_state;
int cb_calls;

void erase_done(struct mtd_erase_request *req)
{
	cb_calls++;
	cb_addr = req->addr;
	cb_fail = req->fail_addr;
	cb_state = req->state;
}

// An erase passes the caller's own request to the master with its address moved by 0x40000, so
// each way out has to move it back: success, an error return, and a failure reported through the
// callback. Otherwise the caller would see master addresses or, on reuse, erase the wrong blocks.
TEST_F(PartTest, erase_requests_keep_partition_addresses_on_every_path)
{
	make_master(0x100000, 0x10000);
	const struct mtd_partition parts[] = {{"p", 0x80000, 0x40000, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 1), 0);
	struct mtd_device *p = part("p");
	memset(master->data, 0, master->mtd.size);

	auto request = [&](u64 addr, u64 len) {
		struct mtd_erase_request req {};
		req.mtd = p;
		req.addr = addr;
		req.len = len;
		req.fail_addr = MTD_FAIL_ADDR_UNKNOWN;
		req.callback = erase_done;
		// Reset for each request, so a count of 0 or 1 refers to the latest erase alone.
		cb_calls = 0;
		cb_addr = cb_fail = 0;
		return req;
	};

	// Done: the callback sees the partition's address.
	struct mtd_erase_request req = request(0x10000, 0x20000);
	// 0x10000 in the partition is 0x50000 on the master, so 0x50000 up to 0x6FFFF turns to 0xFF
	// while the bytes on either side keep their zeros.
	EXPECT_EQ(p->erase(p, &req), 0);
	EXPECT_EQ(cb_calls, 1);
	EXPECT_EQ(cb_addr, 0x10000u);
	EXPECT_EQ(cb_state, ERASE_STATE_DONE);
	EXPECT_EQ(req.addr, 0x10000u);
	EXPECT_EQ(master->data[0x4FFFF], 0x00);
	EXPECT_EQ(master->data[0x50000], 0xFF);
	EXPECT_EQ(master->data[0x6FFFF], 0xFF);
	EXPECT_EQ(master->data[0x70000], 0x00);

	// Failed with the error returned: both addresses taken back.
	master->erase_fault = {0x61000, -EIO};
	req = request(0x10000, 0x30000);
	EXPECT_EQ(p->erase(p, &req), -EIO);
	EXPECT_EQ(cb_calls, 0);
	EXPECT_EQ(req.addr, 0x10000u);
	EXPECT_EQ(req.fail_addr, 0x20000u);

	// An unknown failing address stays unknown.
	master->erase_fail_addr_unknown = true;
	req = request(0x10000, 0x30000);
	EXPECT_EQ(p->erase(p, &req), -EIO);
	EXPECT_EQ(req.addr, 0x10000u);
	EXPECT_EQ(req.fail_addr, MTD_FAIL_ADDR_UNKNOWN);

	// Failed after being accepted: the callback translates.
	master->erase_fail_addr_unknown = false;
	master->erase_fail_async = true;
	req = request(0x10000, 0x30000);
	// Returning 0 means only that the request was accepted; the failure arrives through the
	// callback's state.
	EXPECT_EQ(p->erase(p, &req), 0);
	EXPECT_EQ(cb_calls, 1);
	EXPECT_EQ(cb_state, ERASE_STATE_FAILED);
	EXPECT_EQ(cb_addr, 0x10000u);
	EXPECT_EQ(cb_fail, 0x20000u);
	master->erase_fault = {};

	// Outside the partition nothing reaches the master.
	unsigned before = master->nr_erases;
	struct {
		u64 addr, len;
	} bad[] = {{0x80000, 0x10000}, {0x70000, 0x20000}, {0x10000, ~0ULL - 0x8000}, {~0ULL, 2}};
	for (auto &b : bad) {
		req = request(b.addr, b.len);
		EXPECT_EQ(p->erase(p, &req), -EINVAL) << std::hex << b.addr << " " << b.len;
		EXPECT_EQ(req.addr, b.addr);
	}
	EXPECT_EQ(master->nr_erases, before);
	EXPECT_EQ(master->data[0xB0000], 0x00);
	EXPECT_EQ(master->data[0xC0000], 0x00);
}

// The request names the master itself, so no partition offset may be subtracted from either
// address. A request without a callback is accepted and calls nothing.
TEST(EraseCallback, a_master_request_is_passed_on_unchanged)
{
	ram_mtd *r = ram_mtd_new("m", 0x20000, 0x10000);
	struct mtd_erase_request req {};
	req.mtd = &r->mtd;
	req.addr = 0x10000;
	req.fail_addr = 0x10004;
	req.callback = erase_done;
	cb_calls = 0;
	mtd_erase_callback(&req);
	EXPECT_EQ(cb_calls, 1);
	EXPECT_EQ(cb_addr, 0x10000u);
	EXPECT_EQ(cb_fail, 0x10004u);
	req.callback = nullptr;
	mtd_erase_callback(&req);
	EXPECT_EQ(cb_calls, 1);
	ram_mtd_free(r);
}

// A partition somebody holds cannot be removed, so the first removal returns -EBUSY, yet it still
// takes away the free ones. Dropping the reference and removing again finishes the job. Slots 0
// and 1 belong to this master and slot 2 to the other.
TEST_F(PartTest, removal_takes_only_this_master_and_keeps_held_partitions)
{
	make_master();
	ram_mtd *other = ram_mtd_new("other", 0x40000, 0x10000);
	const struct mtd_partition parts[] = {{"a", 0x20000, 0, 0}, {"b", 0x20000, MTDPART_OFS_APPEND, 0}};
	const struct mtd_partition oparts[] = {{"o", 0, 0, 0}};
	ASSERT_EQ(add_mtd_partitions(&master->mtd, parts, 2), 0);
	ASSERT_EQ(add_mtd_partitions(&other->mtd, oparts, 1), 0);

	struct mtd_device *b = get_mtd_device_nm("b");
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(del_mtd_partitions(&master->mtd), -EBUSY);
	EXPECT_EQ(part("a"), nullptr);
	EXPECT_EQ(mtd_table[1], b);
	EXPECT_NE(part("o"), nullptr);
	// The kept record still works.
	u8 x;
	size_t n;
	EXPECT_EQ(b->read(b, 0, 1, &n, &x), 0);
	put_mtd_device(b);
	EXPECT_EQ(del_mtd_partitions(&master->mtd), 0);
	EXPECT_EQ(mtd_table[1], nullptr);
	EXPECT_EQ(del_mtd_partitions(&other->mtd), 0);
	EXPECT_EQ(mtd_table[2], nullptr);
	ram_mtd_free(other);
}

// The second partition record cannot be had: the first one goes again.
TEST_F(PartTest, out_of_memory_removes_what_was_made)
{
	make_master();
	// Static so that the lambda can use it without a capture; reset by hand because it keeps its
	// value when the test is repeated.
	static int slaves;
	slaves = 0;
	fake_slab_on_alloc = [](size_t size) {
		// The hook armed the failure on an earlier allocation. Disarming it here limits the
		// failure to that one, so allocations made afterwards go through.
		if (fake_slab_fail_after == 0) {
			fake_slab_fail_after = -1;
			return;
		}
		// Recognises a partition record by size: larger than struct mtd_device by at most 64
		// bytes. If the record outgrows that window the hook stops matching, and the check that
		// slaves equals 2 shows it.
		if (size > sizeof(struct mtd_device) && size <= sizeof(struct mtd_device) + 64 && ++slaves == 2)
			fake_slab_fail_after = 0;
	};
	const struct mtd_partition parts[] = {{"a", 0x20000, 0, 0}, {"b", 0x20000, MTDPART_OFS_APPEND, 0}};
	EXPECT_EQ(add_mtd_partitions(&master->mtd, parts, 2), -ENOMEM);
	// The hook is global and would otherwise stay active for later tests.
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	EXPECT_EQ(slaves, 2);
	EXPECT_TRUE(logged("<3>memory allocation error while creating partitions for \"master\"\n"));
	for (int i = 0; i < MAX_MTD_DEVICES; i++)
		EXPECT_EQ(mtd_table[i], nullptr);
}

// --- Parsers ---

struct mtd_partition found_parts[3] = {{"x", 0, 0, 0}, {"y", 0, 0, 0}, {"z", 0, 0, 0}};
std::vector<std::string> parse_log;

int parse_none(struct mtd_device *, struct mtd_partition **, unsigned long)
{
	parse_log.push_back("none");
	return 0;
}

int parse_three(struct mtd_device *, struct mtd_partition **pp, unsigned long origin)
{
	parse_log.push_back("three " + hex(origin));
	*pp = found_parts;
	return 3;
}

struct mtd_parser p_empty = {parse_none, {}, nullptr, "empty"};
// The module pointer is just a key for the module fakes' reference counts; there is no module
// object behind it.
struct mtd_parser p_three = {parse_three, {}, (struct module *)0x77, "three"};
struct mtd_parser p_late = {parse_three, {}, nullptr, "late"};

TEST(Parsers, first_parser_that_finds_partitions_wins)
{
	fake_printk_clear();
	fake_module_reset();
	fake_module_refs_reset();
	parse_log.clear();
	ram_mtd *r = ram_mtd_new("chip", 0x40000, 0x10000);
	ASSERT_EQ(register_mtd_parser(&p_empty), 0);
	ASSERT_EQ(register_mtd_parser(&p_three), 0);

	// "absent" is requested as a module and skipped, "empty" finds nothing, and "three" returns 3
	// and ends the search. The second "empty" is therefore not reached, which is why "none" is
	// logged once.
	const char *const types[] = {"absent", "empty", "three", "empty", nullptr};
	struct mtd_partition *pp = nullptr;
	EXPECT_EQ(parse_mtd_partitions(&r->mtd, types, &pp, 0x1234), 3);
	EXPECT_EQ(pp, found_parts);
	EXPECT_EQ(parse_log, (std::vector<std::string>{"none", "three 1234"}));
	EXPECT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "absent");
	EXPECT_NE(strstr(fake_printk_log, "<5>absent partition parsing not available\n"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "<5>3 three partitions found on MTD device chip\n"), nullptr);
	// The reference taken on the parser's module for the call must be given back after it.
	EXPECT_EQ(fake_module_refcount((struct module *)0x77), 0);

	// A parser whose module is going is not used.
	fake_module_set_going((struct module *)0x77, true);
	const char *const only_three[] = {"three", nullptr};
	EXPECT_EQ(parse_mtd_partitions(&r->mtd, only_three, &pp, 0), 0);
	fake_module_set_going((struct module *)0x77, false);

	// One that its module request brings is found on the second look.
	fake_module_on_request = [](const char *name) {
		if (!strcmp(name, "late"))
			(void)register_mtd_parser(&p_late);
	};
	const char *const late[] = {"late", nullptr};
	EXPECT_EQ(parse_mtd_partitions(&r->mtd, late, &pp, 0), 3);
	fake_module_on_request = nullptr;

	// The parser list outlives the test, so whatever was registered is taken off again, including
	// p_late, which the hook added.
	EXPECT_EQ(deregister_mtd_parser(&p_late), 0);
	EXPECT_EQ(deregister_mtd_parser(&p_three), 0);
	EXPECT_EQ(deregister_mtd_parser(&p_empty), 0);
	const char *const none[] = {nullptr};
	EXPECT_EQ(parse_mtd_partitions(&r->mtd, none, &pp, 0), 0);
	ram_mtd_free(r);
	fake_module_refs_reset();
	fake_module_reset();
}

} // namespace
