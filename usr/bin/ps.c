/* ps: every process of /proc with its id, state and command line (the
 * name in brackets for a kernel thread, which has none). */
#include "rt_sh.h"

static long read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	size_t got = 0;
	long n;
	while (got < size - 1 && (n = read(fd, buf + got, size - 1 - got)) > 0)
		got += (size_t)n;
	close(fd);
	buf[got] = 0;
	return (long)got;
}

static int is_number(const char *s)
{
	if (!*s)
		return 0;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return 0;
	return 1;
}

static int to_int(const char *s)
{
	int v = 0;
	for (; *s; s++)
		v = v * 10 + (*s - '0');
	return v;
}

/* One line; 0 when the process went away meanwhile. */
static int show(const char *pid)
{
	char path[64], stat[512], cmd[256];
	snprintf(path, sizeof(path), "/proc/%s/stat", pid);
	if (read_file(path, stat, sizeof(stat)) <= 0)
		return 0;
	/* "pid (name) S ...": the name may hold ')' itself, so the last one
	 * ends it */
	char *open_p = strchr(stat, '(');
	char *close_p = NULL;
	for (char *p = stat; *p; p++)
		if (*p == ')')
			close_p = p;
	if (!open_p || !close_p || close_p < open_p || close_p[1] != ' ' || !close_p[2])
		return 0;
	char state = close_p[2];
	*close_p = 0;
	const char *name = open_p + 1;
	snprintf(path, sizeof(path), "/proc/%s/cmdline", pid);
	long n = read_file(path, cmd, sizeof(cmd));
	while (n > 0 && cmd[n - 1] == 0)
		n--;
	if (n > 0) {
		for (long i = 0; i < n; i++)
			if (cmd[i] == 0)
				cmd[i] = ' ';
		cmd[n] = 0;
		printf("%5s %c %s\n", pid, state, cmd);
	} else {
		printf("%5s %c [%s]\n", pid, state, name);
	}
	return 1;
}

int main(void)
{
	int fd = open("/proc", O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		dprintf(2, "ps: /proc: %s (is /proc mounted?)\n", sh_strerror(errno));
		return 1;
	}
	int *pids = NULL, count = 0, cap = 0;
	static char buf[2048];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!is_number(d->d_name))
				continue;
			if (count == cap) {
				cap = cap ? cap * 2 : 64;
				int *bigger = realloc(pids, (size_t)cap * sizeof(*pids));
				if (!bigger) {
					dprintf(2, "ps: out of memory\n");
					return 1;
				}
				pids = bigger;
			}
			pids[count++] = to_int(d->d_name);
		}
	}
	close(fd);
	/* in order of id, whatever order the directory gives */
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && pids[j - 1] > pids[j]; j--) {
			int t = pids[j];
			pids[j] = pids[j - 1];
			pids[j - 1] = t;
		}
	printf("  PID S COMMAND\n");
	for (int i = 0; i < count; i++) {
		char s[16];
		snprintf(s, sizeof(s), "%d", pids[i]);
		show(s);
	}
	return 0;
}
