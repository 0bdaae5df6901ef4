/* System V IPC between processes: message selection by type, the size and
 * wait limits, semaphore sets with undo at exit, shared memory seen by a
 * forked child and kept until its last detach, and id reuse. */
#include "rt_ipc.h"
#include "rt_sig.h"
#include <orvane/abi/sysctl.h>

struct msg {
	int32_t type;
	char text[64];
};

static void nap(int ms)
{
	struct timespec t = {0, ms * 1000000};
	nanosleep(&t, 0);
}

static int wait_child(int pid)
{
	int st = -1;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return (st & 0x7f) ? 1000 + (st & 0x7f) : (st >> 8) & 0xff;
}

static int send_(int q, int type, const char *text, int flg)
{
	struct msg m;
	m.type = type;
	int n = (int)strlen(text);
	memcpy(m.text, text, (size_t)n);
	return rt_msgsnd(q, &m, n, flg);
}

/* The type received, or -errno. */
static int recv_type(int q, long want, int flg)
{
	struct msg m;
	long n = rt_msgrcv(q, &m, sizeof(m.text), want, flg | IPC_NOWAIT);
	return n < 0 ? -errno : m.type;
}

static void msg_selection(void)
{
	int q = rt_msgget(IPC_PRIVATE, 0600);
	ut_case("msgget-private", q >= 0, "q=%d errno=%d", q, errno);

	static const int types[] = {7, 3, 5, 2};
	for (int i = 0; i < 4; i++)
		send_(q, types[i], "x", 0);
	/* Lowest type not above 5, then the oldest, then exact, then except. */
	static const struct {
		long want;
		int flg;
		int expect;
	} cases[] = {
		{-5, 0, 2}, {0, 0, 7}, {5, 0, 5}, {3, MSG_EXCEPT, -ENOMSG}, {3, 0, 3}, {0, 0, -ENOMSG},
	};
	char got[96] = "";
	int ok = 1;
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r = recv_type(q, cases[i].want, cases[i].flg);
		int len = (int)strlen(got);
		snprintf(got + len, sizeof(got) - (size_t)len, " %d", r);
		ok = ok && r == cases[i].expect;
	}
	ut_case("msgrcv-type-selection", ok, "got%s", got);

	/* A type-1 message ends the lowest-type scan at once. */
	send_(q, 7, "a", 0);
	send_(q, 1, "b", 0);
	send_(q, 2, "c", 0);
	int first = recv_type(q, -5, 0);
	send_(q, 4, "d", 0);
	int except = recv_type(q, 7, MSG_EXCEPT);
	ut_case("msgrcv-lowest-and-except", first == 1 && except == 2, "first=%d except=%d", first, except);
	while (recv_type(q, 0, 0) > 0)
		;

	/* Too small a buffer: E2BIG and the message stays; MSG_NOERROR cuts it. */
	send_(q, 9, "0123456789", 0);
	struct msg m;
	long small = rt_msgrcv(q, &m, 4, 0, IPC_NOWAIT);
	int e2big = small == -1 && errno == E2BIG;
	memset(m.text, 0, sizeof(m.text));
	long cut = rt_msgrcv(q, &m, 4, 0, IPC_NOWAIT | MSG_NOERROR);
	ut_case("msgrcv-e2big-then-noerror", e2big && cut == 4 && !memcmp(m.text, "0123", 4) && m.text[4] == 0,
		"small=%ld cut=%ld", small, cut);

	/* Size and type limits of send. */
	static char big[8200];
	memset(big, 'z', sizeof(big));
	((struct msg *)big)->type = 1;
	int over = rt_msgsnd(q, big, 8193, IPC_NOWAIT) == -1 && errno == EINVAL;
	int at = rt_msgsnd(q, big, 8192, IPC_NOWAIT);
	int type0 = send_(q, 0, "t", 0) == -1 && errno == EINVAL;
	long back = rt_msgrcv(q, big, 8192, 1, IPC_NOWAIT);
	ut_case("msgsnd-limits", over && at == 0 && type0 && back == 8192, "at=%d back=%ld errno=%d", at, back, errno);

	/* A full queue refuses IPC_NOWAIT senders with EAGAIN. */
	struct sysv_msqid64_user ds;
	int st = rt_msgctl(q, IPC_STAT | IPC_64, &ds);
	ds.msg_qbytes = 16;
	int set = rt_msgctl(q, IPC_SET | IPC_64, &ds);
	int s1 = send_(q, 1, "0123456789", IPC_NOWAIT);
	int s2 = send_(q, 1, "0123456789", IPC_NOWAIT) == -1 && errno == EAGAIN;
	rt_msgctl(q, IPC_STAT | IPC_64, &ds);
	ut_case("msgsnd-full-queue-eagain", st == 0 && set == 0 && s1 == 0 && s2 && ds.msg_qnum == 1 && ds.msg_cbytes == 10,
		"qnum=%u cbytes=%u qbytes=%u", ds.msg_qnum, ds.msg_cbytes, ds.msg_qbytes);

	/* A sleeping sender goes on once a receiver makes room. */
	int pid = fork();
	if (pid == 0)
		_exit(send_(q, 2, "abcdefghij", 0) == 0 ? 0 : 1);
	nap(50);
	int r1 = recv_type(q, 1, 0);
	int cs = wait_child(pid);
	int r2 = recv_type(q, 2, 0);
	ut_case("msgsnd-blocked-sender-resumes", r1 == 1 && cs == 0 && r2 == 2, "r1=%d child=%d r2=%d", r1, cs, r2);

	/* A waiting receiver gets a matching message straight from a sender,
	 * and removing the queue wakes a waiter with EIDRM. */
	pid = fork();
	if (pid == 0) {
		struct msg cm;
		long n = rt_msgrcv(q, &cm, sizeof(cm.text), 6, 0);
		if (n != 3 || cm.type != 6 || memcmp(cm.text, "six", 3))
			_exit(1);
		n = rt_msgrcv(q, &cm, sizeof(cm.text), 8, 0);
		_exit(n == -1 && errno == EIDRM ? 0 : 2);
	}
	nap(50);
	send_(q, 5, "five", 0);
	send_(q, 6, "six", 0);
	nap(50);
	rt_msgctl(q, IPC_STAT | IPC_64, &ds);
	int queued = ds.msg_qnum;
	int five = recv_type(q, 5, 0);
	nap(50);
	int rm = rt_msgctl(q, IPC_RMID, 0);
	cs = wait_child(pid);
	int gone = rt_msgctl(q, IPC_STAT | IPC_64, &ds) == -1 && errno == EINVAL;
	ut_case("msgrcv-waiter-and-removal", queued == 1 && five == 5 && rm == 0 && cs == 0 && gone,
		"queued=%d five=%d child=%d", queued, five, cs);
}

