// Descriptor tables: the lowest free number, growth past the embedded 32
// slots within the per-task and system-wide limits, close-on-exec, the copy
// made for a new process, and closing every file at the last user.
#include "files_fixture.h"

namespace {

using DescriptorTable = FilesTest;

TEST_F(DescriptorTable, hands_out_the_lowest_free_number)
{
	// With no number given back yet, the three calls return 0, 1 and 2 and leave the search hint
	// at 3.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(alloc_fd(0, 0), i);
	put_unused_fd(1);
	EXPECT_EQ(alloc_fd(0, 0), 1) << "a number given back below the hint comes first";
	EXPECT_EQ(alloc_fd(10, 0), 10);
	EXPECT_EQ(alloc_fd(0, 0), 3) << "a reservation above the hint leaves it alone";
	// The second request from 10 finds 10 taken and moves on to 11, while the next one from the
	// hint still gets 4, since 0 to 3 are in use.
	EXPECT_EQ(alloc_fd(10, 0), 11);
	EXPECT_EQ(get_unused_fd(), 4);
	for (u32 fd : {0u, 1u, 2u, 3u, 4u, 10u, 11u})
		put_unused_fd(fd);
	// The highest number used was 11, so the first 32-bit word covers them all, and zero there
	// shows that each one came back.
	EXPECT_EQ(table()->open_bits[0], 0u);
}

TEST_F(DescriptorTable, grows_past_the_embedded_slots_keeping_every_file)
{
	// The fixture allows 1024 descriptors, and the starts below go up to 20000, so without this
	// raise they would fail with -EMFILE before any growth.
	sig->rlimits[RLIMIT_NOFILE].rlim_cur = 1u << 20;
	std::vector<struct file *> files(33);
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(open_new(&files[i]), i);
	// Numbers 0 to 31 exactly fill the embedded table. Number 32 is the first that needs a
	// separately allocated one, which starts at 256 slots.
	EXPECT_EQ(table(), &task->files->embedded_table);
	EXPECT_EQ(open_new(&files[32]), 32);
	ASSERT_EQ(table()->size, 256u);
	EXPECT_NE(table(), &task->files->embedded_table);
	for (u32 i = 0; i < 33; i++) {
		EXPECT_EQ(table()->slots[i], files[i]) << i;
		EXPECT_TRUE(fd_bit_test(table()->open_bits, i)) << i;
	}
	EXPECT_FALSE(fd_bit_test(table()->open_bits, 33));

	struct grow_case { u32 start; u32 size; };
	// Each start lies at or past the end of the table left by the round before, so every round
	// grows it. The new size is the smallest 256 * 2^n above the start: 300 gives 512, 1024 gives
	// 2048 because slot 1024 itself must exist, and 20000 gives 32768.
	for (auto c : {grow_case{300, 512}, grow_case{1024, 2048}, grow_case{2100, 4096}, grow_case{20000, 32768}}) {
		EXPECT_EQ(alloc_fd(c.start, 0), (int)c.start);
		EXPECT_EQ(table()->size, c.size) << c.start;
		EXPECT_EQ(table()->slots[32], files[32]) << "copied across growth to " << c.size;
		// Bit 300 is set in the first round, so the later rounds show that growth carries over the
		// bitmap as well as the file pointers.
		EXPECT_TRUE(fd_bit_test(table()->open_bits, 300));
	}
	settle(); // replaced tables go after a grace period, large ones by the work queue
}

TEST_F(DescriptorTable, the_descriptor_limit_holds_even_in_a_larger_table)
{
	sig->rlimits[RLIMIT_NOFILE].rlim_cur = 64;
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(alloc_fd(0, 0), i);
	// Slots 64 to 255 exist and are free, so the refusals that follow come from the task's limit
	// and not from a lack of room.
	EXPECT_EQ(table()->size, 256u);
	EXPECT_EQ(alloc_fd(0, 0), -EMFILE);
	// A start already past the limit is refused too, although 70 is well inside the 256 slots.
	EXPECT_EQ(alloc_fd(70, 0), -EMFILE);
	put_unused_fd(5);
	EXPECT_EQ(alloc_fd(0, 0), 5);
}

TEST_F(DescriptorTable, nr_open_caps_the_table_size)
{
	// nr_open is global to the test program, so it has to be put back for the tests that run after
	// this one.
	int saved_nr_open = nr_open;
	nr_open = 100;
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(alloc_fd(0, 0), i);
	EXPECT_EQ(alloc_fd(99, 0), 99);
	EXPECT_EQ(table()->size, 128u) << "256 rounded down to ((100 - 1) | 31) + 1";
	EXPECT_EQ(alloc_fd(127, 0), 127) << "numbers within the table need no growth";
	// 128 is the first number outside the table. The task's own limit of 1024 would allow it, so
	// this refusal comes from nr_open.
	EXPECT_EQ(alloc_fd(128, 0), -EMFILE);
	EXPECT_EQ(alloc_fd(5000, 0), -EMFILE);
	EXPECT_EQ(table()->size, 128u);
	nr_open = saved_nr_open;

	// A start past 2^31 is no negative number that slips under nr_open.
	sig->rlimits[RLIMIT_NOFILE].rlim_cur = RLIM_INFINITY;
	// With the task's limit out of the way, only nr_open is left to refuse these numbers.
	EXPECT_EQ(alloc_fd(0x80000000u, 0), -EMFILE);
	EXPECT_EQ(alloc_fd(0xfffffff0u, 0), -EMFILE);
	EXPECT_EQ(table()->size, 128u);
}

TEST_F(DescriptorTable, new_tables_are_256_times_a_power_of_two)
{
	struct size_case { u32 nr; u32 size; };
	// The argument is the highest number that must fit, not a count of slots: 255 fits in 256
	// slots, but 256 needs slot 256 and so gets 512.
	for (auto c : {size_case{0, 256}, size_case{255, 256}, size_case{256, 512}, size_case{511, 512},
		       size_case{512, 1024}, size_case{1023, 1024}, size_case{1024, 2048}, size_case{2047, 2048}}) {
		struct fd_table *t = fd_table_alloc(c.nr);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->size, c.size) << c.nr;
		// The two bitmaps lie back to back with one bit per slot, so for 256 slots the second
		// starts 32 bytes after the first.
		EXPECT_EQ((char *)t->cloexec_bits - (char *)t->open_bits, (long)(c.size / 8)) << c.nr;
		for (u32 i = 0; i < c.size; i++)
			ASSERT_EQ(t->slots[i], nullptr);
		// No task ever used this table, so no reader can still hold it, and the release is called
		// directly without waiting for a grace period.
		t->free_rcu.func = nullptr;
		fdtable_rcu_release(&t->free_rcu);
	}
	// Large tables are freed from the work queue, so it must run here for them to go.
	fake_workqueue_run();
}

