/* Files through real system calls: a tree is made, listed, renamed and
 * removed, and data is piped from one process to another. */
#include "rt_dir.h"
#include <orvane/abi/errno.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int rmdir_(const char *p) { return (int)SC1(SYS_rmdir, p); }
static int rename_(const char *a, const char *b) { return (int)SC2(SYS_rename, a, b); }
static int pipe_(int fds[2]) { return (int)SC1(SYS_pipe, fds); }

/* O_EXCL makes an existing path fail in open, before anything is written, so errno still tells the
   caller why; a short write also counts as failure. */
static int put_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n == (long)strlen(text) ? 0 : -1;
}

static int file_is(const char *path, const char *text)
{
	char buf[64];
	return rt_read_file(path, buf, sizeof(buf)) >= 0 && strcmp(buf, text) == 0;
}

static void tree(void)
{
	char l[128] = "";
	/* The && chain stops at the first failing step, so the reported errno belongs to that step.
	   Each later case works on the tree the earlier ones left. */
	int ok = mkdir_("/t", 0755) == 0 && mkdir_("/t/a", 0755) == 0 && put_file("/t/a/f1", "one") == 0 &&
		 put_file("/t/f2", "two") == 0;
	ut_case("make", ok, "errno=%d", errno);
	ok = put_file("/t/f2", "again") < 0 && errno == EEXIST;
	ut_case("create-exclusive", ok, "errno=%d", errno);
	ok = dir_list("/t", l, sizeof(l)) == 2 && !strcmp(l, "a,f2");
	ut_case("list", ok, "got '%s' errno=%d", l, errno);
	/* The open of the old path is expected to fail and comes last, so that errno is its own when
	   compared with ENOENT. */
	ok = rename_("/t/a", "/t/b") == 0 && dir_list("/t", l, sizeof(l)) == 2 && !strcmp(l, "b,f2") &&
	     file_is("/t/b/f1", "one") && open("/t/a/f1", O_RDONLY, 0) < 0 && errno == ENOENT;
	ut_case("rename-dir", ok, "got '%s' errno=%d", l, errno);
	ok = rename_("/t/f2", "/t/b/f3") == 0 && dir_list("/t/b", l, sizeof(l)) == 2 && !strcmp(l, "f1,f3") &&
	     file_is("/t/b/f3", "two");
	ut_case("rename-file", ok, "got '%s' errno=%d", l, errno);
	/* The target lies inside the directory being moved, which would cut the tree off from its
	   root. */
	ok = rename_("/t", "/t/b/x") < 0 && errno == EINVAL;
	ut_case("rename-under-itself", ok, "errno=%d", errno);
	ok = rmdir_("/t/b") < 0 && errno == ENOTEMPTY;
	ut_case("rmdir-not-empty", ok, "errno=%d", errno);
	/* Innermost first, since rmdir takes only empty directories. */
	ok = unlink("/t/b/f1") == 0 && unlink("/t/b/f3") == 0 && rmdir_("/t/b") == 0 && rmdir_("/t") == 0 &&
	     open("/t", O_RDONLY, 0) < 0 && errno == ENOENT;
	ut_case("remove", ok, "errno=%d", errno);
}

/* A child writes a pattern in uneven pieces; the parent reads it all back
 * until end of file and reaps the child. */
static void pipe_between_processes(void)
{
	enum { total = 10000 };
	int fds[2];
	if (pipe_(fds) < 0) {
		ut_case("pipe", 0, "errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		char buf[700];
		for (int done = 0; done < total;) {
			/* 10000 bytes go out as 14 pieces of 700 and a last one of 200. */
			int n = total - done < (int)sizeof(buf) ? total - done : (int)sizeof(buf);
			/* Each byte depends on its offset in the whole stream, not in the piece: offset 700
			   holds 4900 mod 256 = 36. */
			for (int i = 0; i < n; i++)
				buf[i] = (char)((done + i) * 7);
			if (write(fds[1], buf, n) != n)
				_exit(2);
			done += n;
		}
		_exit(0);
	}
	/* While the parent kept its own write end open, read would never return 0 and the loop below
	   would not end. */
	close(fds[1]);
	int got = 0, bad = 0;
	char buf[1024];
	long n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
		/* Reads need not match the writer's pieces; got carries the stream offset from one read to
		   the next. */
		for (long i = 0; i < n; i++)
			bad |= buf[i] != (char)((got + i) * 7);
		got += n;
	}
	close(fds[0]);
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("pipe-between-processes", pid > 0 && n == 0 && got == total && !bad && w == pid && WIFEXITED(st) &&
			  WEXITSTATUS(st) == 0, "pid=%d got=%d bad=%d status=0x%x errno=%d", pid, got, bad, st, errno);
}

int main(void)
{
	ut_begin("fs_test");
	tree();
	pipe_between_processes();
	ut_finish();
}
