/* The interpreter /bin/osh and the programs of /bin, driven as a person
 * would: command lines go into the interpreter's fd 0 through a pipe, and
 * what it and its programs print comes back on another one. With the
 * argument "segv" or "sigint" this program ends itself by that signal
 * (the interpreter's report of a signal death is checked on it). */
#include "rt_sh.h"

static char out[16384];
static char version[512];
static struct new_utsname uts;

static void msleep_(int ms)
{
	struct timespec t = {0, ms * 1000000};
	nanosleep(&t, NULL);
}

/* Runs osh on the chunks (written one by one, a little apart, then the end
 * of input); its output and standard error in out, its wait status. */
static int run_sh(const char *const *chunks, int *status)
{
	int in[2], res[2];
	out[0] = 0;
	if (pipe(in) < 0 || pipe(res) < 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		sh_dup2(in[0], 0);
		sh_dup2(res[1], 1);
		sh_dup2(res[1], 2);
		for (int i = 0; i < 2; i++) {
			close(in[i]);
			close(res[i]);
		}
		static char *const argv[] = {"osh", NULL};
		static char *const envp[] = {"HOME=/", NULL};
		execve("/bin/osh", argv, envp);
		_exit(99);
	}
	close(in[0]);
	close(res[1]);
	for (int i = 0; chunks[i]; i++) {
		if (i)
			msleep_(30);
		sh_write_all(in[1], chunks[i], strlen(chunks[i]));
	}
	close(in[1]);
	size_t got = 0;
	long n;
	while (got < sizeof(out) - 1 && (n = read(res[0], out + got, sizeof(out) - 1 - got)) > 0)
		got += (size_t)n;
	out[got] = 0;
	close(res[0]);
	*status = -1;
	return pid > 0 && waitpid(pid, status, 0) == pid ? 0 : -1;
}

static const char *find(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return NULL;
}

/* The one output line holding needle, or NULL. */
static const char *line_with(const char *needle, char *line, size_t size)
{
	const char *p = find(out, needle);
	if (!p)
		return NULL;
	const char *b = p, *e = p;
	while (b > out && b[-1] != '\n')
		b--;
	while (*e && *e != '\n')
		e++;
	size_t l = (size_t)(e - b) < size - 1 ? (size_t)(e - b) : size - 1;
	memcpy(line, b, l);
	line[l] = 0;
	return line;
}

#define MAX_WANT 4
struct sh_case {
	const char *name;
	const char *chunks[6];
	const char *want[MAX_WANT]; /* each in the output */
	const char *never;          /* not in the output */
	int status;                 /* exit status at the end of input */
};

static char long_line[1600];
static char cat_want[600];