/* A waiter whose buffer is too small gets E2BIG and the message stays
 * queued; removal wakes a blocked sender with EIDRM. */
static void msg_waiters(void)
{
	int q = rt_msgget(IPC_PRIVATE, 0600);
	int pid = fork();
	if (pid == 0) {
		struct msg cm;
		long n = rt_msgrcv(q, &cm, 4, 9, 0);
		_exit(n == -1 && errno == E2BIG ? 0 : 1);
	}
	nap(50);
	send_(q, 9, "0123456789", 0);
	int cs = wait_child(pid);
	struct sysv_msqid64_user ds;
	rt_msgctl(q, IPC_STAT | IPC_64, &ds);
	ut_case("msgrcv-small-waiter-e2big", cs == 0 && ds.msg_qnum == 1, "child=%d qnum=%u", cs, ds.msg_qnum);

	ds.msg_qbytes = 10;
	rt_msgctl(q, IPC_SET | IPC_64, &ds);
	pid = fork();
	if (pid == 0)
		_exit(send_(q, 1, "x", 0) == -1 && errno == EIDRM ? 0 : 1);
	nap(50);
	int rm = rt_msgctl(q, IPC_RMID, 0);
	cs = wait_child(pid);
	ut_case("msgsnd-blocked-sender-eidrm", rm == 0 && cs == 0, "rm=%d child=%d", rm, cs);
}

static void on_usr1(int sig) { (void)sig; }

