/* Costs of basic operations in guest instructions, run as /init of the
 * benchmark archive by scripts/bench.py. Under QEMU's -icount shift=0 the
 * time base advances 0.4 ticks per executed instruction and starts at zero
 * at reset, so ticks * 2.5 counts instructions. Each figure has the cost of
 * an empty loop of the same length taken off. */
#include "rt.h"
#include "rt_proc.h"
#include "rt_inet.h"
#include "vol.h"
#include "rt_usbfs.h"
#include "rt_perf.h"
#include <orvane/abi/mtd.h>

static inline uint32_t tb(void)
{
	uint32_t t;
	__asm__ __volatile__("mftb %0" : "=r"(t));
	return t;
}

/* The system call alone: sc with its number and one argument, no wrapper
 * around it. The kernel may change the volatile registers. */
static inline long raw_sc1(long nr, long a)
{
	register long r0 __asm__("r0") = nr;
	register long r3 __asm__("r3") = a;
	__asm__ __volatile__("sc"
			     : "+r"(r0), "+r"(r3)
			     :
			     : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "memory");
	return r3;
}

/* Ticks of a loop of n turns that does nothing: what each measured loop
 * costs apart from its body. */
static uint32_t loop_ticks(int n)
{
	uint32_t t0 = tb();
	for (int i = 0; i < n; i++)
		__asm__ __volatile__("" ::: "memory");
	return tb() - t0;
}

/* Instructions per turn; 32 bits hold runs of up to 2^32 / 5 ticks. */
static uint32_t per_turn(uint32_t ticks, uint32_t n) { return (ticks * 5 / 2 + n / 2) / n; }

static void report(const char *name, uint32_t ticks, uint32_t n)
{
	printf("BENCH %s: %u instructions\n", name, per_turn(ticks, n));
}

static void report_loop(const char *name, uint32_t ticks, int n)
{
	uint32_t base = loop_ticks(n);
	report(name, ticks > base ? ticks - base : 0, (uint32_t)n);
}

/* A system call's own cost: the cheapest of BATCHES batches, each far
 * shorter than a tick, so one that a tick or a kernel thread's work fell
 * into does not count. */
enum { BATCHES = 10, BATCH = 1000 };

static void report_syscall(const char *name, long nr)
{
	uint32_t best = ~0u;
	for (int b = 0; b < BATCHES; b++) {
		uint32_t t0 = tb();
		for (int i = 0; i < BATCH; i++)
			(void)raw_sc1(nr, 0);
		uint32_t t = tb() - t0;
		if (t < best)
			best = t;
	}
	report_loop(name, best, BATCH);
}

static void fail(const char *what)
{
	printf("BENCH failed: %s (errno %d)\n", what, errno);
}

static void fork_wait(int n, int do_exec)
{
	char *argv[] = {"/tests/echo_args", NULL};
	char *envp[] = {NULL};
	for (int i = 0; i < n; i++) {
		int pid = fork();
		if (pid == 0) {
			if (do_exec)
				execve(argv[0], argv, envp);
			_exit(0);
		}
		int st;
		waitpid(pid, &st, 0);
	}
}

/* The cheapest of BATCHES runs of n turns of fork_wait. */
static __attribute__((noinline)) uint32_t fork_cheapest(int n, int do_exec);

/* The same with the stack pointer in the middle of its page. The frames
 * both sides write between fork and the child's exit lie just below it,
 * and where the stack pointer falls in its page is drawn at random at
 * exec: a draw that put those frames across a page edge made both sides
 * write both pages (two faults and a second page copy, about 5,000 more),
 * so the figure measured the draw as much as fork. */
static uint32_t fork_cheapest_mid_page(int n, int do_exec)
{
	uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
	volatile char *pad = __builtin_alloca(((sp - 2048) & 4095) + 1);
	pad[0] = 0;
	return fork_cheapest(n, do_exec);
}

/* One byte there and back between this process and a child, n times,
 * over descriptors out/in here and cin/cout in the child (the child
 * closes the list close_child first, ending with -1): the ticks, or 0
 * when the child could not be made. The parent closing out ends the loop. */
static uint32_t round_trip_ticks(int n, int out, int in, int cin, int cout, const int *close_child)
{
	int pid = fork();
	if (pid < 0)
		return 0;
	if (pid == 0) {
		char c;
		/* Only this side's ends: the parent closing its end ends the loop. */
		for (; *close_child >= 0; close_child++)
			close(*close_child);
		while (read(cin, &c, 1) == 1 && write(cout, &c, 1) == 1)
			;
		_exit(0);
	}
	char c = 'x';
	/* The first turn wakes the child for the first time: not counted. */
	write(out, &c, 1);
	read(in, &c, 1);
	uint32_t t0 = tb();
	for (int i = 0; i < n; i++) {
		write(out, &c, 1);
		read(in, &c, 1);
	}
	uint32_t t = tb() - t0;
	/* An empty write: nothing on a stream, the end for a datagram child
	 * (whose read answers 0), as closing a socket tells its peer nothing. */
	write(out, &c, 0);
	close(out);
	int st;
	waitpid(pid, &st, 0);
	return t;
}

/* The round trip over two pipes. */
static uint32_t ping_pong_ticks(int n)
{
	int there[2], back[2];
	if (SC1(SYS_pipe, there) < 0 || SC1(SYS_pipe, back) < 0) {
		fail("pipe");
		return 0;
	}
	int child_closes[] = {there[1], back[0], -1};
	uint32_t t = round_trip_ticks(n, there[1], back[0], there[0], back[1], child_closes);
	close(there[0]);
	close(back[0]);
	close(back[1]);
	return t;
}

/* The round trip over a connected pair of Unix stream sockets: each end
 * both ways. */
static uint32_t unix_round_trip_ticks(int n)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) {
		fail("socketpair");
		return 0;
	}
	int child_closes[] = {sv[0], -1};
	/* Closing the parent's end is the child's end of input. */
	uint32_t t = round_trip_ticks(n, sv[0], sv[0], sv[1], sv[1], child_closes);
	close(sv[1]);
	return t;
}

