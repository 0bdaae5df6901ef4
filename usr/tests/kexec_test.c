/* kexec from user space: a loader of our own. "boot" loads /kexec/orvane,
 * an image of this kernel, at the physical addresses its program headers
 * give and restarts into it through reboot's kexec command; the board then
 * boots a second time. "crash" loads the dump kernel /kexec/crashk into the
 * crash region, with a parameter page naming the crash notes and the
 * VMCOREINFO note, and makes the kernel oops: the dump kernel takes over.
 * Both first check the load's refusals. */
#include "rt_ksysfs.h"
#include <orvane/abi/kexec.h>
#include <orvane/abi/reboot.h>

#define CRASH_BASE 0x02000000u
#define CRASHK_PARAMS 0x02100000u
#define CRASHK_MAGIC 0x4352534bu

static long kexec_load(unsigned entry, unsigned n, const struct kexec_segment *s, unsigned flags)
{
	return SC4(SYS_kexec_load, entry, n, s, flags);
}

static char *read_whole(const char *path, unsigned *len)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long size = lseek(fd, 0, 2);
	lseek(fd, 0, 0);
	char *buf = malloc((size_t)size);
	long got = 0;
	while (buf && got < size) {
		long r = read(fd, buf + got, (size_t)(size - got));
		if (r <= 0)
			break;
		got += r;
	}
	close(fd);
	*len = (unsigned)got;
	return got == size ? buf : 0;
}

/* The image's loadable headers as segments; its physical entry address. */
static int elf_segments(const char *img, unsigned len, struct kexec_segment *segs, unsigned *entry)
{
	const struct elf32_hdr *h = (const void *)img;
	if (len < sizeof(*h) || memcmp(h->e_ident, "\177ELF", 4))
		return -1;
	int n = 0;
	*entry = 0;
	for (unsigned i = 0; i < h->e_phnum && n < KEXEC_SEGMENT_MAX; i++) {
		const struct elf32_phdr *p = (const void *)(img + h->e_phoff + i * h->e_phentsize);
		if (p->p_type != PT_LOAD || !p->p_memsz)
			continue;
		unsigned start = p->p_paddr & ~0xfffu, lead = p->p_paddr - start;
		segs[n].buf = (unsigned)(unsigned long)(img + p->p_offset - lead);
		segs[n].bufsz = p->p_filesz + lead;
		segs[n].mem = start;
		segs[n].memsz = (p->p_memsz + lead + 0xfff) & ~0xfffu;
		if (h->e_entry >= p->p_vaddr && h->e_entry < p->p_vaddr + p->p_memsz)
			*entry = h->e_entry - p->p_vaddr + p->p_paddr;
		n++;
	}
	return n;
}

static char page[8192] __attribute__((aligned(4096)));