/* A signal with a handler ends a semaphore wait and a receive with EINTR. */
static void signal_interrupts(void)
{
	int s = rt_semget(IPC_PRIVATE, 1, 0600);
	int q = rt_msgget(IPC_PRIVATE, 0600);
	int pid = fork();
	if (pid == 0) {
		handle(SIGUSR1, (void (*)())on_usr1, 0, 0);
		struct sembuf w = {0, -1, 0};
		if (rt_semop(s, &w, 1) != -1 || errno != EINTR)
			_exit(1);
		struct msg cm;
		_exit(rt_msgrcv(q, &cm, sizeof(cm.text), 0, 0) == -1 && errno == EINTR ? 0 : 2);
	}
	nap(50);
	kill(pid, SIGUSR1);
	nap(50);
	kill(pid, SIGUSR1);
	int cs = wait_child(pid);
	int ncnt = rt_semctl(s, 0, GETNCNT, 0);
	ut_case("signal-ends-sem-and-msg-waits", cs == 0 && ncnt == 0, "child=%d ncnt=%d", cs, ncnt);
	rt_semctl(s, 0, IPC_RMID, 0);
	rt_msgctl(q, IPC_RMID, 0);
}

static void ids_and_keys(void)
{
	int a = rt_msgget(0x1234, IPC_CREAT | 0600);
	int again = rt_msgget(0x1234, 0);
	int excl = rt_msgget(0x1234, IPC_CREAT | IPC_EXCL | 0600) == -1 && errno == EEXIST;
	int missing = rt_msgget(0x4321, 0) == -1 && errno == ENOENT;
	rt_msgctl(a, IPC_RMID, 0);
	int b = rt_msgget(0x1234, IPC_CREAT | 0600);
	/* Same slot, new sequence: the old id is stale, not an alias. */
	int stale = rt_msgctl(a, IPC_STAT | IPC_64, &(struct sysv_msqid64_user){}) == -1 && errno == EIDRM;
	ut_case("ids-keys-and-reuse", a >= 0 && again == a && excl && missing && b >= 0 && b != a &&
				      b % 32768 == a % 32768 && stale,
		"a=%d b=%d", a, b);
	rt_msgctl(b, IPC_RMID, 0);

	struct sysv_msginfo_user info;
	int mx = rt_msgctl(0, IPC_INFO, &info);
	ut_case("msgctl-ipc-info", mx >= 0 && info.msgpool == 256 && info.msgmap == 0x4000 && info.msgmax == 8192 &&
				      info.msgmnb == 16384,
		"pool=%d map=%d max=%d mnb=%d", info.msgpool, info.msgmap, info.msgmax, info.msgmnb);
}

