/* inotify through real system calls: a watched directory reports creation,
 * modification (merged), moves with a shared cookie and deletion; a watched
 * file reports its own deletion; removing a watch leaves IN_IGNORED; a
 * small queue ends in one overflow record; and reads refuse short buffers
 * and do not block on a non-blocking instance. */
#include "rt_inotify.h"
#include <orvane/abi/errno.h>

/* One record as drain() copies it out of the read buffer. name holds 31 bytes and a NUL, enough
   for the longest name used here, the 16 bytes of "sixteen-chars.xy". */
struct rec {
	int wd;
	uint32_t mask, cookie, len;
	char name[32];
};

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int rename_(const char *a, const char *b) { return (int)SC2(SYS_rename, a, b); }
static int mount_(const char *src, const char *dir, const char *type) { return (int)SC4(SYS_mount, src, dir, type, 0); }
static int umount_(const char *dir) { return (int)SC1(SYS_umount, dir); }

/* Reads what is queued (the instance must be non-blocking) into recs; the
 * count, or -1 on a read error or a malformed record. */
static int drain(int fd, struct rec *recs, int max, long *bytes)
{
	/* Each call overwrites this buffer, so the fields are copied into recs and callers never keep
	   pointers into it. */
	static char buf[4096];
	long n = read(fd, buf, sizeof(buf));
	if (bytes)
		*bytes = n;
	/* An empty queue counts as 0 records, not as a failure, so a case can check that nothing was
	   reported. *bytes is -1 then. */
	if (n < 0)
		return errno == EAGAIN ? 0 : -1;
	int count = 0;
	for (long off = 0; off < n; count++) {
		struct inotify_event_user *e = (struct inotify_event_user *)(buf + off);
		const char *name = (const char *)(e + 1);
		/* A record is a 16-byte header and len bytes of padded name, and must end inside what was
		   read. More than max records is a failure too, not a silent cut, so a count such as n ==
		   2 also proves that nothing else was queued. */
		if (count >= max || off + 16 + (long)e->len > n || (e->len % 16) != 0)
			return -1;
		struct rec *r = &recs[count];
		r->wd = e->wd;
		r->mask = e->mask;
		r->cookie = e->cookie;
		r->len = e->len;
		r->name[0] = 0;
		if (e->len) {
			/* the name, its NUL and only NULs up to len */
			size_t l = strlen(name);
			/* l >= e->len would mean that the NUL lies outside the record's own name field. A
			   16-byte name therefore needs len 32, as len 16 leaves no room for its NUL. */
			if (l >= sizeof(r->name) || l >= e->len)
				return -1;
			for (size_t i = l; i < e->len; i++)
				if (name[i])
					return -1;
			memcpy(r->name, name, l + 1);
		}
		/* For "a.txt" the step is 16 + 16 = 32 bytes. */
		off += 16 + e->len;
	}
	return count;
}

/* Opens without O_TRUNC, so an existing file keeps its contents and is written from its start.
   With times 0 it only makes sure the file exists and writes nothing: a new file then causes
   IN_CREATE in its directory but no IN_MODIFY. */