static const struct sh_case cases[] = {
	{"echo", {"echo hi\n"}, {"osh:/# hi\nosh:/# \n"}, NULL, 0},
	{"blanks_and_quotes",
	 {" \t echo   a\t b  \n", "echo \"x  y\" 'p \"q' z\\\"w a\"\"b '' end # not this\n", "\n\n"},
	 {"# a b\n", "# x  y p \"q z\"w ab  end\n"}, "not this", 0},
	{"cat_version", {"cat /proc/version\n"}, {cat_want}, NULL, 0},
	{"cat_missing_then_file", {"cat /nosuch /proc/version\n"},
	 {"cat: /nosuch: No such file or directory\n", version}, NULL, 1},
	{"cd_and_ls", {"cd /proc\n", "ls\n", "cd\n", "echo back\n"},
	 {"osh:/proc# ", "\nversion\n", "osh:/# back\n"}, NULL, 0},
	{"cd_bad_keeps_dir", {"cd /nosuch\n", "cd /proc/version\n", "echo here\n"},
	 {"osh: cd: /nosuch: No such file or directory\n", "osh: cd: /proc/version: Not a directory\n",
	  "osh:/# here\n"}, NULL, 0},
	{"not_found_goes_on", {"nosuch arg\n", "echo after\n"}, {"osh: nosuch: not found\n", "# after\n"}, NULL, 0},
	{"not_found_status", {"nosuch\n", "exit\n", "echo no\n"}, {"osh: nosuch: not found\n"}, "no\n", 127},
	{"path_not_found", {"/no/such\n"}, {"osh: /no/such: No such file or directory\n"}, NULL, 127},
	{"path_not_runnable", {"/proc/version\n"}, {"osh: /proc/version: Permission denied\n"}, NULL, 126},
	{"signal_death", {"/tests/sh_test segv\n", "echo alive\n"},
	 {"osh: /tests/sh_test: killed by signal 11 (SIGSEGV)\n", "# alive\n"}, NULL, 0},
	{"exit_status", {"exit 3\n", "echo no\n"}, {"osh:/# "}, "no\n", 3},
	{"exit_bad", {"exit 300\n", "exit x y\n", "exit 0x\n", "echo stays\n"},
	 {"osh: exit: 300: not a status from 0 to 255\n", "osh: exit: too many arguments\n",
	  "osh: exit: 0x: not a status", "# stays\n"}, NULL, 0},
	{"split_reads_and_last_line", {"ec", "ho spl", "it\n", "echo last"}, {"# split\n", "# last\n"}, NULL, 0},
	{"line_too_long", {long_line, "echo ok\n"}, {"osh: line too long (at most 1023 bytes)\n", "# ok\n"}, "aaaa", 0},
	{"missing_quote", {"echo \"open\n", "echo 'half\n"}, {"osh: missing closing \"\n", "osh: missing closing '\n"},
	 "open", 1},
	{"ls_forms", {"ls /proc/version\n", "ls /nosuch\n", "ls -l /dev\n", "ls -q\n"},
	 {"# /proc/version\n", "ls: /nosuch: No such file or directory\n", "crw-------   1    0    0      5, 1 console\n",
	  "ls: unknown option -q"}, NULL, 2},
	{"mount_list_and_mount", {"mount\n", "mount proc none /root\n", "mount\n"},
	 {"proc /proc proc ", "none /root proc "}, NULL, 0},
	{"mount_errors", {"mount proc none /nosuch\n", "mount nosuchfs x /root\n", "mount proc\n"},
	 {"mount: none on /nosuch (proc): No such file or directory\n", "mount: x on /root (nosuchfs): No such device\n",
	  "usage: mount"}, NULL, 2},
	{"uname_bad", {"uname -q\n"}, {"uname: unknown option -q"}, NULL, 2},
};

static void run_case(const struct sh_case *c)
{
	int st;
	if (run_sh(c->chunks, &st) < 0) {
		ut_case(c->name, 0, "could not run osh");
		return;
	}
	for (int i = 0; i < MAX_WANT && c->want[i]; i++)
		if (!find(out, c->want[i])) {
			ut_case(c->name, 0, "no \"%s\" in: %s", c->want[i], out);
			return;
		}
	if (c->never && find(out, c->never)) {
		ut_case(c->name, 0, "\"%s\" in: %s", c->never, out);
		return;
	}
	ut_case(c->name, WIFEXITED(st) && WEXITSTATUS(st) == c->status, "status 0x%x, want exit %d; output: %s", st,
		c->status, out);
}

/* uname's fields in their order against the call's answer. */
static void check_uname(void)
{
	const char *const in[] = {"uname\n", "uname -s -r\n", "uname -mn\n", "uname -a\n", NULL};
	int st;
	char want[5][400];
	snprintf(want[0], sizeof(want[0]), "# %s\n", uts.sysname);
	snprintf(want[1], sizeof(want[1]), "# %s %s\n", uts.sysname, uts.release);
	snprintf(want[2], sizeof(want[2]), "# %s %s\n", uts.nodename, uts.machine);
	snprintf(want[3], sizeof(want[3]), "# %s %s %s %s %s\n", uts.sysname, uts.nodename, uts.release, uts.version,
		 uts.machine);
	int ok = run_sh(in, &st) == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	for (int i = 0; ok && i < 4; i++)
		if (!find(out, want[i])) {
			ut_case("uname", 0, "no \"%s\" in: %s", want[i], out);
			return;
		}
	ut_case("uname", ok, "status 0x%x: %s", st, out);
}

