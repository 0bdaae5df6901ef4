/* The parent's memory and the files it writes stay intact while its
 * children come and go: rounds of fork, child exit and a 400 KB write to
 * a tmpfs file, with children that exit at once, talk over a pipe, exec
 * a program or come several at a time. Every byte of the array and of the
 * file is checked after each round. */
#include "rt_sig.h"
#include "rt_tmpfs.h"

#define WORDS (100 * 1024)
#define FILE_PATH "/ctxmem/big"

static uint32_t big[WORDS];
static uint32_t back[WORDS];

static uint32_t word_at(uint32_t i, uint32_t seed) { return (i * 2654435761u) ^ (seed * 0x9e3779b9u) ^ 0x5a5a0000u; }

static void fill(uint32_t seed)
{
	for (uint32_t i = 0; i < WORDS; i++)
		big[i] = word_at(i, seed);
}

/* The first word that differs from the formula, or -1. */
static long first_bad(const uint32_t *a, uint32_t seed)
{
	for (uint32_t i = 0; i < WORDS; i++)
		if (a[i] != word_at(i, seed))
			return i;
	return -1;
}

/* Writes the array to the file and reads it back into back[]. */
static int write_and_read(void)
{
	int fd = open(FILE_PATH, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return -1;
	long n = write(fd, big, sizeof(big));
	long got = 0, k;
	if (n == (long)sizeof(big) && lseek(fd, 0, 0) == 0)
		while (got < (long)sizeof(back) && (k = read(fd, (char *)back + got, sizeof(back) - got)) > 0)
			got += k;
	close(fd);
	return n == (long)sizeof(big) && got == (long)sizeof(back) ? 0 : -1;
}

enum kind { PLAIN, PIPE, EXEC, SEVERAL };

/* What the child of one round does; each returns the child's pid. */
static int start_child(enum kind k, int round, int *pipe_rd)
{
	int fds[2] = {-1, -1};
	if (k == PIPE && pipe_(fds) < 0)
		return -1;
	int pid = fork();
	if (pid != 0) {
		if (k == PIPE) {
			close(fds[1]);
			*pipe_rd = fds[0];
		}
		return pid;
	}
	if (k == PIPE) {
		/* The child's own copy of the array changes; the parent's must not. */
		close(fds[0]);
		for (uint32_t i = 0; i < WORDS; i += 1024)
			big[i] = ~big[i];
		write(fds[1], &round, sizeof(round));
		_exit(0);
	}
	if (k == EXEC) {
		char *argv[] = {"/tests/ctxmem_test", "touch", NULL};
		char *envp[] = {NULL};
		execve(argv[0], argv, envp);
		_exit(99);
	}
	_exit(0);
}

struct variant {
	const char *name;
	enum kind kind;
	int rounds;
	int children;
};

static void run(const struct variant *v)
{
	int bad_rounds = 0, first_round = -1, bad_status = 0;
	long where = -1;
	const char *what = "";
	for (int r = 0; r < v->rounds; r++) {
		uint32_t seed = (uint32_t)r * 7 + (uint32_t)v->kind;
		fill(seed);
		int pids[8], rd[8];
		for (int c = 0; c < v->children; c++) {
			rd[c] = -1;
			pids[c] = start_child(v->kind, r, &rd[c]);
		}
		int io = write_and_read();
		for (int c = 0; c < v->children; c++) {
			if (rd[c] >= 0) {
				int got = -1;
				if (read(rd[c], &got, sizeof(got)) != sizeof(got) || got != r)
					bad_status++;
				close(rd[c]);
			}
			int st = -1;
			if (pids[c] < 0 || waitpid(pids[c], &st, 0) != pids[c] || st != 0)
				bad_status++;
		}
		long in_mem = first_bad(big, seed);
		long in_file = io ? 0 : first_bad(back, seed);
		if (in_mem >= 0 || in_file >= 0 || io) {
			if (first_round < 0) {
				first_round = r;
				where = in_mem >= 0 ? in_mem : in_file;
				what = in_mem >= 0 ? "memory" : io ? "file i/o" : "file";
			}
			bad_rounds++;
		}
	}
	ut_case(v->name, bad_rounds == 0 && bad_status == 0,
		"%d of %d rounds damaged (first round %d, %s word %ld at %p), %d bad children", bad_rounds, v->rounds,
		first_round, what, where, where >= 0 ? (void *)&big[where] : NULL, bad_status);
}

int main(int argc, char **argv)
{
	if (argc >= 2 && !strcmp(argv[1], "touch")) {
		/* The exec'd child: a fresh space that writes its own memory. */
		for (uint32_t i = 0; i < WORDS; i += 1024)
			big[i] = i;
		return 0;
	}
	ut_begin("ctxmem_test");
	int ok = rt_mkdir("/ctxmem", 0755) == 0 && rt_mount("tmpfs", "/ctxmem", "tmpfs", 0, 0) == 0;
	ut_case("mount", ok, "errno=%d", errno);
	static const struct variant variants[] = {
		{"fork-exit-write", PLAIN, 200, 1},
		{"fork-pipe-write", PIPE, 60, 1},
		{"fork-exec-write", EXEC, 40, 1},
		{"several-children-write", SEVERAL, 40, 8},
	};
	for (unsigned i = 0; ok && i < sizeof(variants) / sizeof(variants[0]); i++)
		run(&variants[i]);
	ut_finish();
}