TEST_F(DescriptorTable, close_on_exec_follows_the_flags_of_each_reservation)
{
	EXPECT_EQ(alloc_fd(0, O_CLOEXEC), 0);
	EXPECT_EQ(alloc_fd(0, 0), 1);
	EXPECT_TRUE(fd_bit_test(table()->cloexec_bits, 0));
	EXPECT_FALSE(fd_bit_test(table()->cloexec_bits, 1));
	put_unused_fd(0);
	EXPECT_EQ(alloc_fd(0, 0), 0);
	EXPECT_FALSE(fd_bit_test(table()->cloexec_bits, 0)) << "a plain reservation clears a stale bit";
	// Number 40 is past the embedded slots, so its flag has to land in the second word of the
	// grown table's bitmap.
	EXPECT_EQ(alloc_fd(40, O_CLOEXEC), 40);
	EXPECT_TRUE(fd_bit_test(table()->cloexec_bits, 40));
}

TEST_F(DescriptorTable, a_stale_slot_is_reported_and_cleared)
{
	struct file *f = new_file();
	table()->slots[7] = f; // a file without its open bit
	// The search goes by the open bits alone, so it picks 7 even though the slot holds a pointer.
	EXPECT_EQ(alloc_fd(7, 0), 7);
	EXPECT_STREQ(fake_printk_last, "<4>alloc_fd: slot 7 not NULL!\n");
	EXPECT_EQ(table()->slots[7], nullptr);
	// Clearing the stale slot dropped no reference, so the one from new_file() is still the test's
	// to put.
	fput(f);
}

