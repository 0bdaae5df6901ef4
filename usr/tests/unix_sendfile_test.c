/* Files and pipes into a Unix stream socket: sendfile of a tmpfs file and
 * splice from a pipe both hand the kernel's own buffers to the socket's
 * send, and the peer reads every byte as it was written. */
#include "rt_socket.h"
#include "rt_pattern.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/splice.h>

#define FILE_BYTES 70000
#define PIPE_BYTES 3000

static char buf[FILE_BYTES], got[FILE_BYTES];

/* Reads from fd until want bytes or the end of input; the count. */
static long read_all(int fd, char *p, long want)
{
	long have = 0;
	while (have < want) {
		long n = read(fd, p + have, (size_t)(want - have));
		if (n <= 0)
			break;
		have += n;
	}
	return have;
}

int main(void)
{
	ut_begin("unix_sendfile_test");
	int ok = (int)SC2(SYS_mkdir, "/s", 0755) == 0 && (int)SC4(SYS_mount, "none", "/s", "tmpfs", 0) == 0;
	int fd = open("/s/f", O_RDWR | O_CREAT, 0644);
	rt_pattern_fill(buf, FILE_BYTES, 0);
	long w = write(fd, buf, FILE_BYTES);
	int sv[2];
	int r = socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	ut_case("setup", ok && fd >= 0 && w == FILE_BYTES && r == 0, "ok=%d fd=%d w=%ld r=%d errno=%d", ok, fd, w,
		r, errno);

	/* The file is larger than the socket's buffer: a child reads while
	 * the parent sends, then checks every byte. */
	int pid = fork();
	if (pid == 0) {
		close(sv[0]);
		long n = read_all(sv[1], got, FILE_BYTES);
		char extra;
		long end = read(sv[1], &extra, 1);
		_exit(n == FILE_BYTES && end == 0 && rt_pattern_same(got, FILE_BYTES, 0) ? 0 : 1);
	}
	long off = 0;
	long sent = SC4(SYS_sendfile, sv[0], fd, &off, FILE_BYTES);
	int send_errno = errno;
	int sh = shutdown(sv[0], SHUT_WR);
	int st = -1;
	int waited = waitpid(pid, &st, 0);
	ut_case("sendfile-stream", sent == FILE_BYTES && off == FILE_BYTES && sh == 0 && waited == pid && st == 0,
		"sent=%ld errno=%d off=%ld shutdown=%d status=%x", sent, send_errno, off, sh, st);
	close(sv[0]);
	close(sv[1]);

	/* A pipe's pages spliced into the socket. */
	int p[2];
	r = socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	int pr = (int)SC2(SYS_pipe2, p, 0);
	rt_pattern_fill(buf, PIPE_BYTES, 5);
	w = write(p[1], buf, PIPE_BYTES);
	long moved = rt_call(SYS_splice, p[0], 0, sv[0], 0, PIPE_BYTES, 0);
	int splice_errno = errno;
	long n = read_all(sv[1], got, PIPE_BYTES);
	ut_case("splice-stream", r == 0 && pr == 0 && w == PIPE_BYTES && moved == PIPE_BYTES && n == PIPE_BYTES &&
					  rt_pattern_same(got, PIPE_BYTES, 5),
		"r=%d pipe=%d w=%ld moved=%ld errno=%d read=%ld", r, pr, w, moved, splice_errno, n);
	ut_finish();
}
