/* The guest side of the volume tests (scripts/guest-test.py, "volume:"
 * lines): the mounts and device nodes they start from, binding an image
 * file to a loop device, digests the host compares ("UDIGEST TAG: CRC
 * LENGTH", CRC-32 as zlib computes it), the volume pattern the host's
 * "pat:N:SEED" content also makes, copying a file while others write, and
 * sending a file or a device back ("UFILE" lines, runs of zeros as counts,
 * closed with the length and the CRC). */
#ifndef VOL_H
#define VOL_H
#include "rt_ksysfs.h"
#include "rt_blk.h"
#include "rt_loop.h"
#include "rt_tmpfs.h"

/* Chunk of the copies and digests; a multiple of every block size. */
#define VOL_CHUNK 65536

static unsigned char vol_buf[VOL_CHUNK];

static inline void vol_sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, 0);
}

/* The node /dev/NAME for the block device NAME of /sys/block (its numbers
 * from the "dev" attribute); 0 or -1. */
static inline int vol_node(const char *name)
{
	char path[64], text[32];
	snprintf(path, sizeof(path), "/sys/block/%s/dev", name);
	if (ks_read_file(path, text, sizeof(text)) <= 0)
		return -1;
	unsigned long major = 0, minor = 0;
	char *colon = strchr(text, ':');
	char *nl = colon ? strchr(colon, '\n') : 0;
	if (!colon || !nl)
		return -1;
	*colon = 0;
	*nl = 0;
	if (rt_parse_num(text, 4095, &major) || rt_parse_num(colon + 1, 0xfffff, &minor))
		return -1;
	snprintf(path, sizeof(path), "/dev/%s", name);
	unlink(path);
	return rt_mknod(path, S_IFBLK | 0600, USER_MKDEV(major, minor));
}

/* proc, sysfs and a tmpfs on /tmp, /mnt to mount on, and the nodes of
 * loop0..loop3 and ram0 (those that exist); 0 or -1. */
static inline int vol_prepare(void)
{
	ks_mkdir("/proc", 0555);
	ks_mkdir("/sys", 0755);
	ks_mkdir("/dev", 0755);
	ks_mkdir("/tmp", 01777);
	ks_mkdir("/mnt", 0755);
	if (ks_mount("proc", "/proc", "proc") || ks_mount("sysfs", "/sys", "sysfs") || ks_mount("tmpfs", "/tmp", "tmpfs"))
		return -1;
	static const char *const names[] = {"loop0", "loop1", "loop2", "loop3", "ram0", "ram1"};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		vol_node(names[i]);
	return 0;
}

/* Binds /dev/loopUNIT to the file image (read-only when the file opens
 * only so); 0 or -1 with errno. */
static inline int vol_attach(int unit, const char *image)
{
	char dev[32];
	snprintf(dev, sizeof(dev), "/dev/loop%d", unit);
	int img = open(image, O_RDWR, 0);
	if (img < 0)
		img = open(image, O_RDONLY, 0);
	int fd = open(dev, O_RDWR, 0);
	int r = img >= 0 && fd >= 0 ? rt_ioctl(fd, LOOPREQ_SET_FD, (void *)(long)img) : -1;
	int e = errno;
	if (fd >= 0)
		close(fd);
	if (img >= 0)
		close(img);
	errno = e;
	return r;
}

static inline int vol_detach(int unit)
{
	char dev[32];
	snprintf(dev, sizeof(dev), "/dev/loop%d", unit);
	int fd = open(dev, O_RDWR, 0);
	int r = fd >= 0 ? rt_ioctl(fd, LOOPREQ_CLR_FD, 0) : -1;
	int e = errno;
	if (fd >= 0)
		close(fd);
	errno = e;
	return r;
}

/* CRC-32 (the reflected 0xEDB88320 polynomial), continued from crc: start
 * with 0. */
static inline uint32_t vol_crc32(uint32_t crc, const void *data, size_t n)
{
	static uint32_t table[256];
	if (!table[1]) {
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			table[i] = c;
		}
	}
	const unsigned char *p = data;
	crc = ~crc;
	while (n--)
		crc = table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

