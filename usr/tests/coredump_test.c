/* Core dumps of crashing children: the default compressed file, the plain
 * file parsed back (headers, the status note, the memory of a mapping),
 * the name pattern, the size limit and a helper reading from a pipe. */
#include "rt_coredump.h"
#include <orvane/abi/signal.h>

/* Crashes forked children in chosen directories and checks the wait status together with whatever
   dump the kernel left behind. Most tests go through crash_in, which sets the child's directory
   and core limit and makes it store to FAULT_ADDR; threads_noted forks its own child to add a
   second thread. The order in main matters because the settings under /proc/sys/kernel outlive
   each test: plain_file_parsed turns compression off and the pid suffix on, and every later test
   relies on both. Tests that change the core pattern put "core" back. */
#define FAULT_ADDR 0x1230u
#define MARK 0x5ca1ab1eu

/* A value the plain dump must hold in its data mapping. */
static volatile uint32_t marker[1024] = {MARK};

static int exists(const char *path)
{
	struct user_stat64 st;
	return cd_stat(path, &st) == 0;
}

/* A child that crashes in dir with the given core limit; its wait status. */
static int crash_in(const char *dir, uint32_t limit, int *pid_out)
{
	int pid = fork();
	if (pid == 0) {
		/* Only the soft limit takes the tested value. */
		struct rlimit r = {limit, RLIM_INFINITY};
		/* An ordinary exit with 99 has neither the signal nor the core bit in its status, so a
		   failed setup cannot pass for a dump. */
		if (cd_chdir(dir) || setrlimit(RLIMIT_CORE, &r))
			_exit(99);
		/* Written after the fork, so only the child's copy holds 0x5ca1ab1f; finding it in the
		   file shows that the dump took the memory of the crashing process. */
		marker[1] = MARK ^ 1;
		*(volatile uint32_t *)FAULT_ADDR = 1;
		/* Reached only if the store above does not fault. */
		_exit(98);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	*pid_out = pid;
	return status;
}

/* Reads a big-endian word byte by byte, so p needs no alignment: 00 00 00 34 gives 52. */
static uint32_t be32(const unsigned char *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static uint32_t be16(const unsigned char *p) { return ((uint32_t)p[0] << 8) | p[1]; }

/* Returns -1 if the seek fails, otherwise what read returns, which may be less than n; callers
   compare it with the full size. */
static long read_at(int fd, long off, void *buf, size_t n)
{
	if (lseek(fd, off, 0) != off)
		return -1;
	return read(fd, buf, n);
}

static void default_gzip_file(void)
{
	int pid;
	int st = crash_in("/tmp/cd/gz", RLIM_INFINITY, &pid);
	struct user_stat64 s;
	int have = cd_stat("/tmp/cd/gz/core.gz", &s) == 0;
	unsigned char h[10] = {0};
	int fd = open("/tmp/cd/gz/core.gz", O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, h, sizeof(h)) : -1;
	if (fd >= 0)
		close(fd);
	static const unsigned char want[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
	/* The file must be a regular one (type 0100000), readable by its owner only, and longer than
	   gzip's 10-byte header and 8-byte trailer together. The temporary name must be gone once the
	   dump is complete. */
	ut_case("default-core-gz", WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV && WCOREDUMP(st) && have &&
		(s.mode & 07777) == 0600 && (s.mode & 0170000) == 0100000 && s.uid == 0 && n == 10 &&
		memcmp(h, want, 10) == 0 && s.size > 18 && !exists("/tmp/cd/gz/core.gz.TEMP_IN_PROGRESS"),
		"status=0x%x have=%d mode=%o uid=%u size=%u n=%ld", st, have, s.mode, s.uid, (unsigned)s.size, n);
}

/* What already lies under the temporary name is never written, followed
 * or renamed: a file of another owner keeps its contents and name, and a
 * symlink is not followed to its target. */
static void temp_name_taken(void)
{
	int fd = open("/tmp/cd/own/core.gz.TEMP_IN_PROGRESS", O_WRONLY | O_CREAT | O_EXCL, 0666);
	long w = fd >= 0 ? write(fd, "mine", 4) : -1;
	if (fd >= 0)
		close(fd);
	/* Gives the file to another user, so that the dumping process, running as root, is not its
	   owner. */
	int c = cd_chown("/tmp/cd/own/core.gz.TEMP_IN_PROGRESS", 1000, 1000);
	int pid;
	int st = crash_in("/tmp/cd/own", RLIM_INFINITY, &pid);
	struct user_stat64 s;
	int kept = cd_stat("/tmp/cd/own/core.gz.TEMP_IN_PROGRESS", &s) == 0 && s.size == 4 && s.uid == 1000;
	ut_case("foreign-temp-file-untouched", w == 4 && c == 0 && kept && !exists("/tmp/cd/own/core.gz") &&
		!WCOREDUMP(st), "w=%ld chown=%d kept=%d status=0x%x", w, c, kept, st);

	/* The target does not exist, so following the link while creating the dump would make it
	   appear; its absence afterwards is the proof. lstat then looks at the link itself. */
	int l = cd_symlink("/tmp/cd/target", "/tmp/cd/link/core.gz.TEMP_IN_PROGRESS");
	st = crash_in("/tmp/cd/link", RLIM_INFINITY, &pid);
	int is_link = cd_lstat("/tmp/cd/link/core.gz.TEMP_IN_PROGRESS", &s) == 0 && (s.mode & 0170000) == 0120000;
	ut_case("temp-symlink-not-followed", l == 0 && is_link && !exists("/tmp/cd/target") &&
		!exists("/tmp/cd/link/core.gz") && !WCOREDUMP(st), "symlink=%d link=%d status=0x%x", l, is_link, st);
}

/* Parses the plain core file: ELF header, note and load headers, the
 * crashing thread's status note and the marker in the data mapping. */
static void plain_file_parsed(void)
{
	rt_write_text("/proc/sys/kernel/core_dump_gzip", "0\n");
	rt_write_text("/proc/sys/kernel/core_uses_pid", "1\n");
	int pid;
	int st = crash_in("/tmp/cd/plain", RLIM_INFINITY, &pid);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/cd/plain/core.%d", pid);
	int fd = open(path, O_RDONLY, 0);
	unsigned char eh[52] = {0};
	long n = fd >= 0 ? read(fd, eh, 52) : -1;
	/* The fields of a 32-bit big-endian ELF header: type 4 is a core file, machine 20 is PowerPC,
	   and the 32-byte program headers start right behind the 52-byte header. */
	int ok_eh = n == 52 && memcmp(eh, "\177ELF\1\2\1", 7) == 0 && be16(eh + 16) == 4 && be16(eh + 18) == 20 &&
		    be32(eh + 28) == 52 && be16(eh + 42) == 32;
	unsigned phnum = be16(eh + 44);
	ut_case("plain-elf-header", WCOREDUMP(st) && ok_eh && phnum >= 2, "status=0x%x fd=%d n=%ld phnum=%u", st, fd,
		n, phnum);
	/* phnum comes from the file and sizes the next read; ph has room for 64 headers, so a larger
	   number would overrun it. */
	if (!ok_eh || phnum < 2 || phnum > 64) {
		if (fd >= 0)
			close(fd);
		return;
	}
	static unsigned char ph[64 * 32];
	n = read_at(fd, 52, ph, phnum * 32);
	uint32_t note_off = be32(ph + 4), note_size = be32(ph + 16);
	/* The first header is the note segment, and its data follows the header table directly: with 3
	   headers at 52 + 96 = 148. */
	int order = be32(ph) == 4 && note_off == 52 + 32 * phnum;
	uint32_t prev = 0, mark_off = 0, data0 = 0;
	for (unsigned i = 1; i < phnum; i++) {
		unsigned char *p = ph + 32 * i;
		uint32_t va = be32(p + 8), filesz = be32(p + 16), memsz = be32(p + 20);
		/* Load segments must ascend without overlap and be page aligned. The file may hold less
		   than the memory size, but never more. */
		order = order && be32(p) == 1 && va >= prev && be32(p + 28) == 4096 && filesz <= memsz;
		if (i == 1)
			data0 = be32(p + 4);
		prev = va + memsz;
		uint32_t m = (uint32_t)(uintptr_t)&marker[0];
		/* Both marker words must lie in the part stored in the file. The file offset is the
		   segment's own plus the distance into it: an address 0x100 past va in a segment stored at
		   0x3000 gives 0x3100. */
		if (m >= va && m + 8 <= va + filesz)
			mark_off = be32(p + 4) + (m - va);
	}
	/* Memory contents start at the first page boundary after the notes: notes that end at 5000 put
	   the first segment at 8192. */
	ut_case("plain-program-headers", n == (long)(phnum * 32) && order && mark_off &&
		data0 == ((note_off + note_size + 4095) & ~4095u),
		"n=%ld order=%d mark_off=0x%x data0=0x%x", n, order, mark_off, data0);

	/* A 12-byte note header, the name "CORE" with its zero (5 bytes, padded to 8) and the 268-byte
	   status, which therefore starts at 20. */
	unsigned char note[12 + 8 + 268];
	n = read_at(fd, note_off, note, sizeof(note));
	const unsigned char *d = note + 20;
	int note_ok = n == (long)sizeof(note) && be32(note) == 5 && be32(note + 4) == 268 && be32(note + 8) == 1 &&
		      memcmp(note + 12, "CORE\0\0\0", 8) == 0;
	/* Within the status, the signal is at 0 and again as 16 bits at 12, the pid at 24 and the
	   registers from 72. Register word 41, at 72 + 164 = 236, must hold the address whose access
	   faulted. */
	ut_case("plain-status-note", note_ok && be32(d) == SIGSEGV && be16(d + 12) == SIGSEGV &&
		(int)be32(d + 24) == pid && be32(d + 72 + 4 * 41) == FAULT_ADDR,
		"n=%ld hdr=%u/%u/%u sig=%u pid=%u dear=0x%x", n, be32(note), be32(note + 4), be32(note + 8), be32(d),
		be32(d + 24), be32(d + 72 + 4 * 41));

	uint32_t words[2] = {0, 0};
	n = mark_off ? read_at(fd, (long)mark_off, words, 8) : -1;
	ut_case("plain-memory", n == 8 && words[0] == MARK && words[1] == (MARK ^ 1), "n=%ld words=0x%x,0x%x", n,
		words[0], words[1]);
	close(fd);
}

/* A second thread of the crashing child: it signals that it runs and
 * waits to be killed by the dump. */
static volatile int thread_running;
static volatile int thread_tid;
static char thread_stack[16384] __attribute__((aligned(16)));

/* The only call is inside the assembly text, which the compiler does not see; without the
   attribute it could drop the function. It must not return, as its stack has no caller's frame. */
__attribute__((used)) static void thread_main(void)
{
	thread_running = 1;
	for (;;) {
		struct timespec ts = {0, 10000000};
		nanosleep(&ts, 0);
	}
}

/* clone with a stack of its own: the new thread must not return through
 * the caller's frames, so it branches to thread_main straight from here. */
static int spawn_thread(void)
{
	register long r0 __asm__("r0") = SYS_clone;
	/* Shares memory, file system state, files and signal handlers, and joins the caller's thread
	   group. Shared memory is what lets thread_running reach the waiting thread. */
	register long r3 __asm__("r3") = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000;
	/* The stack grows downwards, so the thread starts near the top; the 64 bytes left above give
	   thread_main's prologue room to store into the caller's frame area. */
	register long r4 __asm__("r4") = (long)(thread_stack + sizeof(thread_stack) - 64);
	/* Both threads continue after sc: the new one sees 0 in r3 and branches to thread_main, the
	   caller sees a nonzero value and skips to label 1. */
	__asm__ __volatile__("sc\n\t"
			     "cmpwi 3,0\n\t"
			     "bne 1f\n\t"
			     "bl thread_main\n"
			     "1:"
			     : "+r"(r0), "+r"(r3), "+r"(r4)
			     :
			     : "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "lr", "memory");
	return (int)r3;
}

/* A child with two threads: the dump holds one status note per thread,
 * the crashing one's first. */
static void threads_noted(void)
{
	int pid = fork();
	if (pid == 0) {
		struct rlimit r = {RLIM_INFINITY, RLIM_INFINITY};
		if (cd_chdir("/tmp/cd/thr") || setrlimit(RLIMIT_CORE, &r))
			_exit(99);
		int tid = spawn_thread();
		if (tid <= 0)
			_exit(97);
		/* Crashing before the second thread runs would make the test depend on timing, so the
		   child waits for it, up to 500 sleeps of 1 ms. */
		for (int i = 0; i < 500 && !thread_running; i++) {
			struct timespec ts = {0, 1000000};
			nanosleep(&ts, 0);
		}
		/* the tid goes into the dump through the data mapping */
		thread_tid = tid;
		*(volatile uint32_t *)FAULT_ADDR = 1;
		_exit(98);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/cd/thr/core.%d", pid);
	int fd = open(path, O_RDONLY, 0);
	unsigned char eh[52] = {0}, ph[32] = {0};
	int got = fd >= 0 && read(fd, eh, 52) == 52 && read_at(fd, 52, ph, 32) == 32;
	uint32_t off = be32(ph + 4), size = be32(ph + 16);
	static unsigned char notes[8192];
	int statuses = 0;
	uint32_t pids[4] = {0};
	if (got && size <= sizeof(notes) && read_at(fd, (long)off, notes, size) == (long)size) {
		/* Names and descriptors are padded to 4 bytes. For a status note at p, the name size 5
		   becomes 8, so the descriptor is at p + 20 and the next note at p + 288. Notes of other
		   types are stepped over. */
		for (uint32_t p = 0; p + 12 <= size;) {
			uint32_t namesz = be32(notes + p), descsz = be32(notes + p + 4), type = be32(notes + p + 8);
			uint32_t desc = p + 12 + ((namesz + 3) & ~3u);
			if (type == 1 && descsz == 268 && statuses < 4)
				pids[statuses++] = be32(notes + desc + 24);
			p = desc + ((descsz + 3) & ~3u);
		}
	}
	if (fd >= 0)
		close(fd);
	ut_case("threads-one-status-each", WCOREDUMP(st) && statuses == 2 && (int)pids[0] == pid && pids[1] != 0 &&
		(int)pids[1] != pid,
		"status=0x%x got=%d notes=%d pids=%u,%u child=%d", st, got, statuses, pids[0], pids[1], pid);
}

static void name_pattern(void)
{
	/* core_uses_pid stays 1: a pattern with %p gets no second pid. */
	rt_write_text("/proc/sys/kernel/core_pattern", "c-%p-%%-%q-%s\n");
	int pid;
	int st = crash_in("/tmp/cd/pat", RLIM_INFINITY, &pid);
	char path[64], other[64];
	/* For pid 123 the name is "c-123-%--11": %% gives one percent sign, the unknown %q gives
	   nothing, and %s is the signal number, 11 for SIGSEGV. */
	snprintf(path, sizeof(path), "/tmp/cd/pat/c-%d-%%--11", pid);
	snprintf(other, sizeof(other), "/tmp/cd/pat/c-%d-%%--11.%d", pid, pid);
	ut_case("pattern-pid-once", WCOREDUMP(st) && exists(path) && !exists(other), "status=0x%x %s", st, path);
	rt_write_text("/proc/sys/kernel/core_pattern", "core\n");
}

static void size_limit(void)
{
	int pid;
	/* One byte below a page must give no file and no core bit, while 4096 must give a file. The
	   second child has a new pid, so the two names cannot be confused. */
	int st = crash_in("/tmp/cd/lim", 4095, &pid);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/cd/lim/core.%d", pid);
	int none = !exists(path) && !WCOREDUMP(st);
	st = crash_in("/tmp/cd/lim", 4096, &pid);
	snprintf(path, sizeof(path), "/tmp/cd/lim/core.%d", pid);
	struct user_stat64 s;
	int have = cd_stat(path, &s) == 0;
	/* At least the ELF header and one program header (84 bytes) must be there, and the size may
	   pass the limit by no more than one page. */
	ut_case("core-limit-4095-4096", none && have && s.size >= 52 + 32 && s.size <= 4096 + 4096,
		"none=%d have=%d size=%u", none, have, have ? (unsigned)s.size : 0);
}

static void helper_pipe(void)
{
	/* With a nonzero limit the kernel waits for the helper before the crashed process can be
	   reaped, so the copy is finished when crash_in returns. */
	rt_write_text("/proc/sys/kernel/core_pipe_limit", "1\n");
	int w = rt_write_text("/proc/sys/kernel/core_pattern", "|/tests/core_helper %p\n");
	int pid;
	int st = crash_in("/tmp/cd/lim", RLIM_INFINITY, &pid);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/cd/helper/core-%d", pid);
	unsigned char h[4] = {0};
	int fd = open(path, O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, h, 4) : -1;
	if (fd >= 0)
		close(fd);
	ut_case("helper-reads-dump", w == 0 && WCOREDUMP(st) && n == 4 && memcmp(h, "\177ELF", 4) == 0,
		"w=%d status=0x%x n=%ld", w, st, n);
	rt_write_text("/proc/sys/kernel/core_pattern", "core\n");
	rt_write_text("/proc/sys/kernel/core_pipe_limit", "0\n");
}

int main(void)
{
	ut_begin("coredump_test");
	cd_mkdir("/proc", 0755);
	cd_mount("proc", "/proc", "proc");
	cd_mkdir("/tmp", 01777);
	/* A fresh tmpfs starts empty, so the mkdir and O_EXCL calls cannot meet files left by an
	   earlier run. */
	int m = cd_mount("tmpfs", "/tmp", "tmpfs");
	int d = cd_mkdir("/tmp/cd", 0755);
	static const char *const dirs[] = {"/tmp/cd/gz", "/tmp/cd/plain", "/tmp/cd/pat", "/tmp/cd/lim",
					   "/tmp/cd/helper", "/tmp/cd/thr", "/tmp/cd/own", "/tmp/cd/link"};
	for (unsigned i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		d |= cd_mkdir(dirs[i], 0755);
	ut_case("setup", m == 0 && d == 0, "mount=%d mkdir=%d errno=%d", m, d, errno);
	default_gzip_file();
	temp_name_taken();
	plain_file_parsed();
	threads_noted();
	name_pattern();
	size_limit();
	helper_pipe();
	ut_end();
	ut_finish();
}