/* The round trip over two UDP sockets on the loopback device, bound to
 * 127.0.0.1 and connected to each other. */
static uint32_t udp_round_trip_ticks(int n)
{
	enum { PORT = 7000 };
	int fd[2] = {-1, -1};
	for (int i = 0; i < 2; i++) {
		struct sockaddr_in self, peer;
		rt_inet_sockaddr(&self, INADDR_LOOPBACK, (uint16_t)(PORT + i));
		rt_inet_sockaddr(&peer, INADDR_LOOPBACK, (uint16_t)(PORT + 1 - i));
		fd[i] = socket(AF_INET, SOCK_DGRAM, 0);
		if (fd[i] < 0 || (i == 0 && rt_if_up(fd[0], "lo") < 0) || bind(fd[i], &self, sizeof(self)) < 0 ||
		    connect(fd[i], &peer, sizeof(peer)) < 0) {
			fail("udp socket");
			close(fd[0]);
			close(fd[1]);
			return 0;
		}
	}
	int child_closes[] = {fd[0], -1};
	uint32_t t = round_trip_ticks(n, fd[0], fd[0], fd[1], fd[1], child_closes);
	close(fd[1]);
	return t;
}

/* A TCP listener on the loopback device (port 7100), non-blocking, or -1;
 * brings the device up first. */
static int tcp_listener(void)
{
	struct sockaddr_in self;
	rt_inet_sockaddr(&self, INADDR_LOOPBACK, 7100);
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	int on = 1;
	if (fd < 0 || rt_if_up(fd, "lo") < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
	    bind(fd, &self, sizeof(self)) < 0 || listen(fd, 16) < 0) {
		fail("tcp listener");
		close(fd);
		return -1;
	}
	return fd;
}

/* Ticks of n connections made, accepted and closed over the loopback
 * device, both ends in this process: connect (the handshake runs inside
 * it), accept, the client's close and then the server's. */
static uint32_t tcp_cycle_ticks(int n)
{
	int l = tcp_listener();
	if (l < 0)
		return 0;
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, INADDR_LOOPBACK, 7100);
	uint32_t t0 = tb();
	for (int i = 0; i < n; i++) {
		int c = socket(AF_INET, SOCK_STREAM, 0);
		if (c < 0 || connect(c, &to, sizeof(to)) < 0) {
			fail("tcp connect");
			close(c);
			close(l);
			return 0;
		}
		int a = accept(l, NULL, NULL);
		if (a < 0) {
			fail("tcp accept");
			close(c);
			close(l);
			return 0;
		}
		close(c);
		close(a);
	}
	uint32_t t = tb() - t0;
	close(l);
	return t;
}

/* Ticks of sending kb kilobytes over one loopback connection to a child
 * that reads them, until the child has read everything. */
static uint32_t tcp_bulk_ticks(int kb)
{
	static char chunk[16384];
	int l = tcp_listener();
	if (l < 0)
		return 0;
	int pid = fork();
	if (pid == 0) {
		int a = accept(l, NULL, NULL);
		long total = 0, r;
		while (a >= 0 && (r = read(a, chunk, sizeof(chunk))) > 0)
			total += r;
		_exit(total == (long)kb * 1024 ? 0 : 1);
	}
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, INADDR_LOOPBACK, 7100);
	int c = socket(AF_INET, SOCK_STREAM, 0);
	if (pid < 0 || c < 0 || connect(c, &to, sizeof(to)) < 0) {
		fail("tcp bulk connect");
		close(c);
		close(l);
		return 0;
	}
	uint32_t t0 = tb();
	for (long left = (long)kb * 1024; left > 0;) {
		long w = write(c, chunk, left < (long)sizeof(chunk) ? (size_t)left : sizeof(chunk));
		if (w <= 0) {
			fail("tcp bulk write");
			break;
		}
		left -= w;
	}
	close(c);
	int st = 0;
	waitpid(pid, &st, 0);
	uint32_t t = tb() - t0;
	close(l);
	if (st) {
		printf("BENCH tcp bulk: the reader did not get everything\n");
		return 0;
	}
	return t;
}

/* A ring of n processes passing one byte on: this process writes into
 * the first pipe and reads from the last. Every hop is a switch to
 * another address space; with more spaces than the MMU's context numbers
 * each one has lost its number since it last ran. The ring's pids go to
 * pids[]; its write end (closing it ends the ring) is the result, or -1. */
static int ring_start(int n, int *pids, int *last_rd)
{
	int first[2];
	if (SC1(SYS_pipe, first) < 0)
		return -1;
	int rd = first[0];
	for (int i = 0; i < n; i++) {
		int next[2];
		if (SC1(SYS_pipe, next) < 0)
			return -1;
		int pid = fork();
		if (pid == 0) {
			char c;
			close(first[1]);
			close(next[0]);
			while (read(rd, &c, 1) == 1 && write(next[1], &c, 1) == 1)
				;
			_exit(0);
		}
		if (pid < 0)
			return -1;
		pids[i] = pid;
		close(rd);
		close(next[1]);
		rd = next[0];
	}
	*last_rd = rd;
	return first[1];
}

static uint32_t ring_laps_ticks(int wr, int rd, int laps)
{
	char c = 'r';
	/* The first lap gives every member its first run: not counted. */
	write(wr, &c, 1);
	read(rd, &c, 1);
	uint32_t t0 = tb();
	for (int i = 0; i < laps; i++) {
		write(wr, &c, 1);
		read(rd, &c, 1);
	}
	return tb() - t0;
}

/* Switches while SPACES address spaces are live: between two processes
 * (the pipe round trip's two halves) beside the ring's 300 members, and
 * around the ring itself. */
