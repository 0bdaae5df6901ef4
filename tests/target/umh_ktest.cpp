// User-mode helpers: a program that is not there fails as its exec would,
// without a thread being started for it; one that is there still starts.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/kmod.h>
#include <orvane/fork.h>
#include <orvane/errno.h>
#include <orvane/printk.h>

extern "C" int umh_missing(void)
{
	static char missing[] = "/tests/no-such-helper";
	static char dangling[] = "/no-such-dir/helper";
	static char present[] = "/tests/echo_args";
	static const struct {
		char *path;
		int wait;
		int want;
		bool forks;
	} cases[] = {
		{missing, UMH_WAIT_EXEC, -ENOENT, false},
		{missing, UMH_WAIT_PROC, -ENOENT, false},
		{dangling, UMH_WAIT_PROC | UMH_KILLABLE, -ENOENT, false},
		{missing, UMH_NO_WAIT, 0, false},
		{present, UMH_WAIT_EXEC, 0, true},
		// Run to its end: the answer is its status word (exit 9).
		{present, UMH_WAIT_PROC, 9 << 8, true},
	};
	for (const auto &c : cases) {
		char *argv[] = {c.path, nullptr};
		char *envp[] = {nullptr};
		unsigned long before = fork_count;
		int got = call_usermodehelper(c.path, argv, envp, c.wait);
		bool forked = fork_count != before;
		if (got != c.want || forked != c.forks) {
			printk("umh_missing: %s (wait %d) answered %d, %s\n", c.path, c.wait, got,
			       forked ? "forked" : "no fork");
			return -EINVAL;
		}
	}
	return 0;
}
KTEST_LATE(umh_missing);