/* The volume pattern: xorshift words from seed (0 counts as 1), each
 * big-endian. A stream goes on where the last fill stopped. */
struct vol_pattern {
	uint32_t x;
	unsigned char word[4];
	unsigned used;
};

static inline void vol_pattern_start(struct vol_pattern *p, uint32_t seed)
{
	p->x = seed ? seed : 1;
	p->used = 4;
}

static inline void vol_pattern_fill(struct vol_pattern *p, void *out, size_t n)
{
	unsigned char *o = out;
	while (n--) {
		if (p->used == 4) {
			p->x ^= p->x << 13;
			p->x ^= p->x >> 17;
			p->x ^= p->x << 5;
			p->word[0] = (unsigned char)(p->x >> 24);
			p->word[1] = (unsigned char)(p->x >> 16);
			p->word[2] = (unsigned char)(p->x >> 8);
			p->word[3] = (unsigned char)p->x;
			p->used = 0;
		}
		*o++ = p->word[p->used++];
	}
}

/* Writes len bytes of the pattern of seed to the file path (made or cut
 * to that length); 0 or -1 with errno. */
static inline int vol_write_pattern(const char *path, long len, uint32_t seed)
{
	struct vol_pattern p;
	vol_pattern_start(&p, seed);
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return -1;
	for (long done = 0; done < len;) {
		long n = len - done < VOL_CHUNK ? len - done : VOL_CHUNK;
		vol_pattern_fill(&p, vol_buf, (size_t)n);
		if (write(fd, vol_buf, (size_t)n) != n) {
			int e = errno;
			close(fd);
			errno = e ? e : EIO;
			return -1;
		}
		done += n;
	}
	return close(fd);
}

/* The CRC-32 of len bytes of fd from off (len < 0: to the end) in *crc and
 * how many bytes that was in *got; 0 or -1 with errno. */
static inline int vol_crc_fd(int fd, long off, long len, uint32_t *crc, unsigned long *got)
{
	*crc = 0;
	*got = 0;
	if (lseek(fd, off, SEEK_SET) != off)
		return -1;
	while (len < 0 || (long)*got < len) {
		size_t want = VOL_CHUNK;
		if (len >= 0 && (unsigned long)len - *got < want)
			want = (size_t)((unsigned long)len - *got);
		long n = read(fd, vol_buf, want);
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		*crc = vol_crc32(*crc, vol_buf, (size_t)n);
		*got += (unsigned long)n;
	}
	return 0;
}

/* Prints "UDIGEST tag: CRC LENGTH" for len bytes of path from off (len < 0:
 * to the end; a device reads to its end too); 0 or -1 with errno (then
 * nothing is printed and the host's digest check fails). */
static inline int vol_digest(const char *tag, const char *path, long off, long len)
{
	int fd = open(path, O_RDONLY, 0);
	uint32_t crc;
	unsigned long got;
	int r = fd >= 0 ? vol_crc_fd(fd, off, len, &crc, &got) : -1;
	int e = errno;
	if (fd >= 0)
		close(fd);
	if (r)
		errno = e;
	else
		printf("UDIGEST %s: %08x %lu\n", tag, crc, got);
	return r;
}

/* Sends path (a file or a block device, whole) to the host as "UFILE tag"
 * lines: 64-byte pieces in hex, zero pieces gathered into counts, then the
 * length and the CRC-32. 0 or -1 with errno (the host then misses the end
 * line). */
static inline int vol_send(const char *tag, const char *path)
{
	static char line[2 * 64 + 1];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	unsigned long total = 0, zeros = 0;
	uint32_t crc = 0;
	long n;
	while ((n = read(fd, vol_buf, VOL_CHUNK)) > 0) {
		crc = vol_crc32(crc, vol_buf, (size_t)n);
		for (long at = 0; at < n; at += 64) {
			long len = n - at < 64 ? n - at : 64;
			const unsigned char *p = vol_buf + at;
			long i = 0;
			while (i < len && !p[i])
				i++;
			if (i == len) {
				zeros += (unsigned long)len;
				continue;
			}
			if (zeros)
				printf("UFILE %s zero %lu\n", tag, zeros);
			zeros = 0;
			for (i = 0; i < len; i++) {
				static const char hex[] = "0123456789abcdef";
				line[2 * i] = hex[p[i] >> 4];
				line[2 * i + 1] = hex[p[i] & 15];
			}
			line[2 * len] = 0;
			printf("UFILE %s: %s\n", tag, line);
		}
		total += (unsigned long)n;
	}
	int e = errno;
	close(fd);
	if (n < 0) {
		errno = e;
		return -1;
	}
	if (zeros)
		printf("UFILE %s zero %lu\n", tag, zeros);
	printf("UFILE %s end %lu %08x\n", tag, total, crc);
	return 0;
}