static void sem_values(void)
{
	int s = rt_semget(IPC_PRIVATE, 3, 0600);
	uint16_t vals[3] = {1, 0, 5};
	int set = rt_semctl(s, 0, SETALL, (unsigned long)vals);
	uint16_t back[3] = {9, 9, 9};
	int get = rt_semctl(s, 0, GETALL, (unsigned long)back);
	int v2 = rt_semctl(s, 2, GETVAL, 0);
	ut_case("sem-setall-getall-getval", s >= 0 && set == 0 && get == 0 && back[0] == 1 && back[1] == 0 &&
						back[2] == 5 && v2 == 5,
		"s=%d %u %u %u v2=%d", s, back[0], back[1], back[2], v2);

	/* The whole list or nothing: sem 1 is not raised when sem 0 would block. */
	struct sembuf ops[2] = {{1, 1, 0}, {0, -10, IPC_NOWAIT}};
	int blocked = rt_semop(s, ops, 2) == -1 && errno == EAGAIN;
	int untouched = rt_semctl(s, 1, GETVAL, 0) == 0;
	struct sembuf none = {0, 0, 0};
	int zero = rt_semop(s, &none, 0) == -1 && errno == EINVAL;
	struct sembuf past = {3, 1, 0};
	int fbig = rt_semop(s, &past, 1) == -1 && errno == EFBIG;
	struct sembuf huge = {2, 32767, 0};
	int range = rt_semop(s, &huge, 1) == -1 && errno == ERANGE;
	int setrange = rt_semctl(s, 0, SETVAL, 32768) == -1 && errno == ERANGE;
	ut_case("semop-errors-and-rollback", blocked && untouched && zero && fbig && range && setrange,
		"blocked=%d untouched=%d zero=%d fbig=%d range=%d setrange=%d", blocked, untouched, zero, fbig,
		range, setrange);

	struct timespec t = {0, 50000000};
	struct sembuf wait1 = {1, -1, 0};
	int timed = rt_semtimedop(s, &wait1, 1, &t) == -1 && errno == EAGAIN;
	ut_case("semtimedop-timeout", timed, "errno=%d", errno);

	/* SEM_UNDO is reversed at exit: the child's -1 on sem 0 and +2 on sem 1. */
	int pid = fork();
	if (pid == 0) {
		struct sembuf u[2] = {{0, -1, SEM_UNDO}, {1, 2, SEM_UNDO}};
		_exit(rt_semop(s, u, 2) == 0 && rt_semctl(s, 1, GETVAL, 0) == 2 ? 0 : 1);
	}
	int cs = wait_child(pid);
	int a0 = rt_semctl(s, 0, GETVAL, 0), a1 = rt_semctl(s, 1, GETVAL, 0);
	int lastpid = rt_semctl(s, 0, GETPID, 0);
	ut_case("sem-undo-at-exit", cs == 0 && a0 == 1 && a1 == 0 && lastpid == pid, "child=%d v0=%d v1=%d pid=%d/%d",
		cs, a0, a1, lastpid, pid);

	/* An undo of -3 on a value of 1 stops at 0. The child waits on sem 2
	 * (value 0 after SETVAL) until the parent lowered sem 1. */
	rt_semctl(s, 2, SETVAL, 0);
	pid = fork();
	if (pid == 0) {
		struct sembuf up = {1, 3, SEM_UNDO}, w = {2, -1, 0};
		_exit(rt_semop(s, &up, 1) == 0 && rt_semop(s, &w, 1) == 0 ? 0 : 1);
	}
	nap(50);
	int ncnt = rt_semctl(s, 2, GETNCNT, 0);
	struct sembuf down = {1, -2, 0}, go = {2, 1, 0};
	int d = rt_semop(s, &down, 1);
	int g = rt_semop(s, &go, 1);
	cs = wait_child(pid);
	int clamped = rt_semctl(s, 1, GETVAL, 0);
	ut_case("sem-undo-clamped-at-zero", ncnt == 1 && d == 0 && g == 0 && cs == 0 && clamped == 0,
		"ncnt=%d child=%d v1=%d", ncnt, cs, clamped);

	/* SETVAL drops every process's adjustment for that semaphore: the
	 * child's +1 with undo is not taken back at its exit. */
	pid = fork();
	if (pid == 0) {
		struct sembuf up = {0, 1, SEM_UNDO}, w = {2, -1, 0};
		_exit(rt_semop(s, &up, 1) == 0 && rt_semop(s, &w, 1) == 0 ? 0 : 1);
	}
	nap(50);
	int sv = rt_semctl(s, 0, SETVAL, 5);
	int g2 = rt_semop(s, &go, 1);
	cs = wait_child(pid);
	int kept = rt_semctl(s, 0, GETVAL, 0);
	ut_case("sem-setval-clears-undo", sv == 0 && g2 == 0 && cs == 0 && kept == 5, "child=%d v0=%d", cs, kept);

	int k = rt_semget(0x5e5e, 2, IPC_CREAT | 0600);
	int more = rt_semget(0x5e5e, 3, 0) == -1 && errno == EINVAL;
	int zero_ok = rt_semget(0x5e5e, 0, 0) == k;
	int fewer_ok = rt_semget(0x5e5e, 1, 0) == k;
	ut_case("semget-counts-of-existing-set", k >= 0 && more && zero_ok && fewer_ok, "k=%d", k);
	rt_semctl(k, 0, IPC_RMID, 0);

	/* Removal wakes a sleeper with EIDRM. */
	pid = fork();
	if (pid == 0) {
		struct sembuf w = {2, -1, 0};
		_exit(rt_semop(s, &w, 1) == -1 && errno == EIDRM ? 0 : 1);
	}
	nap(50);
	int rm = rt_semctl(s, 0, IPC_RMID, 0);
	cs = wait_child(pid);
	ut_case("sem-removal-wakes-sleeper", rm == 0 && cs == 0, "rm=%d child=%d", rm, cs);
}

static long read_file(const char *path, char *buf, long size);
static unsigned long meminfo_kb(const char *key);