/* ps lists this program as process 1, itself as running, and kernel
 * threads by name in brackets. (Process 1's state depends on when ps
 * looks: its pipe wakes it.) */
static void check_ps(void)
{
	const char *const in[] = {"ps\n", NULL};
	int st;
	char l1[200], lps[200], lk[200];
	int ok = run_sh(in, &st) == 0 && find(out, "  PID S COMMAND\n");
	const char *one = ok ? line_with("    1 ", l1, sizeof(l1)) : NULL;
	const char *self = ok ? line_with(" R ps", lps, sizeof(lps)) : NULL;
	const char *kthread = ok ? line_with(" [", lk, sizeof(lk)) : NULL;
	ok = ok && one && one[7] == ' ' && !strcmp(one + 8, "/tests/sh_test") && self && kthread && kthread[strlen(kthread) - 1] == ']';
	ut_case("ps", ok, "output: %s", out);
}

/* The interrupt signal ends the program osh runs, not osh: osh ignores
 * it and gives its programs the default back. */
static void check_sigint(void)
{
	int in[2], res[2];
	if (pipe(in) < 0 || pipe(res) < 0) {
		ut_case("sigint", 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		sh_dup2(in[0], 0);
		sh_dup2(res[1], 1);
		sh_dup2(res[1], 2);
		for (int i = 0; i < 2; i++) {
			close(in[i]);
			close(res[i]);
		}
		static char *const argv[] = {"osh", NULL};
		execve("/bin/osh", argv, environ);
		_exit(99);
	}
	close(in[0]);
	close(res[1]);
	/* once "up" comes back, osh runs and has set its dispositions */
	sh_write_all(in[1], "echo up\n", 8);
	size_t got = 0;
	long n;
	out[0] = 0;
	while (!find(out, "up\n") && got < sizeof(out) - 1 && (n = read(res[0], out + got, sizeof(out) - 1 - got)) > 0) {
		got += (size_t)n;
		out[got] = 0;
	}
	int sent = kill(pid, SIGINT);
	const char rest[] = "/tests/sh_test sigint\necho alive\n";
	sh_write_all(in[1], rest, sizeof(rest) - 1);
	close(in[1]);
	while (got < sizeof(out) - 1 && (n = read(res[0], out + got, sizeof(out) - 1 - got)) > 0)
		got += (size_t)n;
	out[got] = 0;
	close(res[0]);
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("sigint", sent == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 &&
				  find(out, "osh: /tests/sh_test: killed by signal 2 (SIGINT)\n") && find(out, "# alive\n"),
		"kill %d status 0x%x output: %s", sent, st, out);
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "segv")) {
		kill(getpid(), SIGSEGV);
		return 0;
	}
	if (argc > 1 && !strcmp(argv[1], "sigint")) {
		kill(getpid(), SIGINT);
		return 0;
	}
	ut_begin("sh");
	int ok = (sh_mkdir("/proc", 0555) == 0 || errno == EEXIST) && sh_mount("proc", "/proc", "proc", 0, NULL) == 0;
	int fd = open("/proc/version", O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, version, sizeof(version) - 1) : -1;
	if (fd >= 0)
		close(fd);
	ok = ok && n > 0 && uname(&uts) == 0;
	ut_case("setup", ok, "proc mount, /proc/version or uname: errno=%d", errno);
	if (!ok)
		ut_finish();
	version[n] = 0;
	snprintf(cat_want, sizeof(cat_want), "# %s", version);
	memset(long_line, 'a', sizeof(long_line) - 2);
	long_line[sizeof(long_line) - 2] = '\n';
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		run_case(&cases[i]);
	check_uname();
	check_ps();
	check_sigint();
	ut_finish();
}