/* Copies from to to (made or cut) in VOL_CHUNK reads, front to back, each
 * at once after the one before. With writers busy on from, each chunk holds
 * what had reached it when it was read, and a chunk further on was read
 * later: it is never older than the chunks before it. A crash test relies
 * on that order (see tests/guest/ext3_crash.test). The bytes
 * copied, or -1 with errno. */
static inline long vol_copy(const char *from, const char *to)
{
	int in = open(from, O_RDONLY, 0);
	int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	long total = 0, n = -1;
	while (in >= 0 && out >= 0 && (n = read(in, vol_buf, VOL_CHUNK)) > 0) {
		if (write(out, vol_buf, (size_t)n) != n) {
			n = -1;
			break;
		}
		total += n;
	}
	int e = errno;
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
	errno = e;
	return n < 0 ? -1 : total;
}

/* Extended attributes by path. */
static inline int vol_setxattr(const char *path, const char *name, const void *value, size_t n, int flags)
{
	return (int)SC6(SYS_setxattr, path, name, value, n, flags, 0);
}
static inline long vol_getxattr(const char *path, const char *name, void *value, size_t n)
{
	return SC4(SYS_getxattr, path, name, value, n);
}
static inline long vol_listxattr(const char *path, char *list, size_t n) { return SC3(SYS_listxattr, path, list, n); }
static inline int vol_removexattr(const char *path, const char *name) { return (int)SC2(SYS_removexattr, path, name); }
static inline int vol_sync(void) { return (int)SC0(SYS_sync); }

/* The test programs' shared scratch: a directory listing ("/a/b/c/") or a
 * file's text, and the pieces a pattern is compared in. */
#define VOL_PIECE 4096
static char vol_text[8192];
static unsigned char vol_want[VOL_PIECE], vol_got[VOL_PIECE];

/* Whether path holds exactly len bytes of the pattern of seed from off. */
static inline int vol_holds_pattern(const char *path, long off, long len, uint32_t seed)
{
	int fd = open(path, O_RDONLY, 0);
	struct vol_pattern p;
	vol_pattern_start(&p, seed);
	int ok = fd >= 0 && lseek(fd, off, SEEK_SET) == off;
	for (long done = 0; ok && done < len; done += VOL_PIECE) {
		long n = len - done < VOL_PIECE ? len - done : VOL_PIECE;
		vol_pattern_fill(&p, vol_want, (size_t)n);
		ok = read(fd, vol_got, (size_t)n) == n && !memcmp(vol_want, vol_got, (size_t)n);
	}
	ok = ok && read(fd, vol_got, 1) == 0;
	if (fd >= 0)
		close(fd);
	return ok;
}

/* Whether path holds exactly want_text (read into vol_text). */
static inline int vol_holds_text(const char *path, const char *want_text)
{
	return ks_read_file(path, vol_text, sizeof(vol_text)) == (long)strlen(want_text) && !strcmp(vol_text, want_text);
}

static inline int vol_write_text(const char *path, const char *t)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	int ok = fd >= 0 && write(fd, t, strlen(t)) == (long)strlen(t);
	return fd >= 0 && !close(fd) && ok ? 0 : -1;
}

static inline void vol_collect(const char *name, void *data)
{
	size_t at = strlen(vol_text);
	snprintf(vol_text + at, sizeof(vol_text) - at, "%s/", name);
}