/* Refusals, each before anything is copied. */
static void refusals(void)
{
	struct kexec_segment s[KEXEC_SEGMENT_MAX + 1];
	memset(s, 0, sizeof(s));
	for (int i = 0; i <= KEXEC_SEGMENT_MAX; i++) {
		s[i].buf = (unsigned)(unsigned long)page;
		s[i].bufsz = 16;
		s[i].mem = 0x01000000u + (unsigned)i * 0x1000u;
		s[i].memsz = 0x1000;
	}
	long r = kexec_load(0, KEXEC_SEGMENT_MAX + 1, s, 0);
	ut_case("seventeen_segments", r == -1 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	r = kexec_load(0, 1, s, 0x2);
	ut_case("flag_bit_1", r == -1 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	r = kexec_load(0, 1, s, 3u << 16);
	ut_case("other_architecture", r == -1 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	struct kexec_segment o[2] = {s[0], s[0]};
	o[1].mem = s[0].mem; /* shares the first's page */
	o[1].memsz = 0x2000;
	r = kexec_load(0, 2, o, 0);
	ut_case("overlap", r == -1 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	o[0].mem = 0x01000800u;
	r = kexec_load(0, 1, o, 0);
	ut_case("unaligned", r == -1 && errno == EADDRNOTAVAIL, "r=%ld errno=%d", r, errno);
	o[0].mem = 0x30000000u; /* below the limit, past this board's 512 MB */
	r = kexec_load(0, 1, o, 0);
	ut_case("outside_memory", r == -1 && errno == EADDRNOTAVAIL, "r=%ld errno=%d", r, errno);
	o[0].mem = 0x01000000u;
	o[0].bufsz = 0x2000;
	r = kexec_load(0, 1, o, 0);
	ut_case("buffer_larger_than_memory", r == -1 && errno == EINVAL, "r=%ld errno=%d", r, errno);
	r = kexec_load(0x00100000u, 1, s, KEXEC_ON_CRASH);
	ut_case("crash_entry_outside_region", r == -1 && errno == EADDRNOTAVAIL, "r=%ld errno=%d", r, errno);
	r = kexec_load(CRASH_BASE, 1, s, KEXEC_ON_CRASH); /* entry inside, segment outside */
	ut_case("crash_segment_outside_region", r == -1 && errno == EADDRNOTAVAIL, "r=%ld errno=%d", r, errno);
}

static int sys_flag(const char *path)
{
	char buf[32];
	long n = rt_read_file(path, buf, sizeof(buf));
	return n > 0 ? buf[0] - '0' : -1;
}

static unsigned long sys_hex(const char *path)
{
	char buf[64];
	if (rt_read_file(path, buf, sizeof(buf)) <= 0)
		return 0;
	unsigned long v = 0;
	for (char *c = buf; (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'); c++)
		v = v * 16 + (unsigned long)(*c <= '9' ? *c - '0' : *c - 'a' + 10);
	return v;
}

int main(int argc, char **argv)
{
	int crash = argc > 1 && !strcmp(argv[1], "crash");
	ut_begin("kexec_test");
	int r1 = ks_mkdir("/sys", 0755);
	ut_case("sysfs", (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0, "errno=%d", errno);
	refusals();

	struct kexec_segment segs[KEXEC_SEGMENT_MAX];
	unsigned len = 0, entry = 0;
	char *img = read_whole(crash ? "/kexec/crashk" : "/kexec/orvane", &len);
	int n = img ? elf_segments(img, len, segs, &entry) : -1;
	ut_case("image", n > 0, "n=%d len=%u", n, len);
	if (n <= 0)
		return ut_end();
	long r;
	if (crash) {
		static unsigned params[1024] __attribute__((aligned(4096)));
		params[0] = CRASHK_MAGIC;
		params[1] = (unsigned)sys_hex("/sys/devices/system/cpu/cpu0/crash_notes");
		params[2] = (unsigned)sys_hex("/sys/kernel/vmcoreinfo");
		segs[n].buf = (unsigned)(unsigned long)params;
		segs[n].bufsz = sizeof(params);
		segs[n].mem = CRASHK_PARAMS;
		segs[n].memsz = sizeof(params);
		n++;
		r = kexec_load(entry, (unsigned)n, segs, KEXEC_ON_CRASH | KEXEC_ARCH_PPC);
		ut_case("load_crash", r == 0, "r=%ld errno=%d entry=%#x", r, errno, entry);
		ut_case("crash_loaded", sys_flag("/sys/kernel/kexec_crash_loaded") == 1, "");
	} else {
		r = kexec_load(entry, (unsigned)n, segs, 0);
		ut_case("load", r == 0, "r=%ld errno=%d entry=%#x", r, errno, entry);
		ut_case("loaded", sys_flag("/sys/kernel/kexec_loaded") == 1, "");
		/* Unloading and loading again leaves one image. */
		r = kexec_load(0, 0, 0, 0);
		ut_case("unload", r == 0 && sys_flag("/sys/kernel/kexec_loaded") == 0, "r=%ld", r);
		r = kexec_load(entry, (unsigned)n, segs, 0);
		ut_case("reload", r == 0, "r=%ld errno=%d", r, errno);
	}
	ut_end();
	if (crash) {
		/* The kernel writes to address 0: an oops of process 1. */
		int fd = open("/proc/sysrq-crash", O_WRONLY, 0);
		if (fd < 0) {
			ks_mkdir("/proc", 0555);
			ks_mount("proc", "/proc", "proc");
			fd = open("/proc/sysrq-crash", O_WRONLY, 0);
		}
		write(fd, "kexec test", 10);
		printf("still running after the crash\n");
		return 1;
	}
	r = SC4(SYS_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_KEXEC, 0);
	printf("reboot into the new kernel failed: errno %d\n", errno);
	return 1;
}
