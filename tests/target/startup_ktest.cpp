// The start-up passes on the board: what the command line left for the
// first program, and the start-up call runner's reports.
#include <orvane/startup.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>

static bool listed(const char *const *list, const char *word)
{
	for (; *list; list++)
		if (strcmp(*list, word) == 0)
			return true;
	return false;
}

// Boot words: "single FOO=bar mod.opt=1 quiet-not-an-option".
static int startup_words(void)
{
	for (int i = 1; init_argv[i]; i++)
		printk(KERN_INFO "init_argv[%d]: %s\n", i, init_argv[i]);
	for (int i = 0; init_envp[i]; i++)
		printk(KERN_INFO "init_envp[%d]: %s\n", i, init_envp[i]);
	if (!listed(init_argv, "single") || !listed(init_envp, "FOO=bar") || !listed(init_envp, "HOME=/"))
		return -ENOENT;
	if (listed(init_envp, "mod.opt=1") || listed(init_envp, "console=ttyS0,115200"))
		return -EINVAL;
	return 0;
}
KTEST(startup_words);

static int first_call(void) { return 0; }
static int second_call(void) { return -EINVAL; }

// Run with "initcall_debug" on the command line.
static int initcall_reports(void)
{
	if (!initcall_debug)
		return -EINVAL;
	initcall_t table[] = {first_call, second_call};
	initcall_run_range(table, table + 2);
	return 0;
}
KTEST(initcall_reports);
