// The argument area: 32 pages always fit, more only up to a quarter of the
// stack's soft limit.
#include <gtest/gtest.h>
#include <orvane/binfmts.h>

TEST(exec_args, area_limit_follows_the_stack_limit)
{
	const unsigned long mb = 1024 * 1024, page = 4096;
	struct {
		unsigned long size, stack_limit;
		bool allowed;
	} cases[] = {
		{2 * mb, 8 * mb, true},
		{2 * mb + page, 8 * mb, false},
		{128 * 1024, 64 * 1024, true},
		{128 * 1024 + page, 64 * 1024, false},
		{128 * 1024, 0, true},
		{512 * mb, ~0ul, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(exec_arg_size_allowed(c.size, c.stack_limit), c.allowed) << c.size << " " << c.stack_limit;
}
