/* nbdattach: a network block device bound to a server's export.
 *   nbdattach [-b BLKSIZE] [-t SECONDS] ADDR:PORT NAME DEVICE
 *       connect to ADDR:PORT, negotiate the export NAME (the fixed
 *       new-style handshake: the server's greeting, our flags, the
 *       export-name option, then the export's size and flags), hand the
 *       socket to DEVICE (/dev/nbdN) with its block size (default 1024),
 *       size and send time-out, mark it read-only when the export is, and
 *       serve it until the connection ends
 *   nbdattach -d DEVICE
 *       ask the server to end the connection of DEVICE
 * Lines printed: "nbdattach: DEVICE: export NAME, N bytes, flags 0xF" once
 * the device is set up, and "nbdattach: DEVICE: connection ended (error
 * E)" when serving stops (E the negative error the kernel returned, 0 for
 * none). Exit status 0 when the connection was served to its end (or the
 * disconnect asked), 1 on an error, 2 for a bad command line. */
#include "rt.h"
#include "rt_blk.h"
#include "rt_inet.h"
#include <orvane/abi/nbd.h>

/* The handshake's words and bits. */
static const unsigned char greeting[8] = {'N', 'B', 'D', 'M', 'A', 'G', 'I', 'C'};
static const unsigned char option_magic[8] = {'I', 'H', 'A', 'V', 'E', 'O', 'P', 'T'};
#define HS_FIXED_NEWSTYLE 0x1
#define HS_NO_ZEROES 0x2
#define OPTION_EXPORT_NAME 1
#define EXPORT_READ_ONLY 0x2
#define EXPORT_NAME_MAX 4096

static const char *dev_path;

static int fail(const char *what)
{
	dprintf(2, "nbdattach: %s: %s (errno %d)\n", dev_path ? dev_path : "-", what, errno);
	return 1;
}

static int get_all(int fd, void *buf, size_t n)
{
	unsigned char *p = buf;
	while (n) {
		long got = read(fd, p, n);
		if (got <= 0) {
			if (got == 0)
				errno = ECONNRESET;
			return -1;
		}
		p += got;
		n -= (size_t)got;
	}
	return 0;
}

static int put_all(int fd, const void *buf, size_t n)
{
	const unsigned char *p = buf;
	while (n) {
		long sent = write(fd, p, n);
		if (sent <= 0)
			return -1;
		p += sent;
		n -= (size_t)sent;
	}
	return 0;
}

static uint64_t be_get(const unsigned char *p, int n)
{
	uint64_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | p[i];
	return v;
}

static void be_put(unsigned char *p, uint64_t v, int n)
{
	for (int i = n - 1; i >= 0; i--, v >>= 8)
		p[i] = (unsigned char)v;
}

/* The export's size and flags over the connected socket; 0 or -1 with a
 * message. */
static int negotiate(int sock, const char *name, uint64_t *size, unsigned *flags)
{
	unsigned char hello[18];
	if (get_all(sock, hello, sizeof(hello)))
		return fail("no greeting from the server");
	if (memcmp(hello, greeting, 8) || memcmp(hello + 8, option_magic, 8)) {
		errno = EPROTO;
		return fail("not a new-style server");
	}
	unsigned hs = (unsigned)be_get(hello + 16, 2);
	unsigned ours = hs & (HS_FIXED_NEWSTYLE | HS_NO_ZEROES);
	size_t len = strlen(name);
	if (len > EXPORT_NAME_MAX) {
		errno = ENAMETOOLONG;
		return fail("export name too long");
	}
	unsigned char opt[4 + 16];
	be_put(opt, ours, 4);
	memcpy(opt + 4, option_magic, 8);
	be_put(opt + 12, OPTION_EXPORT_NAME, 4);
	be_put(opt + 16, len, 4);
	if (put_all(sock, opt, sizeof(opt)) || put_all(sock, name, len))
		return fail("sending the export name");
	/* A server that has no such export closes the connection here. */
	unsigned char info[10 + 124];
	size_t want = ours & HS_NO_ZEROES ? 10 : sizeof(info);
	if (get_all(sock, info, want))
		return fail("the server refused the export");
	*size = be_get(info, 8);
	*flags = (unsigned)be_get(info + 8, 2);
	return 0;
}

static int disconnect(void)
{
	int dev = open(dev_path, O_RDWR, 0);
	if (dev < 0)
		return fail("open");
	if (rt_ioctl(dev, NBD_DISCONNECT, 0) < 0)
		return fail("disconnect");
	close(dev);
	return 0;
}

int main(int argc, char **argv)
{
	unsigned long blksize = 1024, timeout = 0;
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		if (!strcmp(argv[i], "-d") && i + 2 == argc) {
			dev_path = argv[i + 1];
			return disconnect();
		}
		if (i + 1 >= argc)
			break;
		if (!strcmp(argv[i], "-b") && !rt_parse_num(argv[i + 1], 1ul << 20, &blksize))
			i++;
		else if (!strcmp(argv[i], "-t") && !rt_parse_num(argv[i + 1], 1ul << 20, &timeout))
			i++;
		else
			break;
	}
	struct sockaddr_in to;
	if (argc - i != 3 || rt_inet_parse_endpoint(argv[i], &to) || !blksize) {
		dprintf(2, "usage: nbdattach [-b BLKSIZE] [-t SECONDS] ADDR:PORT NAME DEVICE | -d DEVICE\n");
		return 2;
	}
	const char *name = argv[i + 1];
	dev_path = argv[i + 2];
	int dev = open(dev_path, O_RDWR, 0);
	if (dev < 0)
		return fail("open");
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	if (sock < 0 || connect(sock, &to, sizeof(to)) < 0)
		return fail("connect");
	uint64_t size;
	unsigned flags;
	if (negotiate(sock, name, &size, &flags))
		return 1;
	/* The kernel takes only powers of two; a shift needs no division. */
	int shift = __builtin_ctzl(blksize);
	if ((size >> shift) > 0xffffffffull) {
		errno = EFBIG;
		return fail("export too large");
	}
	if (rt_ioctl(dev, NBD_SET_BLOCK_SIZE, (void *)blksize) < 0)
		return fail("block size");
	if (rt_ioctl(dev, NBD_SET_BLOCKS, (void *)(unsigned long)(size >> shift)) < 0)
		return fail("size");
	if (timeout && rt_ioctl(dev, NBD_SET_IO_TIMEOUT, (void *)timeout) < 0)
		return fail("time-out");
	if (rt_ioctl(dev, NBD_ATTACH_SOCKET, (void *)(long)sock) < 0)
		return fail("socket");
	int ro = (flags & EXPORT_READ_ONLY) != 0;
	if (ro && rt_ioctl(dev, BLKROSET, &ro) < 0)
		return fail("read-only");
	printf("nbdattach: %s: export %s, %llu bytes, flags 0x%x\n", dev_path, name, (unsigned long long)size, flags);
	/* The kernel holds its own reference to the socket now. */
	close(sock);
	int ret = rt_ioctl(dev, NBD_SERVE, 0);
	int err = ret < 0 ? -errno : 0;
	printf("nbdattach: %s: connection ended (error %d)\n", dev_path, err);
	close(dev);
	/* A connection ends with the stream's end, whoever closed it. */
	return err == 0 || err == -EPIPE ? 0 : 1;
}
