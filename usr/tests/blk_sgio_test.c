/* SCSI commands from user space on a disk of the test image's scripted
 * host (tests/target/scsi_sim_host.cpp, booted with scsi_sim.disks=1 and a
 * tagged queue depth of 8): SG_IO on /dev/sda passes the command filter's
 * table for a reader and a writer once the program has dropped its
 * privileges, partitions refuse pass-through requests, bad headers are
 * refused, and a tagged command sent back by the host keeps its tag when it
 * is dispatched again. */
#include "rt_ksysfs.h"
#include "rt_blk.h"
#include <orvane/abi/sg.h>

#define CTL "/sys/kernel/debug/scsi_sim"
#define DEPTH 8

static unsigned char data[4096] __attribute__((aligned(4096)));
static unsigned char sense[96];

static int ctl(const char *cmd) { return ks_write_file(CTL, cmd, strlen(cmd)) == (long)strlen(cmd); }

/* The value after "name " in the control file; -1000 when missing. */
static long ctl_value(const char *name)
{
	static char text[1024];
	char key[32];
	text[0] = '\n';
	if (ks_read_file(CTL, text + 1, sizeof(text) - 1) < 0)
		return -1000;
	snprintf(key, sizeof(key), "\n%s ", name);
	const char *p = ks_strstr(text, key);
	if (!p)
		return -1000;
	p += strlen(key);
	int neg = *p == '-';
	if (neg)
		p++;
	long v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return neg ? -v : v;
}

static int drop_to_user(void) { return (int)SC1(SYS_setuid, 1000); }

static void pause_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, 0);
}

static int wait_path(const char *path, long ms)
{
	char t[64];
	for (long waited = 0; waited <= ms; waited += 100) {
		if (ks_read_file(path, t, sizeof(t)) >= 0)
			return 1;
		pause_ms(100);
	}
	return 0;
}

/* One SG_IO: 0, or -errno of the call; the header comes back in *h. */
static int sg_io(int fd, struct sg_v3_header *h, const unsigned char *cdb, int cdb_len, int dir, unsigned len)
{
	memset(h, 0, sizeof(*h));
	memset(sense, 0, sizeof(sense));
	h->interface_tag = 'S';
	h->data_direction = dir;
	h->cdb_len = (unsigned char)cdb_len;
	h->dxfer_len = len;
	h->data_ptr = (unsigned)(unsigned long)data;
	h->cdb_ptr = (unsigned)(unsigned long)cdb;
	h->sense_ptr = (unsigned)(unsigned long)sense;
	h->sense_max = sizeof(sense);
	h->timeout = 10000;
	return rt_ioctl(fd, SG_IO, h) == 0 ? 0 : -errno;
}

static void rw10(unsigned char *cdb, unsigned char op, unsigned lba)
{
	memset(cdb, 0, 10);
	cdb[0] = op;
	cdb[2] = (unsigned char)(lba >> 24);
	cdb[3] = (unsigned char)(lba >> 16);
	cdb[4] = (unsigned char)(lba >> 8);
	cdb[5] = (unsigned char)lba;
	cdb[8] = 1;
}

static void fill(unsigned seed)
{
	for (unsigned i = 0; i < 512; i++)
		data[i] = (unsigned char)(seed + i * 13);
}

static int holds(unsigned seed)
{
	for (unsigned i = 0; i < 512; i++)
		if (data[i] != (unsigned char)(seed + i * 13))
			return 0;
	return 1;
}

/* Commands without data that the filter takes or refuses: 0 or -errno. */
struct op_case {
	const char *name;
	unsigned char op, byte4;
	int reader, writer;
};

static const struct op_case no_data_cases[] = {
	{"test-unit-ready", 0x00, 0, 0, 0},
	{"start-stop-unit", 0x1b, 1, 0, 0}, /* start: the unit stays ready */
	{"prevent-allow", 0x1e, 0, -EPERM, 0},
	{"synchronize-cache", 0x35, 0, -EPERM, 0},
	{"send-diagnostic", 0x1d, 0, -EPERM, -EPERM},
	{"vendor-c0", 0xc0, 0, -EPERM, -EPERM},
	{"vendor-ff", 0xff, 0, -EPERM, -EPERM},
};

