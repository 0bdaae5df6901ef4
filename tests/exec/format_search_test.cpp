// The format search: formats in list order, the nesting limit, the module
// request for an unknown binary (none for text), and what ends the search.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/binfmts.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/sysctl.h>
#include "../../fs/vfs_boot.h"
#include "fake_module.h"
#include "../sysctl/user_buffer.h"

namespace {

// What the loaders saw, one "name:depth" entry per call in call order, so a comparison checks both
// who was asked and when.
std::vector<std::string> calls;

struct fake_format {
	struct binfmt fmt;
	const char *name;
	int result;
	bool consume_file;
};

// Global because a loader is a plain function pointer with no argument to say which format it
// belongs to; the template index of load picks the entry instead.
fake_format fakes[3];

template <int I> int load(struct binprm *bprm, struct trap_frame *)
{
	// The depth is read inside the loader, where the search has already raised it: 1 for a search
	// started at 0.
	calls.push_back(fakes[I].name + std::string(":") + std::to_string(bprm->recursion_depth));
	if (fakes[I].consume_file)
		bprm->file = nullptr;
	return fakes[I].result;
}

struct format_search : ::testing::Test {
	struct binprm bprm {};
	struct mm_struct mm_placeholder {};
	void SetUp() override
	{
		calls.clear();
		fake_module_reset();
		int (*loads[3])(struct binprm *, struct trap_frame *) = {load<0>, load<1>, load<2>};
		const char *names[3] = {"first", "second", "third"};
		for (int i = 0; i < 3; i++) {
			// Wipes the settings and list links left by the previous test before the format is
			// registered again.
			fakes[i] = {};
			fakes[i].fmt.load_binary = loads[i];
			fakes[i].name = names[i];
			fakes[i].result = -ENOEXEC;
			register_binfmt(&fakes[i].fmt);
		}
		bprm.mm = &mm_placeholder;
		// Never opened: the search only tests it for null, and the loaders
		// that succeed here consume it first.
		bprm.file = (struct file *)&mm_placeholder;
		std::memcpy(bprm.buf, "\x7f" "ELF", 4);
		// Bytes 2 and 3 become the 1234 of the requested module name. 0x7f and 0x12 are
		// unprintable, so the header does not pass as text.
		bprm.buf[2] = 0x12;
		bprm.buf[3] = 0x34;
		// The task outlives a single test, so the flag is cleared here for the check that a
		// successful search sets it.
		current->bit_flags &= ~TBIT_DID_EXEC;
	}
	void TearDown() override
	{
		for (auto &f : fakes)
			unregister_binfmt(&f.fmt);
	}
};

} // namespace

TEST_F(format_search, formats_in_order_then_a_module_request_per_pass)
{
	// Each pass asks all three formats and then requests a module. Still refused after the second
	// pass, the search gives up with 6 calls and 2 requests.
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	std::vector<std::string> want = {"first:1", "second:1", "third:1", "first:1", "second:1", "third:1"};
	EXPECT_EQ(calls, want);
	ASSERT_EQ(fake_module_request_count, 2);
	EXPECT_STREQ(fake_module_requests[0], "binfmt-1234");
	EXPECT_STREQ(fake_module_requests[1], "binfmt-1234");
	EXPECT_EQ(bprm.recursion_depth, 0u);
}

TEST_F(format_search, text_is_not_worth_a_module_request)
{
	std::memcpy(bprm.buf, "ab\tc", 4);
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	EXPECT_EQ(calls.size(), 3u);
	EXPECT_EQ(fake_module_request_count, 0);
}

TEST_F(format_search, the_first_taker_or_a_real_error_ends_the_search)
{
	fakes[1].result = 0;
	fakes[1].consume_file = true;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "second:1"}));
	EXPECT_TRUE(current->bit_flags & TBIT_DID_EXEC);

	calls.clear();
	bprm.file = (struct file *)&mm_placeholder;
	fakes[1].consume_file = false;
	// -ENOEXEC lets the search go on to the next format; -EIO ends it before the third is asked.
	fakes[1].result = -EIO;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -EIO);
	EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "second:1"}));
	EXPECT_EQ(fake_module_request_count, 0);
}

