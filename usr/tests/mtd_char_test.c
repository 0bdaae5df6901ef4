/* The flash character devices on the emulated CFI chip: the upgrade ROM
 * partition read whole (the host compares its digest with the image),
 * the NVRAM partition's geometry, an erase and a program read back, erase
 * ranges the driver refuses leaving the data alone, the read-only nodes
 * and partitions, and the commands a NOR chip does not have. Then the
 * same partitions as mtdblock devices: read whole, and a sector written
 * into the middle of an erase block that keeps the rest of the block. */
#include "rt.h"
#include "rt_ksysfs.h"
#include "vol.h"
#include <orvane/abi/mtd.h>

#define NVRAM_SIZE 0x20000

static unsigned char buf[4096], back[4096];

static int node(const char *path, unsigned minor)
{
	return rt_mknod(path, S_IFCHR | 0600, USER_MKDEV(90, minor));
}

/* Whether len bytes at off of fd all read as v. */
static int all(int fd, long off, long len, unsigned char v)
{
	if (lseek(fd, off, SEEK_SET) != off)
		return 0;
	while (len > 0) {
		long n = read(fd, back, len < (long)sizeof(back) ? len : (long)sizeof(back));
		if (n <= 0)
			return 0;
		for (long i = 0; i < n; i++)
			if (back[i] != v)
				return 0;
		len -= n;
	}
	return 1;
}