TEST_F(DescriptorTable, a_copy_for_a_new_process_takes_references_and_is_sized_to_the_highest_number)
{
	struct file *f[3];
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(open_new(&f[i]), i);
	ASSERT_EQ(alloc_fd(0, O_CLOEXEC), 3); // reserved by an open still running: free in the copy
	int err = 1;
	struct files_struct *child = files_table_copy(files(), &err);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(child->table, &child->embedded_table);
	EXPECT_EQ(atomic_read(&child->users), 1);
	// Bits 0 to 2 have files behind them. Bit 3 was only reserved, so the copy leaves it out: 0xf
	// becomes 0x7.
	EXPECT_EQ(child->embedded_open, 0x7u);
	EXPECT_EQ(child->embedded_cloexec, 0x8u) << "the close-on-exec word is copied as it stands";
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(child->embedded_slots[i], f[i]);
		EXPECT_EQ(atomic_read(&f[i]->f_count), 2);
	}
	// The child is the last user of its own set, so this put closes its files and takes each count
	// from 2 back to 1.
	put_files_struct(child);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(atomic_read(&f[i]->f_count), 1);

	// Number 40 in a table that once grew to 512: the copy has 256 slots.
	ASSERT_EQ(alloc_fd(300, 0), 300);
	// Giving the number back leaves the table at 512 slots, but the highest open number is now
	// below 256, and the copy is sized by that.
	put_unused_fd(300);
	ASSERT_EQ(alloc_fd(40, 0), 40);
	struct file *f40 = new_file();
	fd_install(40, f40);
	EXPECT_EQ(table()->size, 512u);
	child = files_table_copy(files(), &err);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->table->size, 256u);
	EXPECT_EQ(child->table->slots[40], f40);
	EXPECT_TRUE(fd_bit_test(child->table->open_bits, 40));
	// Nothing above 40 was open, so the rest of the copied bitmap has to read as free.
	for (u32 i = 41; i < 256; i++)
		ASSERT_FALSE(fd_bit_test(child->table->open_bits, i)) << i;
	put_files_struct(child);
	EXPECT_EQ(atomic_read(&f40->f_count), 1);
}

TEST_F(DescriptorTable, a_copy_holds_exactly_the_open_numbers_across_words_with_the_closed_ones_empty)
{
	struct file *f[64] = {};
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(open_new(&f[i]), i);
	// Closed numbers in both words, below and above the open ones.
	for (int fd = 0; fd < 64; fd++) {
		// The kept numbers include both ends of the first word, 0 and 31, and 33 and 62 just
		// inside the ends of the second. Closed numbers therefore lie before, between and after
		// open ones.
		bool keep = fd == 0 || fd == 5 || fd == 31 || fd == 33 || fd == 62;
		if (!keep) {
			ASSERT_EQ(sys_close((unsigned)fd), 0) << fd;
			// The close dropped the only reference, so the pointer must not be used again. The
			// null also serves as the expected slot value below.
			f[fd] = nullptr;
		}
	}
	int err = 1;
	struct files_struct *child = files_table_copy(files(), &err);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(err, 0);
	ASSERT_GE(child->table->size, 64u);
	for (u32 fd = 0; fd < child->table->size; fd++) {
		struct file *want = fd < 64 ? f[fd] : nullptr;
		EXPECT_EQ(child->table->slots[fd], want) << fd;
		// Bit and slot must agree for every number: a bit without a file would keep that number
		// from ever being handed out in the child.
		EXPECT_EQ(fd_bit_test(child->table->open_bits, fd), want != nullptr) << fd;
		if (want) {
			EXPECT_EQ(atomic_read(&want->f_count), 2) << fd;
		}
	}
	put_files_struct(child);
	for (struct file *file : f)
		if (file) {
			EXPECT_EQ(atomic_read(&file->f_count), 1);
		}
}

TEST_F(DescriptorTable, a_copy_fails_cleanly_when_nr_open_was_lowered)
{
	ASSERT_EQ(alloc_fd(300, 0), 300);
	fd_install(300, new_file());
	int saved_nr_open = nr_open;
	// The copy needs more than 256 slots for number 300, which a limit of 200 no longer permits.
	nr_open = 200;
	int err = 0;
	EXPECT_EQ(files_table_copy(files(), &err), nullptr);
	EXPECT_EQ(err, -EMFILE);
	nr_open = saved_nr_open;
}