static int contains(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

static void shm_shared(void)
{
	int bad0 = rt_shmget(IPC_PRIVATE, 0, 0600) == -1 && errno == EINVAL;
	int badmax = rt_shmget(IPC_PRIVATE, 0x2000001, 0600) == -1 && errno == EINVAL;
	int id = rt_shmget(0x5151, 8192, IPC_CREAT | 0600);
	int bigger = rt_shmget(0x5151, 16384, 0600) == -1 && errno == EINVAL;
	ut_case("shmget-sizes", bad0 && badmax && id >= 0 && bigger, "id=%d errno=%d", id, errno);

	char *p = rt_shmat(id, 0, 0);
	int remap = rt_shmat(id, 0, SHM_REMAP) == (void *)-1 && errno == EINVAL;
	int unaligned = rt_shmat(id, p + 1, 0) == (void *)-1 && errno == EINVAL;
	int over = rt_shmat(id, p, 0) == (void *)-1 && errno == EINVAL;
	int notstart = rt_shmdt(p + 4096) == -1 && errno == EINVAL;
	ut_case("shmat-shmdt-errors", p != (void *)-1 && remap && unaligned && over && notstart,
		"p=%p remap=%d unaligned=%d over=%d notstart=%d", (void *)p, remap, unaligned, over, notstart);
	if (p == (void *)-1)
		return;

	strcpy(p, "parent");
	strcpy(p + 4096, "page two");
	int pid = fork();
	if (pid == 0) {
		struct sysv_shmid64_user cds;
		if (strcmp(p, "parent") || strcmp(p + 4096, "page two"))
			_exit(1);
		if (rt_shmctl(id, IPC_STAT | IPC_64, &cds) || cds.shm_nattch != 2)
			_exit(2);
		strcpy(p + 100, "child");
		_exit(0);
	}
	int cs = wait_child(pid);
	ut_case("shm-shared-across-fork", cs == 0 && !strcmp(p + 100, "child"), "child=%d '%s'", cs, p + 100);

	/* Removed while attached: still usable, hidden from its key, gone after the last detach. */
	struct sysv_shmid64_user ds;
	int rm = rt_shmctl(id, IPC_RMID, 0);
	int st = rt_shmctl(id, IPC_STAT | IPC_64, &ds);
	int hidden = rt_shmget(0x5151, 8192, 0600) == -1 && errno == ENOENT;
	/* The listing shows the lost key and the destroy bit in the mode. */
	char list[512], row[64];
	read_file("/proc/sysvipc/shm", list, sizeof(list));
	snprintf(row, sizeof(row), "\n         0 %10d  1600       8192 ", id);
	int listed = contains(list, row);
	strcpy(p, "still");
	int dt = rt_shmdt(p);
	int gone = rt_shmctl(id, IPC_STAT | IPC_64, &ds) == -1 && errno == EINVAL;
	ut_case("shm-rmid-until-last-detach", rm == 0 && st == 0 && (ds.shm_perm.mode & SHM_DEST) && ds.shm_nattch == 1 &&
						  hidden && listed && dt == 0 && gone,
		"rm=%d st=%d mode=%o nattch=%u hidden=%d dt=%d gone=%d '%s'", rm, st, ds.shm_perm.mode, ds.shm_nattch, hidden,
		dt, gone, list);

	/* SHM_RND rounds an unaligned address down to its page. */
	int id2 = rt_shmget(IPC_PRIVATE, 4096, 0600);
	char *q = rt_shmat(id2, 0, 0);
	rt_shmdt(q);
	char *r = rt_shmat(id2, q + 10, SHM_RND);
	ut_case("shmat-shm-rnd", q != (void *)-1 && r == q, "q=%p r=%p", (void *)q, (void *)r);
	rt_shmdt(r);
	rt_shmctl(id2, IPC_RMID, 0);
}

/* Another user: no access through the other bits it lacks, no control,
 * no locking; what the other bits allow works. */
static void other_user(void)
{
	int q = rt_msgget(IPC_PRIVATE, 0602);
	int s = rt_semget(IPC_PRIVATE, 1, 0600);
	int m = rt_shmget(IPC_PRIVATE, 4096, 0600);
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setgid, 1000) || SC1(SYS_setuid, 1000))
			_exit(1);
		struct msg cm;
		if (rt_msgrcv(q, &cm, sizeof(cm.text), 0, IPC_NOWAIT) != -1 || errno != EACCES)
			_exit(2);
		if (send_(q, 3, "hi", IPC_NOWAIT))
			_exit(3);
		if (rt_msgctl(q, IPC_RMID, 0) != -1 || errno != EPERM)
			_exit(4);
		if (rt_semctl(s, 0, SETVAL, 1) != -1 || errno != EACCES)
			_exit(5);
		if (rt_shmat(m, 0, 0) != (void *)-1 || errno != EACCES)
			_exit(6);
		if (rt_shmctl(m, 11 /* SHM_LOCK */, 0) != -1 || errno != EPERM)
			_exit(7);
		_exit(0);
	}
	int cs = wait_child(pid);
	int got = recv_type(q, 3, 0);
	ut_case("other-user-permissions", q >= 0 && s >= 0 && m >= 0 && cs == 0 && got == 3, "child=%d got=%d", cs,
		got);
	rt_msgctl(q, IPC_RMID, 0);
	rt_semctl(s, 0, IPC_RMID, 0);
	rt_shmctl(m, IPC_RMID, 0);
}

