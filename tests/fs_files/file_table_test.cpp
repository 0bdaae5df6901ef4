// Open files: the system-wide limit and its message, the boot sizing,
// lookups with and without a reference, and the final release.
#include "files_fixture.h"
#include "../support/fake_module.h"
#include "../sysctl/user_buffer.h"
#include <orvane/module.h>
#include <orvane/sysctl.h>
#include "../../fs/vfs_boot.h"

namespace {

using OpenFiles = FilesTest;

TEST_F(OpenFiles, a_new_file_is_zeroed_with_one_reference_and_the_openers_credentials)
{
	// The counter is shared by the whole test program, so the checks compare it with its value at
	// the start.
	s64 before = open_files_count;
	struct file *f = get_empty_filp();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(open_files_count, before + 1);
	EXPECT_EQ(atomic_read(&f->f_count), 1);
	EXPECT_EQ(f->f_cred, cred);
	// One use belongs to the fixture and one to the new file.
	EXPECT_EQ(atomic_read(&cred->usage), 2);
	EXPECT_TRUE(list_empty(&f->f_u.fu_list));
	EXPECT_TRUE(list_empty(&f->f_ep_links));
	EXPECT_EQ(f->f_pos, 0);
	EXPECT_EQ(f->f_mode | f->f_flags, 0u);
	EXPECT_EQ(f->f_op, nullptr);
	EXPECT_EQ(f->f_path.dentry, nullptr);
	file_put_unopened(f);
	EXPECT_EQ(open_files_count, before);
	// The file's hold on the credentials may last until a grace period has passed, so pending
	// callbacks run before the count is checked.
	settle();
	EXPECT_EQ(atomic_read(&cred->usage), 1);
}

TEST_F(OpenFiles, the_limit_refuses_unprivileged_callers_and_reports_each_new_high_once)
{
	s32 saved_limit = open_files_stat.limit;
	s32 saved_reported = open_files_reported;
	// Starting from zero makes the first refusal a new high, whatever earlier tests reported.
	open_files_reported = 0;
	// Room for exactly two more files, however many are open already.
	open_files_stat.limit = (s32)open_files_count + 2;
	std::vector<struct file *> held;
	for (int i = 0; i < 2; i++)
		held.push_back(get_empty_filp());
	ASSERT_NE(held[1], nullptr);
	fake_printk_clear();
	EXPECT_EQ(get_empty_filp(), nullptr);
	char expect[64];
	snprintf(expect, sizeof(expect), "<6>VFS: file-max limit %d reached\n", open_files_stat.limit);
	EXPECT_STREQ(fake_printk_log, expect);
	EXPECT_EQ(get_empty_filp(), nullptr);
	EXPECT_STREQ(fake_printk_log, expect) << "the same count does not print again";

	// The extra file lifts the count from the limit to one above it. That is higher than the count
	// last reported, so the next refused caller prints again.
	set_caps(1u << CAP_SYS_ADMIN);
	struct file *extra = get_empty_filp();
	ASSERT_NE(extra, nullptr) << "an administrator may pass the limit";
	EXPECT_GT(open_files_count, open_files_stat.limit);
	set_caps(0);
	EXPECT_EQ(get_empty_filp(), nullptr);
	EXPECT_EQ(std::string(fake_printk_log), std::string(expect) + expect) << "a new high prints once more";

	file_put_unopened(extra);
	for (auto *f : held)
		file_put_unopened(f);
	open_files_stat.limit = saved_limit;
	open_files_reported = saved_reported;
}

TEST_F(OpenFiles, the_boot_sizes_the_limit_from_memory)
{
	// open_files_init() replaces the global cache. The original must come back, because files of
	// other tests are allocated from it.
	struct kmem_cache *saved_cache = filp_cachep;
	s32 saved_limit = open_files_stat.limit;
	struct sizing { unsigned long pages; s32 limit; };
	// The expected limits are two fifths of the page count, rounded down, but at least 8192. 20479
	// pages give 8191, which is raised to 8192; 20480 reach 8192 on their own; 131072 give 52428.
	for (auto c : {sizing{16384, 8192}, sizing{20479, 8192}, sizing{20480, 8192}, sizing{131072, 52428}}) {
		open_files_init(c.pages);
		EXPECT_EQ(get_max_files(), c.limit) << c.pages;
		kmem_cache_destroy(filp_cachep);
	}
	filp_cachep = saved_cache;
	open_files_stat.limit = saved_limit;
}

TEST_F(OpenFiles, file_nr_shows_the_count_zero_and_the_limit)
{
	struct sysctl_table entry = {
		.name = "file-nr", .data = &open_files_stat, .maxlen = sizeof(open_files_stat), .mode = 0444,
		.handler = open_files_nr_sysctl};
	user_buffer ub;
	ub.map();
	struct file *f = get_empty_filp();
	// On entry this is the room in the buffer. The handler sets it to the bytes written, and the
	// string below is built from that length.
	size_t len = 256;
	loff_t pos = 0;
	ASSERT_EQ(open_files_nr_sysctl(&entry, 0, io_buf::user(ub.room()), &len, &pos), 0);
	char expect[64];
	snprintf(expect, sizeof(expect), "%d\t0\t%d\n", (int)open_files_count, open_files_stat.limit);
	EXPECT_EQ(std::string(ub.room(), len), expect);
	ub.unmap();
	file_put_unopened(f);
}

// An entry of the table the VFS start-up registers under "fs".
struct sysctl_table *fs_entry(const char *name)
{
	// An entry with a null name ends the table.
	for (struct sysctl_table *e = vfs_fs_table; e->name; e++)
		if (!strcmp(e->name, name))
			return e;
	return nullptr;
}

int write_entry(struct sysctl_table *e, const char *text)
{
	user_buffer ub;
	ub.map();
	char *p = ub.put(text);
	size_t len = strlen(text);
	loff_t pos = 0;
	// The handler is called directly with the write flag set, so the mode bits of the entry play
	// no part. The length leaves out the terminating zero.
	int rc = e->handler(e, 1, io_buf::user(p), &len, &pos);
	ub.unmap();
	return rc;
}

TEST_F(OpenFiles, file_max_and_nr_open_are_written_through_sysctl)
{
	struct sysctl_table *max = fs_entry("file-max"), *nr = fs_entry("nr_open"), *cnt = fs_entry("file-nr");
	ASSERT_TRUE(max && nr && cnt);
	EXPECT_EQ(cnt->mode, 0444u);
	EXPECT_EQ(max->mode, 0644u);
	s32 saved_limit = open_files_stat.limit;
	ASSERT_EQ(write_entry(max, "3"), 0);
	EXPECT_EQ(get_max_files(), 3);
	// Restored at once, since a limit of 3 would soon refuse files to the tests that follow.
	open_files_stat.limit = saved_limit;

	int saved_nr_open = nr_open;
	struct nr_case { const char *text; int rc; int value; };
	// Both ends of the accepted range are tried: 32 and 1073741792 are taken, while one below and
	// one above are refused and leave the old value in place.
	for (auto c : {nr_case{"31", -EINVAL, saved_nr_open}, nr_case{"1073741793", -EINVAL, saved_nr_open},
		       nr_case{"32", 0, 32}, nr_case{"1073741792", 0, 1073741792}}) {
		// Each case starts from the saved value, so a refused write can be told from one that
		// stored something.
		nr_open = saved_nr_open;
		EXPECT_EQ(write_entry(nr, c.text), c.rc) << c.text;
		EXPECT_EQ(nr_open, c.value) << c.text;
	}
	nr_open = saved_nr_open;
}

TEST_F(OpenFiles, fget_takes_a_reference_only_on_a_live_installed_file)
{
	struct file *f;
	int fd = open_new(&f);
	EXPECT_EQ(fget(fd), f);
	EXPECT_EQ(atomic_read(&f->f_count), 2);
	fput(f);
	EXPECT_EQ(fget(fd + 1), nullptr) << "empty slot";
	EXPECT_EQ(fget(100000), nullptr) << "beyond the table";
	// The number is taken but its slot stays empty until fd_install(), so a lookup must treat it
	// as not open.
	ASSERT_EQ(alloc_fd(0, 0), fd + 1);
	EXPECT_EQ(fget(fd + 1), nullptr) << "reserved, not installed";

	// A count of zero must not be raised again, because the file is already being torn down.
	atomic_set(&f->f_count, 0); // in its final release
	EXPECT_EQ(fget(fd), nullptr);
	// The file is still installed, so TearDown() needs a proper count to drop.
	atomic_set(&f->f_count, 1);
}

TEST_F(OpenFiles, fget_noref_counts_only_in_a_shared_set)
{
	struct file *f;
	int fd = open_new(&f);
	// Neither 0 nor 1, so the check below shows that the call itself wrote the flag.
	int needs_put = 7;
	EXPECT_EQ(fget_noref(fd, &needs_put), f);
	EXPECT_EQ(needs_put, 0);
	EXPECT_EQ(atomic_read(&f->f_count), 1);
	EXPECT_EQ(fget_noref(fd + 5, &needs_put), nullptr);

	// With a second user, another task could close the file during the caller's work, so the
	// lookup has to take a real reference.
	struct files_struct *other = get_files_struct(task);
	EXPECT_EQ(fget_noref(fd, &needs_put), f);
	EXPECT_EQ(needs_put, 1);
	EXPECT_EQ(atomic_read(&f->f_count), 2);
	fput(f);
	EXPECT_EQ(fget_noref(fd + 5, &needs_put), nullptr);
	// A miss resets the flag left at 1 by the lookup before, so the caller does not put a file it
	// never got.
	EXPECT_EQ(needs_put, 0);
	put_files_struct(other);
}

TEST_F(OpenFiles, the_final_release_leaves_async_lists_before_release_and_drops_the_module)
{
	static char modrec[sizeof(struct module)];
	auto *mod = (struct module *)modrec;
	// The recording table is const, and this test needs an owner in it, so it works on a copy.
	static struct file_operations fops = recording_fops;
	fops.owner = mod;
	// Stands for the module reference an open would hold. The final fput() is expected to drop it,
	// which brings the count to 0.
	ASSERT_TRUE(try_module_get(mod));
	struct file *f = get_empty_filp();
	f->f_op = &fops;
	f->f_flags = O_ASYNC;
	f->private_data = (void *)9;
	s64 before = open_files_count;
	get_file(f);
	fput(f);
	EXPECT_TRUE(file_calls.empty());
	fput(f);
	// Leaving the async list is logged as descriptor -1 with on = 0. No flush appears, because the
	// file was never closed through a descriptor.
	EXPECT_EQ(file_calls, (std::vector<std::string>{"fasync -1 0", "release 9"}));
	EXPECT_EQ(fake_module_refcount(mod), 0);
	EXPECT_EQ(open_files_count, before - 1);
	settle();
	EXPECT_EQ(atomic_read(&cred->usage), 1);
}

TEST_F(OpenFiles, a_file_that_never_opened_calls_no_operation)
{
	struct file *f = new_file();
	// Both O_ASYNC and the recording operations are set, so a fasync or release call would show up
	// in the log.
	f->f_flags = O_ASYNC;
	get_file(f);
	file_put_unopened(f);
	file_put_unopened(f);
	EXPECT_TRUE(file_calls.empty());
}

} // namespace