TEST_F(DescriptorTable, the_last_user_closes_every_file_in_ascending_order)
{
	// Reserving from high to low makes the order of opening differ from the ascending order
	// expected at the end.
	for (u32 fd : {40u, 5u, 1u}) {
		ASSERT_EQ(alloc_fd(fd, 0), (int)fd);
		struct file *f = new_file();
		// The recording operations print private_data, so each logged call names its descriptor.
		f->private_data = (void *)(uintptr_t)fd;
		fd_install(fd, f);
	}
	struct files_struct *shared = get_files_struct(task);
	EXPECT_EQ(shared, files());
	// Only the user count drops here, from 2 to 1. The files are closed by the put that takes it
	// to 0.
	put_files_struct(shared);
	EXPECT_TRUE(file_calls.empty()) << "another user remains";
	put_files_struct(task->files);
	// The set is gone, and the null keeps TearDown() from putting it a second time.
	task->files = nullptr;
	EXPECT_EQ(file_calls, (std::vector<std::string>{"flush 1", "release 1", "flush 5", "release 5", "flush 40",
						       "release 40"}));
}

} // namespace

// A table no other task shares takes its numbers without the lock; one
// that is shared takes the locked path. Both must hand out the same
// numbers, bits and errors, growth and the limit included.
TEST_F(DescriptorTable, shared_and_unshared_tables_reserve_alike)
{
	// A step with put at 0 or above gives that number back. With -1 it reserves from start with
	// the given flags.
	struct step { u32 start; u32 flags; int put; };
	// The reservations give 0, 1, 2, then 1 again, 5, 3, 31, 32, 0 again, 60, 63, -EMFILE for 64,
	// and finally 4.
	const step steps[] = {{0, 0, -1}, {0, O_CLOEXEC, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, -1}, {5, O_CLOEXEC, -1},
			      {0, 0, -1}, {31, 0, -1}, {32, 0, -1}, {0, 0, 0}, {0, O_CLOEXEC, -1}, {60, 0, -1},
			      {63, 0, -1}, {64, 0, -1}, {0, 0, -1}};
	struct outcome {
		std::vector<int> fds;
		std::vector<u32> open, cloexec;
		u32 size;
	};
	auto run = [&](int users) {
		sig->rlimits[RLIMIT_NOFILE].rlim_cur = 64;
		// The count is set by hand, so 2 makes the set look shared without a second task.
		atomic_set(&task->files->users, users);
		outcome o;
		for (const step &s : steps) {
			if (s.put >= 0) {
				put_unused_fd((u32)s.put);
				continue;
			}
			o.fds.push_back(alloc_fd(s.start, s.flags));
		}
		o.size = table()->size;
		// The limit is 64, so two 32-bit words hold the bits of every number the steps can get.
		for (u32 w = 0; w < 2; w++) {
			o.open.push_back(table()->open_bits[w]);
			o.cloexec.push_back(table()->cloexec_bits[w]);
		}
		for (int fd : o.fds)
			if (fd >= 0)
				put_unused_fd((u32)fd);
		// Back to one user, so that the single put in TearDown() frees the set.
		atomic_set(&task->files->users, 1);
		return o;
	};
	outcome shared = run(2);
	outcome unshared = run(1);
	EXPECT_EQ(unshared.fds, shared.fds);
	EXPECT_EQ(unshared.open, shared.open);
	EXPECT_EQ(unshared.cloexec, shared.cloexec);
	EXPECT_EQ(unshared.size, shared.size);
	EXPECT_EQ(shared.fds.back(), 4) << "the lowest free number after the others";
	EXPECT_EQ(shared.fds[shared.fds.size() - 2], -EMFILE) << "64 is past the limit";
	EXPECT_EQ(shared.size, 256u) << "32 grew the table";

	// Installing goes to the reserved slot either way, and closing frees
	// the number (its bits, and the next reservation gets it) either way.
	for (int users : {1, 2}) {
		atomic_set(&task->files->users, users);
		struct file *f = new_file();
		int fd = alloc_fd(0, O_CLOEXEC);
		fd_install((u32)fd, f);
		EXPECT_EQ(table()->slots[fd], f) << users;
		EXPECT_EQ(sys_close((u32)fd), 0);
		EXPECT_EQ(table()->slots[fd], nullptr);
		EXPECT_FALSE(table()->open_bits[0] & (1u << fd)) << users;
		EXPECT_FALSE(table()->cloexec_bits[0] & (1u << fd)) << users;
		// The first close emptied the slot, so a second one finds no file there.
		EXPECT_EQ(sys_close((u32)fd), -EBADF) << users;
		EXPECT_EQ(sys_close(4096), -EBADF) << users;
		EXPECT_EQ(alloc_fd(0, 0), fd) << users;
		put_unused_fd((u32)fd);
		atomic_set(&task->files->users, 1);
	}
}