TEST_F(format_search, a_loader_that_used_up_the_file_ends_it)
{
	// The loader still answers -ENOEXEC, but with the file gone there is nothing to show the next
	// format.
	fakes[0].consume_file = true;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	EXPECT_EQ(calls, (std::vector<std::string>{"first:1"}));

	// Without a new address space left, the pass ends with no request.
	calls.clear();
	fakes[0].consume_file = false;
	bprm.file = (struct file *)&mm_placeholder;
	bprm.mm = nullptr;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	EXPECT_EQ(calls, (std::vector<std::string>{"first:1"}));
	EXPECT_EQ(fake_module_request_count, 0);
}

TEST_F(format_search, nesting_deeper_than_five_is_a_loop)
{
	bprm.recursion_depth = 5;
	fakes[0].result = 0;
	fakes[0].consume_file = true;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"first:6"}));
	// The first loader would return 0 if asked, so -ELOOP shows that the limit is tested before a
	// loader runs.
	bprm.recursion_depth = 6;
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ELOOP);
}

TEST_F(format_search, no_format_with_a_loader)
{
	for (auto &f : fakes)
		f.fmt.load_binary = nullptr;
	// No loader is asked, so the answer is -ENOENT and not the -ENOEXEC of formats that refused.
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOENT);
	EXPECT_EQ(__register_binfmt(nullptr, 0), -EINVAL);
}

TEST(exec_identity, dump_modes_and_command_names)
{
	struct mm_struct mm {};
	// Goes up and back down, so that a bit left over from the earlier mode would show.
	for (int mode : {0, 1, 2, 1, 0}) {
		mm_dumpable_set(&mm, mode);
		EXPECT_EQ(mm_dumpable_get(&mm), mode);
	}
	mm_dumpable_set(&mm, 2);
	// 3 is out of range and must leave the mode set just before.
	mm_dumpable_set(&mm, 3);
	EXPECT_EQ(mm_dumpable_get(&mm), 2);
	// Mode 2 is read back whatever bit 0 says.
	mm.dump_flags = 2;
	EXPECT_EQ(mm_dumpable_get(&mm), 2);

	char comm[16];
	task_comm_set(current, "a_name_of_21_chars_x");
	task_comm_copy(comm, current);
	// 16 bytes hold 15 characters and the NUL.
	EXPECT_STREQ(comm, "a_name_of_21_ch");
	task_comm_set(current, "sh");
	task_comm_copy(comm, current);
	EXPECT_STREQ(comm, "sh");
	EXPECT_EQ(comm[15], 0);
}

TEST(exec_identity, suid_dumpable_takes_0_to_2)
{
	struct sysctl_table *e = nullptr;
	for (struct sysctl_table *c = vfs_fs_table; c->name; c++)
		if (!strcmp(c->name, "suid_dumpable"))
			e = c;
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->mode, 0644u);
	EXPECT_EQ(suid_dumpable, 0);
	// Order matters: a refused write must leave the value of the case before it, so "3" and "-1"
	// still read 2, and the last case puts back the initial 0.
	struct {
		const char *text;
		int rc, value;
	} cases[] = {{"2", 0, 2}, {"3", -EINVAL, 2}, {"-1", -EINVAL, 2}, {"1", 0, 1}, {"0", 0, 0}};
	for (const auto &c : cases) {
		user_buffer ub;
		ub.map();
		char *p = ub.put(c.text);
		size_t len = strlen(c.text);
		loff_t pos = 0;
		EXPECT_EQ(e->handler(e, 1, io_buf::user(p), &len, &pos), c.rc) << c.text;
		ub.unmap();
		EXPECT_EQ(suid_dumpable, c.value) << c.text;
	}
}