static int put_file(const char *path, const char *text, int times)
{
	int fd = open(path, O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return -1;
	for (int i = 0; i < times; i++)
		write(fd, text, strlen(text));
	close(fd);
	return 0;
}

static void instances(void)
{
	int bad = inotify_init1(0x1);
	/* errno is saved right after the call wherever other calls come before the check, since they
	   may change it. */
	int bad_errno = errno;
	ut_case("init1-bad-flags", bad < 0 && bad_errno == EINVAL, "ret=%d errno=%d", bad, bad_errno);
	int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	char buf[64];
	long n = fd >= 0 ? read(fd, buf, sizeof(buf)) : 0;
	ut_case("nonblocking-read-eagain", fd >= 0 && n < 0 && errno == EAGAIN, "fd=%d n=%ld errno=%d", fd, n, errno);
	/* Descriptors count from 1 in a new instance. Adding "/" again finds the watch it already has,
	   so it gives 1 and not 3. */
	int w1 = inotify_add_watch(fd, "/", IN_CREATE), w2 = inotify_add_watch(fd, "/tests", IN_CREATE);
	int again = inotify_add_watch(fd, "/", IN_DELETE);
	int none = inotify_add_watch(fd, "/no-such", IN_CREATE);
	int none_errno = errno;
	/* The path is this test's own program, a plain file, so IN_ONLYDIR must turn it down with
	   ENOTDIR. */
	int notdir = inotify_add_watch(fd, "/tests/inotify_test", IN_CREATE | IN_ONLYDIR);
	int notdir_errno = errno;
	ut_case("watch-descriptors", w1 == 1 && w2 == 2 && again == 1 && none < 0 && none_errno == ENOENT &&
					     notdir < 0 && notdir_errno == ENOTDIR,
		"w1=%d w2=%d again=%d none=%d/%d notdir=%d/%d", w1, w2, again, none, none_errno, notdir,
		notdir_errno);
	/* A second add replaces the mask, unless it adds to it. */
	int fd2 = inotify_init1(IN_NONBLOCK);
	int m1 = inotify_add_watch(fd2, "/tests", IN_CREATE);
	/* The mask is now IN_DELETE alone, so making m-a must leave the queue empty (replaced == 0). */
	int m2 = inotify_add_watch(fd2, "/tests", IN_DELETE);
	put_file("/tests/m-a", "", 0);
	struct rec r[4];
	int replaced = drain(fd2, r, 4, 0);
	/* With IN_MASK_ADD the mask becomes IN_DELETE and IN_CREATE together: making m-b and unlinking
	   m-a give two records, in that order. */
	int m3 = inotify_add_watch(fd2, "/tests", IN_CREATE | IN_MASK_ADD);
	put_file("/tests/m-b", "", 0);
	unlink("/tests/m-a");
	int added = drain(fd2, r, 4, 0);
	ut_case("mask-replace-and-add", m1 > 0 && m2 == m1 && m3 == m1 && replaced == 0 && added == 2 &&
						r[0].mask == IN_CREATE && r[1].mask == IN_DELETE,
		"wd=%d,%d,%d replaced=%d added=%d", m1, m2, m3, replaced, added);
	unlink("/tests/m-b");
	close(fd2);
	/* Descriptor 0 is open but is no inotify instance, hence EINVAL. */
	int notino = inotify_add_watch(0, "/", IN_CREATE);
	ut_case("add-watch-not-inotify", notino < 0 && errno == EINVAL, "ret=%d errno=%d", notino, errno);
	close(fd);
}

/* One instance serves all the steps, and each step drains it, so the next starts with an empty
   queue. /w stays behind for the functions that follow. */
static void directory_events(void)
{
	int fd = inotify_init1(IN_NONBLOCK);
	int ok = mkdir_("/w", 0755) == 0;
	/* Opens and closes are not in the mask, so put_file() and the writes below leave only the
	   records the cases name. */
	int wd = inotify_add_watch(fd, "/w", IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO);
	struct rec r[8];
	long bytes = 0;

	put_file("/w/a.txt", "", 0);
	int n = drain(fd, r, 8, &bytes);
	ut_case("create", ok && wd > 0 && n == 1 && bytes == 32 && r[0].wd == wd && r[0].mask == IN_CREATE &&
				  r[0].cookie == 0 && r[0].len == 16 && !strcmp(r[0].name, "a.txt"),
		"wd=%d n=%d bytes=%ld mask=0x%x len=%u name=%s", wd, n, bytes, n > 0 ? r[0].mask : 0,
		n > 0 ? r[0].len : 0, n > 0 ? r[0].name : "");

	/* Two writes without a read between them leave one record; the
	 * bytes-available ioctl counts it. */
	int wfd = open("/w/a.txt", O_WRONLY, 0);
	write(wfd, "x", 1);
	write(wfd, "y", 1);
	close(wfd);
	int avail = -1;
	/* Merged, the two writes take 16 + 16 = 32 bytes; as two records they would make 64. */
	int ir = rt_ioctl(fd, FIONREAD, &avail);
	n = drain(fd, r, 8, &bytes);
	ut_case("modify-merged", ir == 0 && avail == 32 && n == 1 && r[0].mask == IN_MODIFY && !strcmp(r[0].name, "a.txt"),
		"ioctl=%d avail=%d n=%d mask=0x%x", ir, avail, n, n > 0 ? r[0].mask : 0);

	/* A long name gets a longer pad: 15 bytes fit len 16, 16 need 32. */
	put_file("/w/fifteen-chars.x", "", 0);
	put_file("/w/sixteen-chars.xy", "", 0);
	n = drain(fd, r, 8, &bytes);
	ut_case("name-padding", n == 2 && r[0].len == 16 && r[1].len == 32 && bytes == 16 + 16 + 16 + 32,
		"n=%d len=%u,%u bytes=%ld", n, n > 0 ? r[0].len : 0, n > 1 ? r[1].len : 0, bytes);

	ok = rename_("/w/a.txt", "/w/b.txt") == 0;
	n = drain(fd, r, 8, &bytes);
	ut_case("move-cookie", ok && n == 2 && r[0].mask == IN_MOVED_FROM && !strcmp(r[0].name, "a.txt") &&
				       r[1].mask == IN_MOVED_TO && !strcmp(r[1].name, "b.txt") && r[0].cookie != 0 &&
				       r[0].cookie == r[1].cookie,
		"n=%d masks=0x%x,0x%x cookies=%u,%u", n, n > 0 ? r[0].mask : 0, n > 1 ? r[1].mask : 0,
		n > 0 ? r[0].cookie : 0, n > 1 ? r[1].cookie : 0);

	/* Moves into another watched directory pair up across the two. */
	ok = mkdir_("/w2", 0755) == 0;
	/* Added to the same instance, so both halves of the move land in one queue, the source
	   directory's first. */
	int wd2 = inotify_add_watch(fd, "/w2", IN_MOVED_TO);
	ok = ok && rename_("/w/b.txt", "/w2/c.txt") == 0;
	n = drain(fd, r, 8, &bytes);
	ut_case("move-between-directories", ok && n == 2 && r[0].wd == wd && r[0].mask == IN_MOVED_FROM &&
						    r[1].wd == wd2 && r[1].mask == IN_MOVED_TO &&
						    r[0].cookie == r[1].cookie && r[0].cookie != 0,
		"n=%d wd=%d,%d cookies=%u,%u", n, n > 0 ? r[0].wd : 0, n > 1 ? r[1].wd : 0, n > 0 ? r[0].cookie : 0,
		n > 1 ? r[1].cookie : 0);

	ok = unlink("/w/fifteen-chars.x") == 0 && mkdir_("/w/sub", 0755) == 0;
	n = drain(fd, r, 8, &bytes);
	ut_case("delete", ok && n == 2 && r[0].mask == IN_DELETE && !strcmp(r[0].name, "fifteen-chars.x") &&
				  r[1].mask == (IN_CREATE | IN_ISDIR) && !strcmp(r[1].name, "sub"),
		"n=%d masks=0x%x,0x%x", n, n > 0 ? r[0].mask : 0, n > 1 ? r[1].mask : 0);

	/* A watched directory removed: its own end and its parent's record. */
	int swd = inotify_add_watch(fd, "/w/sub", IN_DELETE_SELF);
	ok = (int)SC1(SYS_rmdir, "/w/sub") == 0;
	n = drain(fd, r, 8, &bytes);
	int self = 0, ign = 0, del = 0;
	/* The order of the three records is left open here. n == 3 with all three flags set means each
	   came exactly once; if drain() fails, n is -1 and the loop does not run. */
	for (int i = 0; i < n; i++) {
		self |= r[i].wd == swd && r[i].mask == IN_DELETE_SELF;
		ign |= r[i].wd == swd && r[i].mask == IN_IGNORED;
		del |= r[i].wd == wd && r[i].mask == (IN_DELETE | IN_ISDIR) && !strcmp(r[i].name, "sub");
	}
	ut_case("rmdir", ok && swd > 0 && n == 3 && self && ign && del, "n=%d self=%d ign=%d del=%d", n, self, ign, del);
	close(fd);
}

/* The hooks of open, write, read, close and chmod on a watched file. */
static void file_events(void)
{
	int fd = inotify_init1(IN_NONBLOCK);
	put_file("/w/e", "", 0);
	/* Added after put_file(), so the open and close that made the file are not reported. */
	int wd = inotify_add_watch(fd, "/w/e", IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
						     IN_ATTRIB);
	int f = open("/w/e", O_RDWR, 0);
	char c;
	write(f, "e", 1);
	/* The write left the offset at 1, the end of the file; going back to 0 gives the read a byte
	   to return. The seek itself queues nothing, so want has no entry for it. */
	SC3(SYS_lseek, f, 0, 0);
	read(f, &c, 1);
	close(f);
	f = open("/w/e", O_RDONLY, 0);
	close(f);
	int ok = (int)SC2(SYS_chmod, "/w/e", 0600) == 0;
	struct rec r[10];
	int n = drain(fd, r, 10, 0);
	const uint32_t want[] = {IN_OPEN, IN_MODIFY, IN_ACCESS, IN_CLOSE_WRITE, IN_OPEN, IN_CLOSE_NOWRITE, IN_ATTRIB};
	/* Starting from n == 7 keeps the loop away from records drain() did not fill. len must be 0,
	   as a watch on the file itself carries no name. */
	int same = n == 7;
	for (int i = 0; same && i < 7; i++)
		same = r[i].wd == wd && r[i].mask == want[i] && r[i].len == 0;
	ut_case("file-events", ok && wd > 0 && same, "n=%d masks=0x%x,0x%x,0x%x,0x%x,0x%x,0x%x,0x%x", n,
		n > 0 ? r[0].mask : 0, n > 1 ? r[1].mask : 0, n > 2 ? r[2].mask : 0, n > 3 ? r[3].mask : 0,
		n > 4 ? r[4].mask : 0, n > 5 ? r[5].mask : 0, n > 6 ? r[6].mask : 0);
	close(fd);
}

static void watch_ends(void)
{
	int fd = inotify_init1(IN_NONBLOCK);
	struct rec r[8];
	put_file("/w/f", "", 0);
	/* The directory goes first, so fwd is the higher descriptor; the case checks that, and
	   wd-not-reused below relies on it. */
	int dwd = inotify_add_watch(fd, "/w", IN_DELETE);
	int fwd = inotify_add_watch(fd, "/w/f", IN_DELETE_SELF);
	int ok = unlink("/w/f") == 0;
	int n = drain(fd, r, 8, 0);
	/* The file's own deletion and its IN_IGNORED, and the directory's
	 * record of the name. */
	int self = -1, ign = -1, del = -1;
	/* Positions are kept, not just flags, because IN_IGNORED must come after IN_DELETE_SELF. The
	   directory's record may stand anywhere. */
	for (int i = 0; i < n; i++) {
		if (r[i].wd == fwd && r[i].mask == IN_DELETE_SELF)
			self = i;
		if (r[i].wd == fwd && r[i].mask == IN_IGNORED)
			ign = i;
		if (r[i].wd == dwd && r[i].mask == IN_DELETE && !strcmp(r[i].name, "f"))
			del = i;
	}
	ut_case("delete-self", ok && fwd > dwd && n == 3 && self >= 0 && ign > self && del >= 0, "n=%d self=%d ign=%d del=%d",
		n, self, ign, del);

	int rm = inotify_rm_watch(fd, dwd);
	n = drain(fd, r, 8, 0);
	int again = inotify_rm_watch(fd, dwd);
	int again_errno = errno;
	/* This watch ended by itself when the file was deleted, so its descriptor is as invalid as one
	   removed by hand. */
	int stale = inotify_rm_watch(fd, fwd);
	int stale_errno = errno;
	ut_case("rm-watch-ignored", rm == 0 && n == 1 && r[0].wd == dwd && r[0].mask == IN_IGNORED && r[0].len == 0 &&
					    again < 0 && again_errno == EINVAL && stale < 0 && stale_errno == EINVAL,
		"rm=%d n=%d mask=0x%x again=%d/%d stale=%d/%d", rm, n, n > 0 ? r[0].mask : 0, again, again_errno, stale,
		stale_errno);
	/* Descriptors are never handed out twice. */
	int next = inotify_add_watch(fd, "/w", IN_DELETE);
	ut_case("wd-not-reused", next > fwd, "next=%d last=%d", next, fwd);

	/* A one-shot watch: its first event, then IN_IGNORED. */
	put_file("/w/once", "", 0);
	int owd = inotify_add_watch(fd, "/w/once", IN_MODIFY | IN_ONESHOT);
	/* The first write uses up the watch, so the second finds none and adds no record. */
	put_file("/w/once", "a", 1);
	put_file("/w/once", "b", 1);
	n = drain(fd, r, 8, 0);
	ut_case("oneshot", n == 2 && r[0].wd == owd && r[0].mask == IN_MODIFY && r[1].wd == owd && r[1].mask == IN_IGNORED,
		"n=%d masks=0x%x,0x%x", n, n > 0 ? r[0].mask : 0, n > 1 ? r[1].mask : 0);
	close(fd);
}

static void reads(void)
{
	/* A blocking instance: each read here must have a record queued or on its way, or the test
	   hangs. */
	int fd = inotify_init1(0);
	put_file("/w/r", "", 0);
	int wd = inotify_add_watch(fd, "/w", IN_CREATE);
	put_file("/w/r2", "", 0);
	char buf[64];
	/* The record for "r2" takes 32 bytes and does not fit in 20. The refused read must leave it
	   queued, which the full read after it proves by returning 32. */
	long short_n = read(fd, buf, 20);
	int short_errno = errno;
	long n = read(fd, buf, sizeof(buf));
	ut_case("short-buffer-einval", wd > 0 && short_n < 0 && short_errno == EINVAL && n == 32,
		"short=%ld errno=%d then=%ld", short_n, short_errno, n);

	/* poll: readable only while something is queued */
	struct {
		/* Laid out like struct pollfd; the 1 in events is POLLIN. Both polls have a timeout of 0,
		   so they report the state without waiting. */
		int fd;
		short events, revents;
	} pfd = {fd, 1, 0};
	int empty = (int)SC3(SYS_poll, &pfd, 1, 0);
	short empty_revents = pfd.revents;
	put_file("/w/r3", "", 0);
	pfd.revents = 0;
	int ready = (int)SC3(SYS_poll, &pfd, 1, 0);
	ut_case("poll", empty == 0 && empty_revents == 0 && ready == 1 && pfd.revents == 1, "empty=%d/%d ready=%d/%d",
		empty, empty_revents, ready, pfd.revents);
	/* Takes the record of r3. Left in the queue, it would satisfy the read below before the child
	   had done anything. */
	n = read(fd, buf, sizeof(buf));

	/* A blocking read waits for the child's creation. */
	int pid = fork();
	if (pid == 0) {
		/* If the child runs before the parent reads, the record is simply waiting already; the
		   case holds either way. */
		put_file("/w/from-child", "", 0);
		_exit(0);
	}
	n = read(fd, buf, sizeof(buf));
	struct inotify_event_user *e = (struct inotify_event_user *)buf;
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("blocking-read", n == 32 && e->mask == IN_CREATE && !strcmp((const char *)(e + 1), "from-child"), "n=%ld errno=%d", n,
		errno);
	close(fd);
}

static void overflow(void)
{
	mkdir_("/proc", 0555);
	/* This mount also serves limits(), which writes to the same directory. */
	int ok = mount_("proc", "/proc", "proc") == 0 &&
		 rt_write_text("/proc/sys/fs/inotify/max_queued_events", "3\n") == 0;
	/* The instance takes its queue limit when it is made. It must be created between the two
	   writes, and it keeps 3 after the setting is back at 16384. */
	int fd = inotify_init1(IN_NONBLOCK);
	ok = ok && rt_write_text("/proc/sys/fs/inotify/max_queued_events", "16384\n") == 0;
	put_file("/w/q", "", 0);
	int wd = inotify_add_watch(fd, "/w/q", IN_MODIFY | IN_ACCESS);
	int q = open("/w/q", O_RDWR, 0);
	char c;
	/* alternate, so that no two neighbours merge */
	for (int i = 0; i < 4; i++) {
		/* Four rounds offer eight events. The first three (modify, access, modify) fill the queue,
		   the fourth leaves the overflow record with wd -1, and the rest are lost: n is 4. */
		write(q, "z", 1);
		SC3(SYS_lseek, q, 0, 0);
		read(q, &c, 1);
	}
	close(q);
	struct rec r[8];
	int n = drain(fd, r, 8, 0);
	ut_case("queue-overflow", ok && wd > 0 && n == 4 && r[0].mask == IN_MODIFY && r[1].mask == IN_ACCESS &&
					  r[3].wd == -1 && r[3].mask == IN_Q_OVERFLOW && r[3].len == 0,
		"ok=%d n=%d last wd=%d mask=0x%x", ok, n, n > 0 ? r[n - 1].wd : 0, n > 0 ? r[n - 1].mask : 0);
	close(fd);
}

/* The per-user limits, lowered through /proc/sys/fs/inotify. */
static void limits(void)
{
	/* The count is per user, so this relies on the earlier functions having closed their
	   instances. a and b then use up the limit, c fails, and closing b makes room for d. */
	int ok = rt_write_text("/proc/sys/fs/inotify/max_user_instances", "2\n") == 0;
	int a = inotify_init1(0), b = inotify_init1(0);
	int c = inotify_init1(0);
	int c_errno = errno;
	close(b);
	int d = inotify_init1(0);
	/* The write stands before && ok so that the limit is put back even when lowering it failed. */
	ok = rt_write_text("/proc/sys/fs/inotify/max_user_instances", "256\n") == 0 && ok;
	ut_case("instance-limit", ok && a >= 0 && b >= 0 && c < 0 && c_errno == EMFILE && d >= 0,
		"ok=%d a=%d b=%d c=%d/%d d=%d", ok, a, b, c, c_errno, d);

	ok = rt_write_text("/proc/sys/fs/inotify/max_user_watches", "1\n") == 0;
	int w1 = inotify_add_watch(a, "/w", IN_CREATE);
	int w2 = inotify_add_watch(a, "/", IN_CREATE);
	int w2_errno = errno;
	/* Changing the mask of a watch that exists needs no new one, so it works at the limit and
	   returns w1. */
	int same = inotify_add_watch(a, "/w", IN_DELETE);
	ok = rt_write_text("/proc/sys/fs/inotify/max_user_watches", "8192\n") == 0 && ok;
	ut_case("watch-limit", ok && w1 > 0 && w2 < 0 && w2_errno == ENOSPC && same == w1,
		"ok=%d w1=%d w2=%d/%d same=%d", ok, w1, w2, w2_errno, same);
	close(a);
	close(d);
}

/* Unmounting tells each watch, then ends it. */
static void unmount(void)
{
	int fd = inotify_init1(IN_NONBLOCK);
	int ok = mkdir_("/m", 0755) == 0 && mount_("none", "/m", "ramfs") == 0 && put_file("/m/f", "", 0) == 0;
	/* The mask asks only for IN_MODIFY; IN_UNMOUNT and IN_IGNORED are sent without being asked
	   for. The watch must not keep the file system busy, or the unmount below would fail. */
	int wd = inotify_add_watch(fd, "/m/f", IN_MODIFY);
	ok = ok && umount_("/m") == 0;
	struct rec r[8];
	int n = drain(fd, r, 8, 0);
	ut_case("unmount", ok && wd > 0 && n == 2 && r[0].wd == wd && r[0].mask == IN_UNMOUNT && r[1].wd == wd &&
				   r[1].mask == IN_IGNORED,
		"ok=%d errno=%d n=%d masks=0x%x,0x%x", ok, errno, n, n > 0 ? r[0].mask : 0, n > 1 ? r[1].mask : 0);
	close(fd);
}

/* The order matters: directory_events() makes /w, which the functions up to limits() use, and
   overflow() mounts the /proc that limits() writes to. */
int main(void)
{
	ut_begin("inotify_test");
	instances();
	directory_events();
	file_events();
	watch_ends();
	reads();
	overflow();
	limits();
	unmount();
	ut_finish();
}