/* The names of dir as "/a/b/c/" in vol_text; their count or -1. */
static inline int vol_names_of(const char *dir)
{
	vol_text[0] = '/';
	vol_text[1] = 0;
	return ks_list(dir, vol_collect, 0);
}

/* Whether the last vol_names_of listed name. */
static inline int vol_has_name(const char *name)
{
	char needle[160];
	snprintf(needle, sizeof(needle), "/%s/", name);
	return ks_strstr(vol_text, needle) != 0;
}

/* Calls fn(path, NAME) for each /vol/NAME.img, in the order of the names
 * (the test's expected lines follow it). */
static inline void vol_each_image(void (*fn)(const char *img, const char *name))
{
	static char names[4096];
	char *list[64];
	int n = 0;
	vol_text[0] = 0;
	ks_list("/vol", vol_collect, 0);
	strcpy(names, vol_text);
	for (char *s = names; *s && n < 64;) {
		char *slash = strchr(s, '/');
		if (!slash)
			break;
		*slash = 0;
		size_t len = strlen(s);
		if (len > 4 && !strcmp(s + len - 4, ".img")) {
			s[len - 4] = 0;
			int at = n++;
			for (; at > 0 && strcmp(list[at - 1], s) > 0; at--)
				list[at] = list[at - 1];
			list[at] = s;
		}
		s = slash + 1;
	}
	for (int i = 0; i < n; i++) {
		char img[128];
		snprintf(img, sizeof(img), "/vol/%s.img", list[i]);
		fn(img, list[i]);
	}
}

/* image bound to /dev/loop0 and mounted on mnt; on failure the loop device
 * is freed again, errno kept. */
static inline int vol_mount(const char *image, const char *mnt, const char *type, unsigned long flags,
			    const char *opts)
{
	if (vol_attach(0, image))
		return -1;
	int r = rt_mount("/dev/loop0", mnt, type, flags, opts);
	if (r) {
		int e = errno;
		vol_detach(0);
		errno = e;
	}
	return r;
}

/* What a walk does besides reading: look up a name that is not there in
 * every directory (a looped directory must still end the search), read
 * every name's extended attributes. */
#define VOL_WALK_MISSING 1
#define VOL_WALK_XATTRS 2

/* A damaged volume walked: every name under dir stat'ed, read (up to 1 MB),
 * listed and followed no deeper than 32 levels, with what flags add. The
 * count of names seen, at most about 5000. */
static inline int vol_walk_with(const char *dir, int depth, unsigned flags)
{
	/* Each level its own entries: the walk below a directory lists too. */
	char ents[1024];
	static char scratch[512];
	if (depth > 32)
		return 0;
	struct user_stat64 st;
	if (flags & VOL_WALK_MISSING) {
		char missing[512];
		snprintf(missing, sizeof(missing), "%s/no-such-name.here", dir);
		SC2(SYS_lstat64, missing, &st);
	}
	int fd = open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return 0;
	int count = 0;
	long n;
	while (count < 5000 && (n = ks_getdents64(fd, ents, sizeof(ents))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(ents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			char path[512];
			snprintf(path, sizeof(path), "%s/%s", dir, d->d_name);
			count++;
			if (SC2(SYS_lstat64, path, &st))
				continue;
			if (flags & VOL_WALK_XATTRS) {
				vol_listxattr(path, vol_text, sizeof(vol_text));
				vol_getxattr(path, "user.colour", vol_text, sizeof(vol_text));
			}
			if (S_ISDIR(st.mode)) {
				count += vol_walk_with(path, depth + 1, flags);
			} else if (S_ISLNK(st.mode)) {
				rt_readlink(path, scratch, sizeof(scratch));
			} else if (S_ISREG(st.mode)) {
				int f = open(path, O_RDONLY, 0);
				for (long total = 0; f >= 0 && total < (1L << 20);) {
					long r = read(f, vol_buf, VOL_CHUNK);
					if (r <= 0)
						break;
					total += r;
				}
				if (f >= 0)
					close(f);
			}
		}
	}
	close(fd);
	return count;
}

static inline int vol_walk(const char *dir, int depth) { return vol_walk_with(dir, depth, VOL_WALK_MISSING); }
#endif