int main(void)
{
	ut_begin("mtd_char_test");
	int made = node("/mtd3", 6) | node("/mtd4", 8) | node("/mtd4ro", 9) | node("/mtd5", 10);
	ut_case("nodes", made == 0, "errno=%d", errno);

	/* The whole partition, read through the character device. */
	ut_case("read_upgrade_rom", vol_digest("upgrade", "/mtd3", 0, -1) == 0, "errno=%d", errno);

	int fd = open("/mtd4", O_RDWR, 0);
	ut_case("open_nvram", fd >= 0, "errno=%d", errno);
	struct mtd_info_user info;
	memset(&info, 0, sizeof(info));
	int r = rt_ioctl(fd, MTD_IOC_GET_INFO, &info);
	ut_case("info", r == 0 && info.type == 3 && info.size == NVRAM_SIZE && (info.flags & 0x400) &&
			info.erasesize && NVRAM_SIZE % info.erasesize == 0 && info.ecctype == MTD_ECCTYPE_NONE,
		"r=%d errno=%d type=%u size=%x flags=%x erasesize=%x", r, errno, info.type, info.size, info.flags,
		info.erasesize);
	unsigned es = info.erasesize ? info.erasesize : NVRAM_SIZE;

	struct erase_info_user64 e64 = {0, es};
	r = rt_ioctl(fd, MTD_IOC_ERASE64, &e64);
	ut_case("erase", r == 0 && all(fd, 0, es, 0xFF), "r=%d errno=%d", r, errno);

	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 13 + 7);
	long w = lseek(fd, 0x100, SEEK_SET) == 0x100 ? write(fd, buf, sizeof(buf)) : -1;
	long got = lseek(fd, 0x100, SEEK_SET) == 0x100 ? read(fd, back, sizeof(back)) : -1;
	ut_case("program", w == (long)sizeof(buf) && got == (long)sizeof(back) && !memcmp(buf, back, sizeof(buf)),
		"w=%ld got=%ld errno=%d", w, got, errno);

	/* Refused ranges erase nothing: the program above is still there. */
	struct erase_info_user e = {1, es};
	int unaligned = rt_ioctl(fd, MTD_IOC_ERASE, &e);
	int ue = errno;
	e.start = 0;
	e.length = NVRAM_SIZE + es;
	int past = rt_ioctl(fd, MTD_IOC_ERASE, &e);
	int pe = errno;
	got = lseek(fd, 0x100, SEEK_SET) == 0x100 ? read(fd, back, sizeof(back)) : -1;
	ut_case("erase_refused", unaligned == -1 && ue == EINVAL && past == -1 && pe == EINVAL &&
			got == (long)sizeof(back) && !memcmp(buf, back, sizeof(buf)),
		"unaligned=%d/%d past=%d/%d", unaligned, ue, past, pe);

	long end = lseek(fd, 0, SEEK_END);
	w = write(fd, buf, 1);
	ut_case("write_at_end", end == NVRAM_SIZE && w == -1 && errno == ENOSPC, "end=%ld w=%ld errno=%d", end, w,
		errno);

	struct mtd_oob_buf oob = {0, 16, (unsigned)(unsigned long)buf};
	int ro = rt_ioctl(fd, MTD_IOC_READ_OOB, &oob);
	int roe = errno;
	int raw = rt_ioctl(fd, MTD_IOC_FILE_MODE, (void *)3);
	int rawe = errno;
	int bad = rt_ioctl(fd, 0x80084D0D, &e);
	int bade = errno;
	ut_case("not_on_nor", ro == -1 && roe == EOPNOTSUPP && raw == -1 && rawe == EOPNOTSUPP && bad == -1 &&
			bade == ENOTTY,
		"oob=%d/%d raw=%d/%d nr13=%d/%d", ro, roe, raw, rawe, bad, bade);
	close(fd);

	/* The read-only node reads but neither writes nor erases. */
	int wr = open("/mtd4ro", O_RDWR, 0);
	int wre = errno;
	fd = open("/mtd4ro", O_RDONLY, 0);
	got = fd >= 0 && lseek(fd, 0x100, SEEK_SET) == 0x100 ? read(fd, back, sizeof(back)) : -1;
	e.start = 0;
	e.length = es;
	int er = fd >= 0 ? rt_ioctl(fd, MTD_IOC_ERASE, &e) : 0;
	int ere = errno;
	ut_case("read_only_node", wr == -1 && wre == EACCES && got == (long)sizeof(back) &&
			!memcmp(buf, back, sizeof(buf)) && er == -1 && ere == EPERM,
		"wr=%d/%d got=%ld erase=%d/%d", wr, wre, got, er, ere);
	if (fd >= 0)
		close(fd);

	/* The running boot ROM is a read-only partition. */
	wr = open("/mtd5", O_RDWR, 0);
	ut_case("read_only_partition", wr == -1 && errno == EACCES, "fd=%d errno=%d", wr, errno);

	/* The block devices: the same bytes through the request thread. */
	made = rt_mknod("/mtdblock3", S_IFBLK | 0600, USER_MKDEV(31, 3)) |
	       rt_mknod("/mtdblock4", S_IFBLK | 0600, USER_MKDEV(31, 4));
	ut_case("block_nodes", made == 0, "errno=%d", errno);
	ut_case("block_read_upgrade_rom", vol_digest("upgrade-block", "/mtdblock3", 0, -1) == 0, "errno=%d", errno);

	/* One sector at 0x1000: the block is read, changed and written back
	 * whole at the close, so the program at 0x100 survives. */
	unsigned char sector[512];
	for (unsigned i = 0; i < sizeof(sector); i++)
		sector[i] = (unsigned char)(0xC3 ^ i);
	fd = open("/mtdblock4", O_RDWR, 0);
	w = fd >= 0 && lseek(fd, 0x1000, SEEK_SET) == 0x1000 ? write(fd, sector, sizeof(sector)) : -1;
	int we = errno;
	int cl = fd >= 0 ? close(fd) : -1;
	ut_case("block_write", w == (long)sizeof(sector) && cl == 0, "w=%ld errno=%d close=%d", w, we, cl);
	fd = open("/mtd4", O_RDONLY, 0);
	got = fd >= 0 && lseek(fd, 0x1000, SEEK_SET) == 0x1000 ? read(fd, back, sizeof(sector)) : -1;
	int same = got == (long)sizeof(sector) && !memcmp(back, sector, sizeof(sector));
	/* The program ran from 0x100 to 0x1100: its part below the sector. */
	got = fd >= 0 && lseek(fd, 0x100, SEEK_SET) == 0x100 ? read(fd, back, 0xF00) : -1;
	int kept = got == 0xF00 && !memcmp(back, buf, 0xF00);
	int rest = fd >= 0 && all(fd, 0x1200, 0x800, 0xFF);
	ut_case("block_write_on_flash", same && kept && rest, "sector=%d program=%d rest=%d", same, kept, rest);
	if (fd >= 0)
		close(fd);
	ut_finish();
}