static void switches_with_many_spaces(int trips, int laps)
{
	enum { SPACES = 300 };
	static int pids[SPACES];
	int rd = -1;
	int wr = ring_start(SPACES, pids, &rd);
	if (wr < 0) {
		fail("ring");
		return;
	}
	uint32_t t = ping_pong_ticks(trips);
	if (t)
		report_loop("switch-2-of-300-spaces", t, 2 * trips);
	report_loop("switch-ring-300-spaces", ring_laps_ticks(wr, rd, laps), laps * (SPACES + 1));
	close(wr);
	close(rd);
	for (int i = 0; i < SPACES; i++) {
		int st;
		waitpid(pids[i], &st, 0);
	}
}

static void file_reads(int n)
{
	static char buf[4096];
	int fd = open("/bench-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0 || write(fd, buf, sizeof(buf)) != (long)sizeof(buf)) {
		fail("file");
		return;
	}
	(void)__rt_syscall(SYS_pread64, fd, (long)buf, sizeof(buf), 0, 0, 0);
	uint32_t t0 = tb();
	for (int i = 0; i < n; i++)
		(void)__rt_syscall(SYS_pread64, fd, (long)buf, sizeof(buf), 0, 0, 0);
	report_loop("file-read-4k-cached", tb() - t0, n);
	close(fd);
	unlink("/bench-file");
}

/* The ticks of the cheapest of BATCHES runs of a loop of n turns of
 * body, with setup before each run outside the time: as with the system
 * calls, each run is far shorter than a tick (1,000,000 instructions), so
 * one that a tick or a kernel thread's work fell into does not count. */
#define CHEAPEST(best, n, setup, body)                                 \
	do {                                                           \
		(best) = ~0u;                                          \
		for (int b_ = 0; b_ < BATCHES; b_++) {                 \
			setup;                                         \
			uint32_t t0_ = tb();                           \
			for (int i_ = 0; i_ < (n); i_++)               \
				body;                                  \
			uint32_t t_ = tb() - t0_;                      \
			if (t_ < (best))                               \
				(best) = t_;                           \
		}                                                      \
	} while (0)

static __attribute__((noinline)) uint32_t fork_cheapest(int n, int do_exec)
{
	uint32_t best;
	CHEAPEST(best, n, (void)0, fork_wait(1, do_exec));
	return best;
}

/* This process and a child yielding to each other: per yield, the
 * cheapest of BATCHES runs of n yields here (and the child's n between
 * them). A yield switches only when the other has run less, so the child
 * counts its turns in a shared page and this side notes a yield after
 * which the child had not run: only a run in which every yield of both
 * switched counts. The count and the check are a few instructions a turn
 * that the empty loop does not take off. With counted, the child opens a
 * task-clock event of its own as the caller has: each side then pays the
 * same at its switches. */
static void yield_switches(int n, const char *name, int counted)
{
	volatile uint32_t *sh = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED) {
		fail("shared mmap");
		return;
	}
	sh[0] = sh[1] = 0;
	int pid = fork();
	if (pid == 0) {
		if (counted) {
			struct perf_event_attr a;
			perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
			if (perf_event_open(&a, 0, -1, -1, 0) < 0)
				_exit(1);
		}
		while (!sh[0]) {
			sched_yield();
			sh[1]++;
		}
		_exit(0);
	}
	if (pid < 0) {
		fail("fork");
		munmap((void *)sh, 4096);
		return;
	}
	/* Until the child has run once. */
	while (!sh[1])
		sched_yield();
	uint32_t best = ~0u;
	for (int b = 0; b < BATCHES; b++) {
		uint32_t c0 = sh[1], stayed = 0;
		uint32_t t0 = tb();
		for (int i = 0; i < n; i++) {
			uint32_t c = sh[1];
			sched_yield();
			stayed += sh[1] == c;
		}
		uint32_t t = tb() - t0;
		if (!stayed && sh[1] - c0 == (uint32_t)n && t < best)
			best = t;
	}
	sh[0] = 1;
	int st;
	waitpid(pid, &st, 0);
	munmap((void *)sh, 4096);
	if (best == ~0u) {
		printf("BENCH failed: sched_yield: no run of %d yields switched every time\n", n);
		return;
	}
	report_loop(name, best, 2 * n);
}

/* 4 KB reads from /dev/zero and writes to /dev/null. */
static void dev_copies(int reads, int writes)
{
	/* vol_buf here and for the 64 KB file: buffers of their own (68 KB
	 * more .bss) moved the fork and exec figures by about 400. */
	unsigned char *buf = vol_buf;
	rt_mkdir("/dev", 0755);
	unlink("/dev/zero");
	unlink("/dev/null");
	if (rt_mknod("/dev/zero", S_IFCHR | 0666, USER_MKDEV(1, 5)) ||
	    rt_mknod("/dev/null", S_IFCHR | 0666, USER_MKDEV(1, 3))) {
		fail("mknod");
		return;
	}
	int z = open("/dev/zero", O_RDONLY, 0), nul = open("/dev/null", O_WRONLY, 0);
	if (z < 0 || nul < 0 || read(z, buf, 4096) != 4096 || write(nul, buf, 4096) != 4096) {
		fail("/dev/zero or /dev/null");
		close(z);
		close(nul);
		return;
	}
	uint32_t best;
	CHEAPEST(best, reads, (void)0, (void)read(z, buf, 4096));
	report_loop("read-4k-dev-zero", best, reads);
	CHEAPEST(best, writes, (void)0, (void)write(nul, buf, 4096));
	report_loop("write-4k-dev-null", best, writes);
	close(z);
	close(nul);
}

/* 64 KB writes to a file of the root file system, emptied before each
 * run so that every write makes new pages, then 64 KB reads of it from
 * the page cache. */
