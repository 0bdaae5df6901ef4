/* The default first program: mounts /proc and /sys, says which system
 * this is on the console, then runs the interpreter there (again after it
 * exits) and stays, as the first process must. */
#include "rt_sh.h"

#ifndef ORVANE_RELEASE
#error "the build passes the release"
#endif

#define SHELL "/bin/osh"

static int console = 1;

static void mount_one(const char *type, const char *dir)
{
	if (sh_mkdir(dir, 0555) < 0 && errno != EEXIST)
		dprintf(console, "init: mkdir %s: %s\n", dir, sh_strerror(errno));
	else if (sh_mount(type, dir, type, 0, NULL) < 0)
		dprintf(console, "init: mount %s on %s: %s\n", type, dir, sh_strerror(errno));
}

static struct timespec now(void)
{
	struct timespec t = {0, 0};
	sh_clock_gettime(CLOCK_MONOTONIC, &t);
	return t;
}

static int32_t ms_since(struct timespec a)
{
	struct timespec b = now();
	return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

/* Runs the interpreter on the console and waits for it, reaping whatever
 * else ends meanwhile; its wait status, or -1 when it could not start. */
static int run_shell(void)
{
	int pid = fork();
	if (pid < 0) {
		dprintf(console, "init: fork: %s\n", sh_strerror(errno));
		return -1;
	}
	if (pid == 0) {
		/* a session of its own, with the console opened afresh in it */
		setsid();
		int fd = open("/dev/console", O_RDWR, 0);
		if (fd >= 0) {
			for (int i = 0; i < 3; i++)
				if (fd != i)
					sh_dup2(fd, i);
			/* /dev/console never becomes a controlling terminal by
			 * opening it; without one ^C would reach nobody */
			sh_set_ctty(0);
			if (fd > 2)
				close(fd);
		}
		static char *const argv[] = {"osh", NULL};
		static char *const envp[] = {"HOME=/", "TERM=vt100", NULL};
		execve(SHELL, argv, envp);
		dprintf(2, "init: %s: %s\n", SHELL, sh_strerror(errno));
		_exit(127);
	}
	for (;;) {
		int st;
		int w = waitpid(-1, &st, 0);
		if (w == pid)
			return st;
		if (w < 0 && errno != EINTR)
			return -1;
	}
}

int main(void)
{
	static const char line[] = "Orvane " ORVANE_RELEASE "\n";
	int fd = open("/dev/console", O_WRONLY, 0);
	if (fd >= 0)
		console = fd;
	mount_one("proc", "/proc");
	mount_one("sysfs", "/sys");
	write(console, line, sizeof(line) - 1);
	/* An interpreter that ends at once (no input on the console, or no
	 * interpreter) is not started again: that would only spin. */
	for (;;) {
		struct timespec start = now();
		int st = run_shell();
		if (st == -1 || ms_since(start) < 1000) {
			dprintf(console, "init: %s ended at once (status 0x%x); not starting it again\n", SHELL, st);
			break;
		}
	}
	for (;;) {
		int st;
		if (waitpid(-1, &st, 0) < 0) {
			struct timespec t = {3600, 0};
			nanosleep(&t, NULL);
		}
	}
}
