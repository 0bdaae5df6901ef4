// The queue directory's files through the queue type's show and store:
// clamping, refusals, flag files and the dead queue.
#include "sched_fixture.h"
#include <orvane/errno.h>

namespace {
// Looks up the queue's files by name in the type's own attribute table and drives them through its
// show and store. Most writes are read back through the same file, and several are also checked
// against the queue's fields and flags. The first test takes number and flag files on one queue;
// the second switches the scheduler and then marks the queue dead.
struct QueueFiles : SchedQueue {
	void SetUp() override
	{
		// The base allocates q and sets nr_requests to 128, so it has to run before the limits and
		// congestion thresholds are set.
		SchedQueue::SetUp();
		blk_set_default_limits(&q->limits);
		// 1024 sectors of 512 bytes are 512 KB, which max_sectors_kb shows until a write is
		// accepted.
		q->limits.max_hw_sectors = q->limits.max_sectors = 1024;
		q->queue_flags = QUEUE_FLAG_DEFAULT;
		blk_queue_congestion_limits(q);
		use("noop");
	}
	struct attribute *file(const char *name)
	{
		for (struct attribute **a = blk_queue_ktype.default_attrs; *a; a++)
			if (!strcmp((*a)->name, name))
				return *a;
		ADD_FAILURE() << name;
		return nullptr;
	}
	std::string read(const char *name)
	{
		char page[4096] = {};
		ssize_t n = blk_queue_attr_show(&q->kobj, file(name), page);
		// An error turns into text, so -ENOENT reads as "err-2" and can be compared like any other
		// content.
		return n < 0 ? "err" + std::to_string(n) : std::string(page, n);
	}
	ssize_t write(const char *name, const char *text) { return blk_queue_attr_store(&q->kobj, file(name), text, strlen(text)); }
};
} // namespace

TEST_F(QueueFiles, writes_are_clamped_checked_or_refused)
{
	struct wcase {
		const char *file, *text;
		ssize_t ret;    // 0: the full length
		const char *shown;
	};
	// The rows share one queue and run in order: the refused 3 must still show 512, and 7 must
	// undo the 0 written to rotational just before.
	const wcase cases[] = {
		{"nr_requests", "2", 0, "4\n"},
		{"max_sectors_kb", "3", -EINVAL, "512\n"},
		{"max_sectors_kb", "64", 0, "64\n"},
		{"read_ahead_kb", "128", 0, "128\n"},
		{"rotational", "0", 0, "0\n"},
		{"rotational", "7", 0, "1\n"},
		{"nomerges", "1", 0, "1\n"},
		{"iostats", "0", 0, "0\n"},
		{"rq_affinity", "0", -EINVAL, "1\n"}, // never changed
		{"hw_sector_size", "4096", -EIO, "512\n"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(write(c.file, c.text), c.ret ? c.ret : (ssize_t)strlen(c.text)) << c.file << " " << c.text;
		EXPECT_EQ(read(c.file), c.shown) << c.file << " " << c.text;
	}
	EXPECT_EQ(q->nr_requests, 4u);
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_NOMERGES));
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_SAME_COMP));
	// The flag is the inverse of the file: the last write to rotational was 7, read back as 1, so
	// NONROT is clear.
	EXPECT_FALSE(blk_queue_flag(q, QUEUE_FLAG_NONROT));

	// Back to 128: the thresholds of the default.
	EXPECT_EQ(write("nr_requests", "128"), 3);
	// On is 128 - 128/8 + 1 = 113; off is 128 - 128/8 - 128/16 - 1 = 103. The gap keeps the
	// congested state from flapping.
	EXPECT_EQ(q->nr_congestion_on, 113u);
	EXPECT_EQ(q->nr_congestion_off, 103u);
	// The largest the hardware takes is accepted.
	EXPECT_EQ(write("max_sectors_kb", read("max_hw_sectors_kb").c_str()), (ssize_t)read("max_hw_sectors_kb").size());
}

TEST_F(QueueFiles, the_scheduler_file_switches_and_a_dead_queue_answers_enoent)
{
	EXPECT_EQ(read("scheduler"), "[noop] deadline cfq \n");
	// The newline is part of the 9 bytes consumed but not of the scheduler name.
	EXPECT_EQ(write("scheduler", "deadline\n"), 9);
	EXPECT_EQ(read("scheduler"), "noop [deadline] cfq \n");
	queue_flag_set(QUEUE_FLAG_DEAD, q);
	EXPECT_EQ(read("nr_requests"), "err-2");
	EXPECT_EQ(write("nomerges", "1"), -ENOENT);
	queue_flag_clear(QUEUE_FLAG_DEAD, q);
}