static long read_file(const char *path, char *buf, long size)
{
	int fd = open(path, O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, buf, size - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

/* A /proc/meminfo figure in kB (0 when the line is missing). */
static unsigned long meminfo_kb(const char *key)
{
	static char info[2048];
	read_file("/proc/meminfo", info, sizeof(info));
	const char *p = info;
	size_t klen = strlen(key);
	while (*p && strncmp(p, key, klen) != 0) {
		while (*p && *p != '\n')
			p++;
		if (*p)
			p++;
	}
	if (!*p)
		return 0;
	p += klen;
	while (*p == ' ')
		p++;
	unsigned long v = 0;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (unsigned long)(*p++ - '0');
	return v;
}


static void proc_files(void)
{
	char buf[256];
	int fd = open("/proc/sysvipc/msg", O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	/* No queues left: the header line alone. */
	ut_case("proc-sysvipc-msg-header", n > 0 && !strncmp(buf, "       key      msqid perms", 27) &&
						   strchr(buf, '\n') == buf + n - 1,
		"n=%ld '%s'", n, buf);
	fd = open("/proc/sys/kernel/msgmax", O_RDONLY, 0);
	n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	ut_case("sysctl-msgmax", n > 0 && !strcmp(buf, "8192\n"), "'%s'", buf);

	/* The binary call reads the caller's limits too: kernel.sem, four words. */
	int name[2] = {1, 43};
	int32_t sem[4] = {0, 0, 0, 0};
	uint32_t len = 64;
	struct sysctl_call_args args = {(uint32_t)(uintptr_t)name, 2, (uint32_t)(uintptr_t)sem, (uint32_t)(uintptr_t)&len, 0, 0, {0}};
	long b = SC1(SYS__sysctl, &args);
	ut_case("sysctl-binary-sem", b == 0 && len == 16 && sem[0] == 250 && sem[1] == 32000 && sem[2] == 32 &&
					     sem[3] == 128,
		"b=%ld errno=%d len=%u %d %d %d %d", b, errno, len, sem[0], sem[1], sem[2], sem[3]);

	/* A hand-set msgmni stops the automatic one; turning it back on
	 * recomputes it from today's low memory (which has grown by the freed
	 * start-up code since the boot-time figure). */
	char computed[32], autov[32], after[32], want[32];
	read_file("/proc/sys/kernel/msgmni", computed, sizeof(computed));
	int w1 = rt_write_text("/proc/sys/kernel/msgmni", "100\n");
	read_file("/proc/sys/kernel/auto_msgmni", autov, sizeof(autov));
	int w2 = rt_write_text("/proc/sys/kernel/auto_msgmni", "1\n");
	read_file("/proc/sys/kernel/msgmni", after, sizeof(after));
	unsigned long lowmem = (meminfo_kb("MemTotal:") - meminfo_kb("HighTotal:")) / 4;
	unsigned long allowed = lowmem / 32 * 4096 / 16384;
	snprintf(want, sizeof(want), "%lu\n", allowed < 16 ? 16 : allowed > 32768 ? 32768 : allowed);
	ut_case("sysctl-msgmni-automatic", w1 == 0 && !strcmp(autov, "0\n") && w2 == 0 && !strcmp(after, want),
		"computed='%s' auto='%s' after='%s' want='%s'", computed, autov, after, want);
}

int main(void)
{
	ut_begin("ipc_test");
	SC2(SYS_mkdir, "/proc", 0555);
	SC4(SYS_mount, "proc", "/proc", "proc", 0);
	msg_selection();
	msg_waiters();
	signal_interrupts();
	ids_and_keys();
	sem_values();
	shm_shared();
	other_user();
	proc_files();
	ut_finish();
}