static void file_64k(int n)
{
	unsigned char *buf = vol_buf;
	int fd = open("/bench-64k", O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0) {
		fail("file");
		return;
	}
	uint32_t best;
	CHEAPEST(best, n, { ftruncate(fd, 0); lseek(fd, 0, SEEK_SET); }, (void)write(fd, buf, VOL_CHUNK));
	if (lseek(fd, 0, SEEK_END) != n * VOL_CHUNK) {
		fail("64 KB writes");
		close(fd);
		unlink("/bench-64k");
		return;
	}
	report_loop("file-write-64k", best, n);
	if (__rt_syscall(SYS_pread64, fd, (long)buf, VOL_CHUNK, 0, 0, 0) != VOL_CHUNK) {
		fail("64 KB read");
	} else {
		CHEAPEST(best, n, (void)0, (void)__rt_syscall(SYS_pread64, fd, (long)buf, VOL_CHUNK, 0, 0, 0));
		report_loop("file-read-64k-cached", best, n);
	}
	close(fd);
	unlink("/bench-64k");
}

/* Name look-ups: an open and close of /proc/self/stat, a stat of a path
 * of three components. */
static void name_lookups(int opens, int stats)
{
	rt_mkdir("/proc", 0555);
	int fd = -1;
	if (ks_mount("proc", "/proc", "proc") || (fd = open("/proc/self/stat", O_RDONLY, 0)) < 0 || close(fd)) {
		fail("/proc/self/stat");
	} else {
		uint32_t best;
		CHEAPEST(best, opens, (void)0, close(open("/proc/self/stat", O_RDONLY, 0)));
		report_loop("open-close-proc-self-stat", best, opens);
	}
	struct user_stat64 st;
	if (rt_mkdir("/a", 0755) || rt_mkdir("/a/b", 0755) || (fd = open("/a/b/c", O_WRONLY | O_CREAT, 0644)) < 0 ||
	    close(fd) || rt_stat("/a/b/c", &st)) {
		fail("/a/b/c");
	} else {
		uint32_t best;
		CHEAPEST(best, stats, (void)0, (void)rt_stat("/a/b/c", &st));
		report_loop("stat-three-components", best, stats);
	}
	unlink("/a/b/c");
	rt_rmdir("/a/b");
	rt_rmdir("/a");
}

__attribute__((noreturn)) static void finish(void)
{
	printf("BENCH done\n");
	/* Resetting the board ends QEMU (-no-reboot), which lets a profile of
	 * the run be written out. */
	reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, 0x01234567u, NULL);
	fail("reboot");
	for (;;) {
		struct timespec t = {3600, 0};
		nanosleep(&t, NULL);
	}
}

/* ext3 over a RAM disk (benchset=ext3, the boot scripts/bench.py adds
 * with --ext3): the host's image /vol/bench.img copied into /dev/ram0 and
 * mounted; creating EXT3_NAMES files in one directory, a 4 MB write (with
 * the fsync that commits it) and read, and looking up every name of the
 * directory after a fresh mount. */
enum { EXT3_NAMES = 1000, EXT3_KB = 4096 };

static void ext3_name(char *out, size_t n, int i) { snprintf(out, n, "/mnt/names/file-%04d", i); }

static int ext3_remount(void)
{
	return rt_umount("/mnt") || rt_mount("/dev/ram0", "/mnt", "ext3", 0, "");
}

static void ext3_figures(void)
{
	char path[64];
	if (vol_prepare() || vol_copy("/vol/bench.img", "/dev/ram0") <= 0 ||
	    rt_mount("/dev/ram0", "/mnt", "ext3", 0, "") || rt_mkdir("/mnt/names", 0755)) {
		fail("ext3 mount");
		return;
	}
	uint32_t t0 = tb();
	for (int i = 0; i < EXT3_NAMES; i++) {
		ext3_name(path, sizeof(path), i);
		int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd < 0 || close(fd)) {
			fail("ext3 create");
			return;
		}
	}
	report_loop("ext3-create", tb() - t0, EXT3_NAMES);

	int fd = open("/mnt/data", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	t0 = tb();
	for (int kb = 0; fd >= 0 && kb < EXT3_KB; kb += VOL_CHUNK / 1024)
		if (write(fd, vol_buf, VOL_CHUNK) != VOL_CHUNK)
			break;
	int ok = fd >= 0 && rt_fsync(fd) == 0;
	uint32_t t = tb() - t0;
	if (fd < 0 || !ok || close(fd)) {
		fail("ext3 write");
		return;
	}
	report("ext3-write-per-kb", t, EXT3_KB);

	/* From the disk, not the page cache: a fresh mount first. */
	if (ext3_remount() || (fd = open("/mnt/data", O_RDONLY, 0)) < 0) {
		fail("ext3 remount");
		return;
	}
	t0 = tb();
	long got = 0, n;
	while ((n = read(fd, vol_buf, VOL_CHUNK)) > 0)
		got += n;
	t = tb() - t0;
	close(fd);
	if (got != EXT3_KB * 1024L) {
		fail("ext3 read");
		return;
	}
	report("ext3-read-per-kb", t, EXT3_KB);

	if (ext3_remount()) {
		fail("ext3 remount");
		return;
	}
	struct user_stat64 st;
	t0 = tb();
	for (int i = 0; i < EXT3_NAMES; i++) {
		ext3_name(path, sizeof(path), i);
		if (rt_stat(path, &st)) {
			fail("ext3 lookup");
			return;
		}
	}
	report_loop("ext3-lookup-cold", tb() - t0, EXT3_NAMES);
	rt_umount("/mnt");
}

/* The board's flash (benchset=flash): QEMU's CFI chip as a 16 MB drive
 * split into the board's partitions. FLASH_KB read from the crash-dump
 * partition through its character device; FLASH_KB programmed into erased
 * blocks of the tally partition; then the tally partition, erased, as a
 * jffs2 filesystem: JFFS2_FILES files of 4 KB each created, written and
 * synced. */
enum { FLASH_KB = 256, JFFS2_FILES = 20 };

static int flash_erase_all(int fd, const struct mtd_info_user *info)
{
	struct erase_info_user e = {0, info->size};
	return rt_ioctl(fd, MTD_IOC_ERASE, &e);
}