int main(void)
{
	struct sg_v3_header h;
	unsigned char cdb[16];
	char text[64];
	ut_begin("blk_sgio_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
		      ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", mounted, "errno=%d", errno);
	ut_case("sda-appears", wait_path("/sys/block/sda/size", 20000), "no /sys/block/sda");
	ut_case("tagged-queue", ks_file_is("/sys/block/sda/device/queue_depth", "8\n") &&
					ks_file_is("/sys/block/sda/device/queue_type", "simple\n"),
		"depth '%s'", ks_read_file("/sys/block/sda/device/queue_depth", text, sizeof(text)) > 0 ? text : "");
	ut_case("mknod", rt_mknod("/dev/sda", S_IFBLK | 0666, USER_MKDEV(8, 0)) == 0 &&
				 rt_mknod("/dev/sda1", S_IFBLK | 0666, USER_MKDEV(8, 1)) == 0 &&
				 SC2(SYS_chmod, "/dev/sda", 0666) == 0 && SC2(SYS_chmod, "/dev/sda1", 0666) == 0,
		"errno=%d", errno);
	int disk = open("/dev/sda", O_RDWR, 0);
	ut_case("open-root", disk >= 0, "errno=%d", errno);

	/* A tagged READ(10) sent back three times by the host: each time the
	 * tag goes back to the map, and the next dispatch takes it again. */
	fill(1);
	rw10(cdb, 0x2a, 100);
	int r = sg_io(disk, &h, cdb, 10, SG_DIR_TO_DEV, 512);
	ut_case("root-write", r == 0 && h.status == 0 && h.info == 0, "r=%d status=%d", r, h.status);
	long tagged = ctl_value("tagged"), untagged = ctl_value("untagged"), requeued = ctl_value("requeued");
	ctl("requeue 0 0 28 3");
	memset(data, 0, sizeof(data));
	rw10(cdb, 0x28, 100);
	r = sg_io(disk, &h, cdb, 10, SG_DIR_FROM_DEV, 512);
	long tag = ctl_value("last_tag"), sent_back = ctl_value("requeued_tag");
	ut_case("requeued-read", r == 0 && h.status == 0 && holds(1), "r=%d status=%d", r, h.status);
	ut_case("requeued-three-times", ctl_value("requeued") == requeued + 3, "requeued %ld -> %ld", requeued,
		ctl_value("requeued"));
	ut_case("requeue-keeps-tag", sent_back >= 0 && sent_back < DEPTH && tag == sent_back,
		"sent back with tag %ld, taken with tag %ld", sent_back, tag);
	ut_case("commands-tagged", ctl_value("tagged") > tagged && ctl_value("untagged") == untagged,
		"tagged %ld -> %ld, untagged %ld -> %ld", tagged, ctl_value("tagged"), untagged, ctl_value("untagged"));
	ut_case("tags-all-free", ctl_value("tags_busy") == 0, "busy %ld", ctl_value("tags_busy"));
	ctl("clear 0 0");
	close(disk);

	/* From here on an ordinary user. */
	ut_case("setuid", drop_to_user() == 0, "errno=%d", errno);
	int ro = open("/dev/sda", O_RDONLY, 0);
	int rw = open("/dev/sda", O_RDWR, 0);
	int part = open("/dev/sda1", O_RDONLY, 0);
	ut_case("open-user", ro >= 0 && rw >= 0 && part >= 0, "ro=%d rw=%d part=%d errno=%d", ro, rw, part, errno);

	/* The reader: INQUIRY and READ(10) go through, writes do not. */
	unsigned char inquiry[6] = {0x12, 0, 0, 0, 96, 0};
	memset(data, 0, sizeof(data));
	r = sg_io(ro, &h, inquiry, 6, SG_DIR_FROM_DEV, 96);
	ut_case("reader-inquiry", r == 0 && h.status == 0 && data[0] == 0 && !memcmp(data + 8, "ORVANE  ", 8),
		"r=%d status=%d", r, h.status);
	memset(data, 0, sizeof(data));
	rw10(cdb, 0x28, 100);
	r = sg_io(ro, &h, cdb, 10, SG_DIR_FROM_DEV, 512);
	ut_case("reader-read10", r == 0 && h.status == 0 && h.residual == 0 && holds(1), "r=%d status=%d resid=%d", r,
		h.status, h.residual);
	fill(2);
	rw10(cdb, 0x2a, 101);
	r = sg_io(ro, &h, cdb, 10, SG_DIR_TO_DEV, 512);
	ut_case("reader-write10-refused", r == -EPERM, "r=%d", r);
	unsigned char select6[6] = {0x15, 0x10, 0, 0, 0, 0};
	r = sg_io(ro, &h, select6, 6, SG_DIR_NONE, 0);
	ut_case("reader-mode-select-refused", r == -EPERM, "r=%d", r);

	/* The writer: the same WRITE(10) lands; read back through both opens. */
	r = sg_io(rw, &h, cdb, 10, SG_DIR_TO_DEV, 512);
	ut_case("writer-write10", r == 0 && h.status == 0, "r=%d status=%d", r, h.status);
	memset(data, 0, sizeof(data));
	rw10(cdb, 0x28, 101);
	r = sg_io(ro, &h, cdb, 10, SG_DIR_FROM_DEV, 512);
	ut_case("writer-data-landed", r == 0 && holds(2), "r=%d", r);

	for (unsigned i = 0; i < sizeof(no_data_cases) / sizeof(no_data_cases[0]); i++) {
		const struct op_case *c = &no_data_cases[i];
		unsigned char op[10] = {c->op, 0, 0, 0, c->byte4};
		int len = c->op >= 0x20 ? 10 : 6;
		int rr = sg_io(ro, &h, op, len, SG_DIR_NONE, 0);
		int wr = sg_io(rw, &h, op, len, SG_DIR_NONE, 0);
		ut_case(c->name, rr == c->reader && wr == c->writer, "reader %d (want %d), writer %d (want %d)", rr,
			c->reader, wr, c->writer);
	}

	/* A command the filter takes but the disk does not know: the call
	 * succeeds, the header carries the CHECK CONDITION and its sense. */
	unsigned char read_defect[10] = {0x37, 0, 0, 0, 0, 0, 0, 0, 4, 0};
	r = sg_io(ro, &h, read_defect, 10, SG_DIR_FROM_DEV, 4);
	ut_case("device-refusal-in-header", r == 0 && h.status == 2 && h.status_code == 1 && (h.info & SG_INFO_CHECK) &&
						    h.sense_written >= 8 && (sense[2] & 0xf) == 5,
		"r=%d status=%d info=%u sense %u bytes key %d", r, h.status, h.info, h.sense_written, sense[2] & 0xf);

	/* Bad headers. */
	rw10(cdb, 0x28, 100);
	sg_io(ro, &h, cdb, 10, SG_DIR_FROM_DEV, 512);
	h.interface_tag = 'T';
	ut_case("interface-t", rt_ioctl(ro, SG_IO, &h) < 0 && errno == EINVAL, "errno=%d", errno);
	h.interface_tag = 'S';
	h.cdb_len = 17;
	ut_case("cdb-17", rt_ioctl(ro, SG_IO, &h) < 0 && errno == EINVAL, "errno=%d", errno);
	h.cdb_len = 10;
	h.dxfer_len = 64u << 20;
	ut_case("transfer-too-long", rt_ioctl(ro, SG_IO, &h) < 0 && errno == EIO, "errno=%d", errno);
	h.dxfer_len = 512;
	h.data_direction = SG_DIR_NONE;
	ut_case("data-without-direction", rt_ioctl(ro, SG_IO, &h) < 0 && errno == EINVAL, "errno=%d", errno);

	/* Partitions: pass-through refused, the harmless requests answered. */
	r = sg_io(part, &h, inquiry, 6, SG_DIR_FROM_DEV, 96);
	ut_case("partition-sg-io-refused", r == -ENOTTY, "r=%d", r);
	int version = 0;
	ut_case("partition-version", rt_ioctl(part, SGREQ_GET_VERSION_NUM, &version) == 0 && version == 30527,
		"errno=%d version=%d", errno, version);
	int emulated = 0;
	ut_case("disk-emulated-host", rt_ioctl(ro, SGREQ_EMULATED_HOST, &emulated) == 0 && emulated == 1,
		"errno=%d", errno);
	int set = 2000;
	int set_ok = rt_ioctl(ro, SGREQ_SET_TIMEOUT, &set) == 0;
	int ticks = rt_ioctl(ro, SGREQ_GET_TIMEOUT, 0);
	ut_case("timeout-set-get", set_ok && ticks == 2000, "errno=%d got %d", errno, ticks);

	close(ro);
	close(rw);
	close(part);
	ut_finish();
}