static void flash_figures(void)
{
	struct mtd_info_user info;
	if (vol_prepare() || rt_mknod("/mtd0", S_IFCHR | 0600, USER_MKDEV(90, 0)) ||
	    rt_mknod("/mtd1", S_IFCHR | 0600, USER_MKDEV(90, 2))) {
		fail("flash nodes");
		return;
	}
	int fd = open("/mtd0", O_RDONLY, 0);
	uint32_t t0 = tb();
	long got = 0;
	while (fd >= 0 && got < FLASH_KB * 1024L) {
		long n = read(fd, vol_buf, 4096);
		if (n <= 0)
			break;
		got += n;
	}
	uint32_t t = tb() - t0;
	if (fd < 0 || got != FLASH_KB * 1024L || close(fd)) {
		fail("flash read");
		return;
	}
	report("flash-read-per-kb", t, FLASH_KB);

	fd = open("/mtd1", O_RDWR, 0);
	if (fd < 0 || rt_ioctl(fd, MTD_IOC_GET_INFO, &info) || info.size < FLASH_KB * 1024u ||
	    flash_erase_all(fd, &info)) {
		fail("flash erase");
		return;
	}
	memset(vol_buf, 0x5a, 4096);
	long put = 0;
	t0 = tb();
	while (put < FLASH_KB * 1024L) {
		long n = write(fd, vol_buf, 4096);
		if (n <= 0)
			break;
		put += n;
	}
	t = tb() - t0;
	if (put != FLASH_KB * 1024L || flash_erase_all(fd, &info) || close(fd)) {
		fail("flash program");
		return;
	}
	report("flash-program-per-kb", t, FLASH_KB);

	if (rt_mount("mtd1", "/mnt", "jffs2", 0, "")) {
		fail("jffs2 mount");
		return;
	}
	uint32_t sum = 0;
	char path[32];
	for (int i = 0; i < JFFS2_FILES; i++) {
		snprintf(path, sizeof(path), "/mnt/f%02d", i);
		t0 = tb();
		fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
		int ok = fd >= 0 && write(fd, vol_buf, 4096) == 4096 && rt_fsync(fd) == 0;
		if (fd >= 0)
			close(fd);
		sum += tb() - t0;
		if (!ok) {
			fail("jffs2 file");
			return;
		}
	}
	report("jffs2-create-write-sync-4k", sum, JFFS2_FILES);
	rt_umount("/mnt");
}

/* Swapping (benchset=swap): a swap area made by the host's mkswap copied
 * into /dev/ram0 and switched on, mem= leaving about 32 MB free beside it.
 * Every page's words carry a pattern that is checked when it comes back;
 * a wrong word fails the boot instead of giving a figure. */
enum { SWAPIN_PAGES = 1024, SWAP_OVER_PAGES = 1024, SWAP_PASSES = 1, PAGE_WORDS = 1024 };

static char swap_text[4096];

/* The number after key (at a line's start) in the file path, or ~0ul. */
static unsigned long proc_number(const char *path, const char *key)
{
	if (ks_read_file(path, swap_text, sizeof(swap_text)) <= 0)
		return ~0ul;
	size_t n = strlen(key);
	for (const char *l = swap_text; *l;) {
		if (!strncmp(l, key, n)) {
			l += n;
			while (*l == ' ' || *l == ':')
				l++;
			unsigned long v = 0;
			while (*l >= '0' && *l <= '9')
				v = v * 10 + (unsigned long)(*l++ - '0');
			return v;
		}
		const char *nl = strchr(l, '\n');
		if (!nl)
			break;
		l = nl + 1;
	}
	return ~0ul;
}

static uint32_t swap_word(uint32_t page, uint32_t i, uint32_t seed)
{
	return (page * 2654435761u) ^ (i * 40503u) ^ seed;
}

/* Word 0 of a page after pass k of the round trips. */
static uint32_t swap_mark(uint32_t page, uint32_t k, uint32_t seed)
{
	return swap_word(page, 0, seed) + k * 0x9e3779b9u;
}

static void swap_fill(uint32_t *m, uint32_t pages, uint32_t seed)
{
	for (uint32_t p = 0; p < pages; p++)
		for (uint32_t i = 0; i < PAGE_WORDS; i++)
			m[p * PAGE_WORDS + i] = swap_word(p, i, seed);
}

/* Whether every word of pages is its pattern, word 0 as pass k left it;
 * prints the first wrong one. */
static int swap_holds(const char *what, const uint32_t *m, uint32_t pages, uint32_t seed, uint32_t k)
{
	for (uint32_t p = 0; p < pages; p++)
		for (uint32_t i = 0; i < PAGE_WORDS; i++) {
			uint32_t want = i ? swap_word(p, i, seed) : swap_mark(p, k, seed);
			if (m[p * PAGE_WORDS + i] != want) {
				printf("BENCH failed: %s: page %u word %u is %08x, not %08x\n", what, p, i,
				       m[p * PAGE_WORDS + i], want);
				return 0;
			}
		}
	return 1;
}

static unsigned long swap_used_kb(void)
{
	return proc_number("/proc/meminfo", "SwapTotal") - proc_number("/proc/meminfo", "SwapFree");
}

static void *swap_map(uint32_t pages)
{
	void *m = mmap(NULL, (size_t)pages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return m == MAP_FAILED ? NULL : m;
}

/* The run time of every task in ns (/proc/PID/schedstat), which under
 * the instruction counting (1 ns an instruction) is instructions: the
 * waits of reclaim leave the processor idle, and the time base would
 * count those too. The others' before this task's (a yield brings its own
 * up to date) ahead of the loop, and the other way round after it, so the
 * readings stay outside the span. */
static char own_pid[16];

static void add_runtime(const char *name, void *data)
{
	char path[48], text[96];
	if (name[0] < '0' || name[0] > '9' || !strcmp(name, own_pid))
		return;
	snprintf(path, sizeof(path), "/proc/%s/schedstat", name);
	if (ks_read_file(path, text, sizeof(text)) <= 0)
		return;
	uint64_t v = 0;
	for (const char *c = text; *c >= '0' && *c <= '9'; c++)
		v = v * 10 + (uint64_t)(*c - '0');
	*(uint64_t *)data += v;
}

static uint64_t own_runtime(void)
{
	char text[96];
	sched_yield();
	if (ks_read_file("/proc/self/schedstat", text, sizeof(text)) <= 0)
		return 0;
	uint64_t v = 0;
	for (const char *c = text; *c >= '0' && *c <= '9'; c++)
		v = v * 10 + (uint64_t)(*c - '0');
	return v;
}

static uint64_t others_runtime(void)
{
	uint64_t sum = 0;
	snprintf(own_pid, sizeof(own_pid), "%d", getpid());
	ks_list("/proc", add_runtime, &sum);
	return sum;
}

/* Instructions of the span between two readings less the loop's own
 * cost, or ~0u when it does not fit 32 bits; idle ms into *idle. */
static uint32_t busy_insns(uint64_t before, uint64_t after, uint32_t ticks, uint32_t turns, uint32_t *idle)
{
	uint64_t busy = after - before, span = (uint64_t)ticks * 5 / 2, base = (uint64_t)loop_ticks((int)turns) * 5 / 2;
	*idle = span > busy && !((span - busy) >> 32) ? (uint32_t)(span - busy) / 1000000u : 0;
	if (busy >> 32)
		return ~0u;
	return busy > base ? (uint32_t)(busy - base) : 0;
}

/* A fault on a swapped-out page: SWAPIN_PAGES written, pushed out by a
 * region larger than the free memory (written, then read twice, so that
 * the older pages are the ones that go) which is then unmapped, so the
 * read of one word a page brings each back with free memory to spare. */
static void swap_in_faults(void)
{
	const uint32_t seed = 0x5eed0001u;
	uint32_t *a = swap_map(SWAPIN_PAGES);
	if (!a) {
		fail("swap-in mmap");
		return;
	}
	swap_fill(a, SWAPIN_PAGES, seed);
	uint32_t more = (uint32_t)(proc_number("/proc/meminfo", "MemFree") / 4) + SWAPIN_PAGES + SWAP_OVER_PAGES;
	volatile uint32_t *b = swap_map(more);
	if (!b) {
		fail("swap pressure mmap");
		munmap(a, (size_t)SWAPIN_PAGES * 4096);
		return;
	}
	for (uint32_t p = 0; p < more; p++)
		b[p * PAGE_WORDS] = p;
	for (int k = 0; k < 2; k++)
		for (uint32_t p = 0; p < more; p++)
			if (b[p * PAGE_WORDS] != p) {
				printf("BENCH failed: swap pressure: page %u lost its word\n", p);
				munmap((void *)b, (size_t)more * 4096);
				munmap(a, (size_t)SWAPIN_PAGES * 4096);
				return;
			}
	munmap((void *)b, (size_t)more * 4096);
	unsigned long used = swap_used_kb(), in0 = proc_number("/proc/vmstat", "pswpin ");
	volatile uint32_t *va = a;
	uint32_t sum = 0;
	struct rusage u0, u1;
	uint64_t r0 = others_runtime();
	r0 += own_runtime();
	getrusage(RUSAGE_SELF, &u0);
	uint32_t t0 = tb();
	for (uint32_t p = 0; p < SWAPIN_PAGES; p++)
		sum += va[p * PAGE_WORDS];
	uint32_t t = tb() - t0;
	getrusage(RUSAGE_SELF, &u1);
	uint64_t r1 = own_runtime();
	r1 += others_runtime();
	unsigned long in = proc_number("/proc/vmstat", "pswpin ") - in0;
	uint32_t faults = (uint32_t)(u1.ru_minflt - u0.ru_minflt + u1.ru_majflt - u0.ru_majflt);
	(void)sum;
	uint32_t idle, insn = busy_insns(r0, r1, t, SWAPIN_PAGES, &idle);
	printf("swap-in: %lu pages read, %u faults, %lu kB swap in use before, %u ms idle, %u instructions, "
	       "%u by the time base\n",
	       in, faults, used, idle, insn, t * 5 / 2);
	/* Every page faults (none was left mapped); a few may still be in the
	 * swap cache, the rest must be read from the area. */
	if (faults != SWAPIN_PAGES || in < SWAPIN_PAGES - SWAPIN_PAGES / 32 || in > SWAPIN_PAGES)
		printf("BENCH failed: swap-in: %u faults, %lu of %u pages read from the area\n", faults, in,
		       SWAPIN_PAGES);
	else if (insn == ~0u)
		fail("swap-in: too long");
	else if (swap_holds("swap-in pattern", a, SWAPIN_PAGES, seed, 0))
		printf("BENCH swap-in-page-fault: %u instructions\n", (insn + SWAPIN_PAGES / 2) / SWAPIN_PAGES);
	munmap(a, (size_t)SWAPIN_PAGES * 4096);
}

/* Out and back in: a region SWAP_OVER_PAGES larger than the free memory,
 * written whole, then SWAP_PASSES passes front to back that check and
 * rewrite word 0 of each page (so every page that goes out again is dirty
 * and written). Per MB of the average of what the passes swapped in and
 * out (pswpin, pswpout). */
static void swap_round_trips(void)
{
	const uint32_t seed = 0x5eed0002u;
	uint32_t pages = (uint32_t)(proc_number("/proc/meminfo", "MemFree") / 4) + SWAP_OVER_PAGES;
	uint32_t *m = swap_map(pages);
	if (!m) {
		fail("swap round-trip mmap");
		return;
	}
	swap_fill(m, pages, seed);
	unsigned long in0 = proc_number("/proc/vmstat", "pswpin "), out0 = proc_number("/proc/vmstat", "pswpout ");
	volatile uint32_t *vm = m;
	uint32_t bad = pages, bad_pass = 0;
	uint64_t r0 = others_runtime();
	r0 += own_runtime();
	uint32_t t0 = tb();
	for (uint32_t k = 1; k <= SWAP_PASSES; k++)
		for (uint32_t p = 0; p < pages; p++) {
			if (vm[p * PAGE_WORDS] != swap_mark(p, k - 1, seed) && bad == pages) {
				bad = p;
				bad_pass = k;
			}
			vm[p * PAGE_WORDS] = swap_mark(p, k, seed);
		}
	uint32_t t = tb() - t0;
	uint64_t r1 = own_runtime();
	r1 += others_runtime();
	unsigned long in = proc_number("/proc/vmstat", "pswpin ") - in0;
	unsigned long out = proc_number("/proc/vmstat", "pswpout ") - out0;
	uint32_t idle, insn = busy_insns(r0, r1, t, pages * SWAP_PASSES, &idle);
	printf("swap round trips: %u pages, %lu in, %lu out, %u ms idle, %u instructions by the time base\n", pages, in,
	       out, idle, t * 5 / 2);
	if (bad != pages) {
		printf("BENCH failed: swap round trip: page %u word 0 wrong in pass %u\n", bad, bad_pass);
	} else if (!in || !out) {
		printf("BENCH failed: swap round trip: %lu pages in, %lu out\n", in, out);
	} else if (insn == ~0u) {
		fail("swap round trip: too long");
	} else if (swap_holds("swap round-trip pattern", m, pages, seed, SWAP_PASSES)) {
		/* Per MB (256 pages) of (in + out) / 2: insn * 512 / (in + out),
		 * in 32 bits. */
		uint32_t moved = (uint32_t)(in + out);
		uint32_t per_mb = insn / moved * 512 + (insn % moved * 512 + moved / 2) / moved;
		printf("BENCH swap-out-in-per-mb: %u instructions\n", per_mb);
	}
	munmap(m, (size_t)pages * 4096);
}

static void swap_figures(void)
{
	if (vol_prepare() || vol_copy("/vol/swap.img", "/dev/ram0") <= 0 || unlink("/vol/swap.img") ||
	    SC2(SYS_swapon, "/dev/ram0", 0)) {
		fail("swap area");
		return;
	}
	printf("swap: %lu kB free, %lu kB swap\n", proc_number("/proc/meminfo", "MemFree"),
	       proc_number("/proc/meminfo", "SwapTotal"));
	swap_in_faults();
	swap_round_trips();
}

/* USB storage (benchset=usb): a stick on an EHCI port (high speed) and one
 * on an OHCI controller (full speed), each read through usbfs with
 * Bulk-only READ(10) of 64 KB, USB_READS times. The time base counts the
 * frames the controllers wait for too, and the tasks' run time misses the
 * interrupt work done while the processor idles, so bench.py counts every
 * instruction QEMU executes from usb_span_start to usb_span_stop (its
 * plugin marks both) and takes off the loop's cost printed here. */
enum { USB_SPAN = 64 * 1024, USB_READS = 16 };

__attribute__((noinline)) void usb_span_start(void) { __asm__ volatile("" ::: "memory"); }
__attribute__((noinline)) void usb_span_stop(void) { __asm__ volatile("" ::: "memory"); }

static char usb_text[8192];
static unsigned char usb_desc[4096], usb_buf[USB_SPAN];

static void usb_figures(void)
{
	if (usbfs_settle(usb_text, sizeof(usb_text)) < 3) {
		fail("usb devices");
		return;
	}
	for (int nth = 0;; nth++) {
		char path[80];
		struct usb_iface f;
		int fd = usbfs_open_iface(8, 0x50, nth, path, sizeof(path), usb_desc, sizeof(usb_desc), &f);
		if (fd < 0) {
			if (nth < 2)
				fail("usb storage");
			return;
		}
		const char *name = f.bulk_max == 512 ? "usb-ehci-bulk-read-per-kb" : "usb-ohci-bulk-read-per-kb";
		if (usbfs_claim(fd, f.ifnum) || bot_ready(fd, &f) || bot_rw10(fd, &f, 1, 0, USB_SPAN / 512, usb_buf)) {
			fail(name);
			close(fd);
			continue;
		}
		uint32_t loop = loop_ticks(USB_READS) * 5 / 2;
		uint32_t t0 = tb();
		usb_span_start();
		int bad = 0;
		for (int i = 0; i < USB_READS && !bad; i++)
			bad = bot_rw10(fd, &f, 1, (unsigned)i * (USB_SPAN / 512), USB_SPAN / 512, usb_buf);
		usb_span_stop();
		uint32_t t = tb() - t0;
		printf("%s: %s, %u instructions by the time base\n", name, path, t * 5 / 2);
		if (bad)
			fail(name);
		else
			printf("BENCH span %s: loop %u per %u\n", name, loop, USB_READS * 64);
		close(fd);
	}
}

/* Direct I/O on a disk (benchset=disk): the test image's scripted SCSI
 * disk (scsi_sim.disks=1: sda, through sd and the SCSI mid-layer) and a
 * RAM disk (ram0) beside it, which takes the same requests with the block
 * layer alone. O_DIRECT, so every request reaches the device: runs of
 * DISK_4K_OPS sequential 4 KB requests (per request) and of DISK_64K_OPS
 * 64 KB ones (per KB) from 1 MB on, each the cheapest of DISK_RUNS. */
enum { DISK_RUNS = 10, DISK_4K_OPS = 32, DISK_64K_OPS = 8, DISK_AT = 1 << 20 };

/* Mapped in this set only: a static buffer would grow what every fork of
 * the other figures copies. */
static unsigned char *disk_buf;

static uint32_t disk_best(int fd, int writing, size_t len, int ops)
{
	uint32_t best = ~0u;
	for (int r = 0; r < DISK_RUNS; r++) {
		if (lseek(fd, DISK_AT, SEEK_SET) != DISK_AT)
			return 0;
		uint32_t t0 = tb();
		for (int i = 0; i < ops; i++)
			if ((writing ? write(fd, disk_buf, len) : read(fd, disk_buf, len)) != (long)len)
				return 0;
		uint32_t t = tb() - t0;
		if (t < best)
			best = t;
	}
	return best;
}

static void disk_device(const char *node, const char *tag)
{
	char name[48];
	int fd = open(node, O_RDWR | O_DIRECT, 0);
	if (fd < 0) {
		fail(node);
		return;
	}
	for (int writing = 0; writing < 2; writing++) {
		const char *what = writing ? "write" : "read";
		uint32_t t = disk_best(fd, writing, 4096, DISK_4K_OPS);
		snprintf(name, sizeof(name), "%s-direct-%s-4k", tag, what);
		if (!t)
			fail(name);
		else
			report_loop(name, t, DISK_4K_OPS);
		t = disk_best(fd, writing, 65536, DISK_64K_OPS);
		snprintf(name, sizeof(name), "%s-direct-%s-64k-per-kb", tag, what);
		uint32_t base = loop_ticks(DISK_64K_OPS);
		if (!t)
			fail(name);
		else
			report(name, t > base ? t - base : 0, DISK_64K_OPS * 64);
	}
	close(fd);
}

static void disk_figures(void)
{
	char t[32];
	if (vol_prepare()) {
		fail("disk mounts");
		return;
	}
	/* The host's scan runs beside the start-up. */
	for (int waited = 0; ks_read_file("/sys/block/sda/size", t, sizeof(t)) < 0; waited += 100) {
		if (waited >= 20000) {
			fail("no sda");
			return;
		}
		vol_sleep_ms(100);
	}
	if (vol_node("sda")) {
		fail("sda node");
		return;
	}
	disk_buf = mmap(0, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (disk_buf == MAP_FAILED) {
		fail("disk buffer");
		return;
	}
	for (unsigned i = 0; i < 65536; i++)
		disk_buf[i] = (unsigned char)(i * 7);
	disk_device("/dev/sda", "sd");
	disk_device("/dev/ram0", "ram");
}

/* A system call and a switch with one counting event enabled: a task
 * clock of this process, which every switch folds in; for the switch the
 * yielding child counts its own task clock too (not inherited: contexts
 * copied at fork would trade places at the switch instead). */
static void counting_event_figures(int yields)
{
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	if (fd < 0) {
		fail("perf_event_open");
		return;
	}
	report_syscall("enosys-syscall-task-clock", SYS_break);
	yield_switches(yields, "sched-yield-switch-task-clock", 1);
	uint64_t ns = 0;
	if (perf_read_count(fd, &ns) || !ns)
		fail("task clock read");
	close(fd);
}

int main(void)
{
	uint32_t boot = tb();
	const char *set = getenv("benchset");
	if (set && !strcmp(set, "ext3")) {
		ext3_figures();
		finish();
	}
	if (set && !strcmp(set, "flash")) {
		flash_figures();
		finish();
	}
	if (set && !strcmp(set, "swap")) {
		swap_figures();
		finish();
	}
	if (set && !strcmp(set, "usb")) {
		usb_figures();
		finish();
	}
	if (set && !strcmp(set, "disk")) {
		disk_figures();
		finish();
	}
	report("boot-to-init", boot, 1);

	enum { PAGES = 512, FORK_RUN = 4, EXEC_RUN = 2, TRIPS = 2000, READS = 2000, TCP_CYCLES = 200, TCP_BULK_KB = 4096 };

	/* break has no handler: the bare entry, table look-up and exit. */
	report_syscall("enosys-syscall", SYS_break);
	report_syscall("time-null", SYS_time);

	uint32_t t0;

	char *p = mmap(NULL, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		fail("mmap");
	} else {
		t0 = tb();
		for (int i = 0; i < PAGES; i++)
			((volatile char *)p)[i * 4096] = 1;
		report_loop("anon-page-fault", tb() - t0, PAGES);
		munmap(p, PAGES * 4096);
	}

	/* One turn each first, so both paths have their pages in place; then
	 * the cheapest of BATCHES runs of a few turns, each run far shorter
	 * than a tick, so one that the grace periods' or a kernel thread's
	 * work fell into does not count (a loop of 100 moved by several
	 * hundred a turn from one build to the next). */
	fork_wait(1, 1);
	uint32_t plain = per_turn(fork_cheapest_mid_page(FORK_RUN, 0), FORK_RUN);
	printf("BENCH fork-exit-wait: %u instructions\n", plain);
	uint32_t with_exec = per_turn(fork_cheapest_mid_page(EXEC_RUN, 1), EXEC_RUN);
	printf("BENCH fork-exec-exit-wait: %u instructions\n", with_exec);
	printf("BENCH exec: %u instructions\n", with_exec > plain ? with_exec - plain : 0);

	uint32_t trips = ping_pong_ticks(TRIPS);
	if (trips)
		report_loop("pipe-round-trip", trips, TRIPS);
	trips = unix_round_trip_ticks(TRIPS);
	if (trips)
		report_loop("unix-stream-round-trip", trips, TRIPS);
	trips = udp_round_trip_ticks(TRIPS);
	if (trips)
		report_loop("udp-loopback-round-trip", trips, TRIPS);
	trips = tcp_cycle_ticks(TCP_CYCLES);
	if (trips)
		report_loop("tcp-connect-accept-close", trips, TCP_CYCLES);
	trips = tcp_bulk_ticks(TCP_BULK_KB);
	if (trips)
		report("tcp-loopback-bulk-per-kb", trips, TCP_BULK_KB);
	file_reads(READS);
	switches_with_many_spaces(TRIPS, 20);
	/* Runs of at most about 150,000 instructions, a seventh of a tick. */
	yield_switches(20, "sched-yield-switch", 0);
	dev_copies(20, 200);
	file_64k(2);
	name_lookups(20, 50);
	counting_event_figures(20);

	finish();
}
