/* The SCSI generic devices over the test image's scripted host with two
 * disks (scsi_sim.disks=2): sg0 and sg1 are listed in /proc/scsi/sg and
 * sysfs, SG_IO sends INQUIRY and READ(10)/WRITE(10) whose data match the
 * disk (through sda and the target's store CRC), a request written and its
 * reply read back, headers the road refuses with their errors, the control
 * requests, the exclusive-open rules, the /proc writes, a mapped reserve,
 * and a disk removed under an open sg file. */
#include "rt_ksysfs.h"
#include "rt_scsi_sim.h"
#include "rt_blk.h"
#include "rt_proc.h"
#include "rt_sig.h"
#include <orvane/abi/sg.h>
#include <orvane/abi/wait.h>

#define SECTOR 512

/* After inquiry_and_reads, buf holds the pattern written to sectors 1000 to 1031 of disk 1.
   write_read_pair and mapped_reserve compare their reads with it much later, so code that runs in
   between must read into back and leave buf alone. */
static unsigned char buf[65536] __attribute__((aligned(4096)));
static unsigned char back[65536] __attribute__((aligned(4096)));
static char text[4096];

/* v goes both ways: a set request takes its value from it and a get request stores its answer
   there. The result is that of rt_ioctl, with the reason for a failure in errno; ioctl_err returns
   the errno itself. */
static int ioctl_int(int fd, unsigned req, int *v) { return rt_ioctl(fd, req, v); }

/* An ioctl's errno, 0 on success. */
static int ioctl_err(int fd, unsigned req, void *arg) { return rt_ioctl(fd, req, arg) < 0 ? errno : 0; }

/* The headers hold the addresses of cdb and sense, not copies. Building the next command
   overwrites cdb, so a header must have been submitted before rw10 or a hand-made command reuses
   it. */
static unsigned char cdb[16];
static unsigned char sense[SG_MAX_SENSE];

/* Fills a version-3 header from scratch. Because the memset also clears flags, vector_count,
   pack_id and user_ptr, a caller that needs one of them must set it after this call. The addresses
   are cast to 32-bit fields, so the buffers must lie where an address fits in 32 bits. */
static void v3_init(struct sg_v3_header *h, int dir, unsigned char *cmd, int cmd_len, void *data, unsigned len)
{
	memset(h, 0, sizeof(*h));
	h->interface_tag = SG_INTERFACE_TAG;
	h->data_direction = dir;
	h->cdb_len = (abi_u8)cmd_len;
	h->cdb_ptr = (abi_u32)(unsigned long)cmd;
	h->dxfer_len = len;
	h->data_ptr = (abi_u32)(unsigned long)data;
	h->sense_ptr = (abi_u32)(unsigned long)sense;
	h->sense_max = sizeof(sense);
	h->timeout = 10000;
}

/* READ(10)/WRITE(10) of count sectors at lba. */
static void rw10(struct sg_v3_header *h, int write, unsigned lba, unsigned count, void *data)
{
	/* Both numbers go in big-endian, as SCSI wants them: lba 1000 is 0x3e8, so cdb[4] is 0x03 and
	   cdb[5] is 0xe8. The count has 16 bits, and 32 sectors make a transfer length of 16384 bytes. */
	memset(cdb, 0, sizeof(cdb));
	cdb[0] = write ? 0x2a : 0x28;
	cdb[2] = (unsigned char)(lba >> 24);
	cdb[3] = (unsigned char)(lba >> 16);
	cdb[4] = (unsigned char)(lba >> 8);
	cdb[5] = (unsigned char)lba;
	cdb[7] = (unsigned char)(count >> 8);
	cdb[8] = (unsigned char)count;
	v3_init(h, write ? SG_DIR_TO_DEV : SG_DIR_FROM_DEV, cdb, 10, data, count * SECTOR);
}

/* SG_IO can return 0 for a command that the disk refused, so the callers need this check besides
   the ioctl's result. The residual is not looked at here; a caller that wants the full length
   tests it itself. */
static int v3_clean(const struct sg_v3_header *h)
{
	return h->status == 0 && h->host_code == 0 && h->driver_code == 0 && (h->info & SG_INFO_CHECK) == 0;
}

/* The line of /proc/scsi/sg/devices for an index, or 0. */
static const char *devices_line(int index, char *line, size_t size)
{
	/* The file is read afresh on each call, and the wanted line is copied to the caller's buffer,
	   so a result stays valid when the next call overwrites t. */
	static char t[1024];
	if (ks_read_file("/proc/scsi/sg/devices", t, sizeof(t)) < 0)
		return 0;
	const char *p = t;
	/* Steps over index newlines. With fewer lines than that, p becomes null or points at the
	   closing zero byte, and both give 0 below. */
	for (int i = 0; i < index && p; i++) {
		p = ks_strstr(p, "\n");
		if (p)
			p++;
	}
	if (!p || !*p)
		return 0;
	/* The copy stops one byte short of size to leave room for the terminator, so a longer line is
	   cut; size must be at least 1. */
	size_t n = 0;
	while (p[n] && p[n] != '\n' && n + 1 < size)
		n++;
	memcpy(line, p, n);
	line[n] = 0;
	return line;
}

/* Checks the listings before main opens either device and before any setting is changed. */
static void proc_and_sysfs(unsigned long host)
{
	char want[128], line[128];
	ut_case("proc-version", ks_file_is("/proc/scsi/sg/version", "30534\t3.5.34 [20061027]\n"), "errno=%d", errno);
	ut_case("proc-device-hdr",
		ks_file_is("/proc/scsi/sg/device_hdr", "host\tchan\tid\tlun\ttype\topens\tqdepth\tbusy\tonline\n"),
		"errno=%d", errno);
	for (int id = 0; id < 2; id++) {
		/* The fixed fields are host, channel 0, the id, lun 0, type 0 and opens 1. That 1 is
		   expected although main has not opened the nodes yet, so it does not count this test's
		   files. */
		snprintf(want, sizeof(want), "%lu\t0\t%d\t0\t0\t1\t", host, id);
		const char *l = devices_line(id, line, sizeof(line));
		/* Queue depth and busy count vary; online is the last field. */
		int ok = l && !strncmp(l, want, strlen(want)) && l[strlen(l) - 1] == '1';
		ut_case(id ? "proc-devices-sg1" : "proc-devices-sg0", ok, "line '%s' want '%s...1'", l ? l : "", want);
	}
	long n = ks_read_file("/proc/scsi/sg/device_strs", text, sizeof(text));
	ut_case("proc-device-strs",
		n > 0 && !strcmp(text, "ORVANE  \tSIMDISK         \t0001\nORVANE  \tSIMDISK         \t0001\n"),
		"got '%s'", n > 0 ? text : "");
	ut_case("sysfs-class", ks_file_is("/sys/class/scsi_generic/sg0/dev", "21:0\n") &&
				       ks_file_is("/sys/class/scsi_generic/sg1/dev", "21:1\n"),
		"errno=%d", errno);
	char path[96];
	/* Address host:0:1:0 is the disk with target id 1, so its generic link must lead to sg1, minor
	   1. */
	snprintf(path, sizeof(path), "/sys/bus/scsi/devices/%lu:0:1:0/generic/dev", host);
	ut_case("sysfs-generic-link", ks_file_is(path, "21:1\n"), "%s errno=%d", path, errno);
}

static void inquiry_and_reads(int sg0, int sg1)
{
	struct sg_v3_header h;
	unsigned char inq[96];
	memset(inq, 0, sizeof(inq));
	memset(cdb, 0, sizeof(cdb));
	/* INQUIRY is a 6-byte command with its allocation length in byte 4. In the reply, byte 0 is
	   the device type (0 for a disk), the vendor starts at byte 8 and the product at byte 16. */
	cdb[0] = 0x12;
	cdb[4] = 96;
	v3_init(&h, SG_DIR_FROM_DEV, cdb, 6, inq, 96);
	/* Neither value means anything to the disk; both must come back unchanged in the header, which
	   is how a caller matches replies to requests. */
	h.pack_id = 1234;
	h.user_ptr = 0x5555;
	int r = rt_ioctl(sg0, SG_IO, &h);
	ut_case("sgio-inquiry", r == 0 && v3_clean(&h) && inq[0] == 0 && !memcmp(inq + 8, "ORVANE  ", 8) &&
					!memcmp(inq + 16, "SIMDISK", 7) && h.pack_id == 1234 && h.user_ptr == 0x5555 &&
					h.sense_written == 0,
		"r=%d errno=%d status=%u host=%u driver=%u info=%u", r, errno, h.status, h.host_code, h.driver_code,
		h.info);
	/* The disk reports more than asked for: the rest is the residual. */
	ut_case("sgio-inquiry-residual", h.residual >= 0 && h.residual < 96, "residual=%d", h.residual);

	/* Written through sda, read back through sg0. */
	for (unsigned i = 0; i < 8 * SECTOR; i++)
		buf[i] = (unsigned char)(i * 13 + 5);
	/* The fsync matters: writes through the block device stay in the page cache at first, while
	   sg0 reads from the disk itself and would find the old sectors. */
	int sda = open("/dev/sda", O_RDWR, 0);
	int ok = sda >= 0 && blk_put_at(sda, 300 * SECTOR, buf, 8 * SECTOR) && rt_fsync(sda) == 0;
	if (sda >= 0)
		close(sda);
	ut_case("write-through-sda", ok, "sda=%d errno=%d", sda, errno);
	memset(back, 0, sizeof(back));
	rw10(&h, 0, 300, 8, back);
	r = rt_ioctl(sg0, SG_IO, &h);
	/* Has the host compute the CRC of the same 8 sectors at 300 in the store of disk 0. It must
	   come before the sim_ctl_value("crc") calls that fetch the result. */
	sim_ctl("crc 0 0 300 8");
	unsigned want = sim_crc32(buf, 8 * SECTOR);
	ut_case("sgio-read10-matches-disk", r == 0 && v3_clean(&h) && h.residual == 0 &&
						    sim_crc32(back, 8 * SECTOR) == want && sim_ctl_value("crc") == want,
		"r=%d errno=%d status=%u crc %x want %x store %lx", r, errno, h.status, sim_crc32(back, 8 * SECTOR), want,
		sim_ctl_value("crc"));

	/* WRITE(10) through sg1 lands in disk 1's store. */
	for (unsigned i = 0; i < 32 * SECTOR; i++)
		buf[i] = (unsigned char)(i * 7 + 1);
	/* The pattern differs from the first one (7 and 1 instead of 13 and 5), so bytes left over
	   from the earlier transfer do not pass for this one. */
	rw10(&h, 1, 1000, 32, buf);
	r = rt_ioctl(sg1, SG_IO, &h);
	sim_ctl("crc 1 0 1000 32");
	want = sim_crc32(buf, 32 * SECTOR);
	ut_case("sgio-write10-store", r == 0 && v3_clean(&h) && sim_ctl_value("crc") == want, "r=%d errno=%d store %lx/%x",
		r, errno, sim_ctl_value("crc"), want);

	/* A data vector of three segments reads the same sectors. */
	struct sg_user_iovec iov[3] = {
		{(abi_u32)(unsigned long)back, 1000},
		{(abi_u32)(unsigned long)(back + 20000), 5000},
		{(abi_u32)(unsigned long)(back + 40000), 32 * SECTOR - 6000},
	};
	/* The segments hold 1000, 5000 and 10384 bytes, together the 16384 of 32 sectors. The first
	   two end inside a sector, so the data has to be split at odd places, and the gaps between
	   them in back show that each segment has its own address. */
	memset(back, 0, sizeof(back));
	rw10(&h, 0, 1000, 32, iov);
	/* With a non-zero vector_count the data pointer names the segment array instead of the data.
	   The transfer length that rw10 set stays the total of the segments. */
	h.vector_count = 3;
	r = rt_ioctl(sg1, SG_IO, &h);
	ok = r == 0 && v3_clean(&h) && !memcmp(back, buf, 1000) && !memcmp(back + 20000, buf + 1000, 5000) &&
	     !memcmp(back + 40000, buf + 6000, 32 * SECTOR - 6000);
	ut_case("sgio-read10-vector", ok, "r=%d errno=%d status=%u", r, errno, h.status);

	/* A command the disk refuses comes back with its sense. */
	memset(cdb, 0, sizeof(cdb));
	/* The ioctl itself succeeds and the refusal is in the header: status 2 is CHECK CONDITION,
	   status_code is the same value shifted right by one, and the low four bits of sense byte 2
	   hold the key, here 5 for an illegal request. */
	cdb[0] = 0xff;
	v3_init(&h, SG_DIR_NONE, cdb, 10, 0, 0);
	r = rt_ioctl(sg0, SG_IO, &h);
	ut_case("sgio-check-condition", r == 0 && h.status == 2 && h.status_code == 1 && (h.info & SG_INFO_CHECK) &&
						h.sense_written >= 8 && (sense[2] & 0x0f) == 5,
		"r=%d errno=%d status=%u sense_written=%u key=%u", r, errno, h.status, h.sense_written, sense[2] & 0x0f);
}

/* Sends requests the asynchronous way, a write to queue and a read to collect, first with the
   version-3 header and then with the old one. It reads back what inquiry_and_reads put on disk 1,
   so it has to run after it. */
static void write_read_pair(int sg1)
{
	struct sg_v3_header h, reply;
	int v = 1;
	ioctl_int(sg1, SGREQ_SET_COMMAND_Q, &v);
	memset(back, 0, sizeof(back));
	rw10(&h, 0, 1000, 32, back);
	h.pack_id = 77;
	long w = write(sg1, &h, sizeof(h));
	int waiting = 0;
	/* Polls for up to about 2 seconds until the request has finished. Without this wait the pack
	   id and the table below would depend on how fast the disk answers. */
	for (int i = 0; i < 100 && waiting < 1; i++) {
		ioctl_int(sg1, SGREQ_GET_NUM_WAITING, &waiting);
		if (waiting < 1)
			sim_pause_ms(20);
	}
	int pack = 0;
	/* Asking for the pack id only looks at the waiting request; the read further down still has to
	   find it. */
	ioctl_int(sg1, SGREQ_GET_PACK_ID, &pack);
	struct sg_req_table_entry table[SG_MAX_QUEUE];
	/* Filled with 0xee so that a zero in an unused entry, up to entry 15, proves that the kernel
	   wrote it and did not merely leave it alone. */
	memset(table, 0xee, sizeof(table));
	int tr = ioctl_err(sg1, SGREQ_GET_REQUEST_TABLE, table);
	ut_case("write-queues-request", w == (long)sizeof(h) && waiting == 1 && pack == 77,
		"w=%ld errno=%d waiting=%d pack=%d", w, errno, waiting, pack);
	ut_case("request-table", tr == 0 && table[0].state == 2 && table[0].pack_id == 77 && table[0].io_owned == 0 &&
					 table[0].status_summary == 0 && table[1].state == 0 && table[1].pack_id == 0 &&
					 table[15].state == 0,
		"err=%d state=%u/%u pack=%d", tr, table[0].state, table[1].state, table[0].pack_id);
	/* The reply gets a header of its own, while the data goes to back, the address given in the
	   written header. */
	memset(&reply, 0, sizeof(reply));
	long rd = read(sg1, &reply, sizeof(reply));
	ut_case("read-takes-reply", rd == (long)sizeof(reply) && reply.pack_id == 77 && v3_clean(&reply) &&
					    !memcmp(back, buf, 32 * SECTOR),
		"rd=%ld errno=%d pack=%d status=%u", rd, errno, reply.pack_id, reply.status);
	ioctl_int(sg1, SGREQ_GET_NUM_WAITING, &waiting);
	pack = 0;
	/* With the reply taken there is no request left to name, and the answer is -1 instead of a
	   pack id. */
	ioctl_int(sg1, SGREQ_GET_PACK_ID, &pack);
	ut_case("nothing-left", waiting == 0 && pack == -1, "waiting=%d pack=%d", waiting, pack);

	/* The old header: INQUIRY written right after it (42 bytes), the
	 * reply read with it. */
	struct sg_old_header oh;
	unsigned char req[sizeof(struct sg_old_header) + 6];
	memset(&oh, 0, sizeof(oh));
	/* The reply length counts the header too: 36 bytes of header and 36 of INQUIRY data make 72,
	   and the read must return just that many. The data follows the header, so the vendor is at
	   header size plus 8. */
	oh.reply_len = (int)sizeof(struct sg_old_header) + 36;
	oh.pack_id = 9;
	memset(req, 0, sizeof(req));
	memcpy(req, &oh, sizeof(oh));
	req[sizeof(oh)] = 0x12;
	req[sizeof(oh) + 4] = 36;
	w = write(sg1, req, sizeof(req));
	unsigned char old_reply[sizeof(struct sg_old_header) + 36];
	memset(old_reply, 0, sizeof(old_reply));
	/* No polling is needed here: sg1 was opened without O_NONBLOCK, so the read sleeps until the
	   reply is there. */
	rd = read(sg1, old_reply, sizeof(old_reply));
	memcpy(&oh, old_reply, sizeof(oh));
	ut_case("old-header-pair", w == (long)sizeof(req) && rd == (long)sizeof(old_reply) && oh.pack_id == 9 &&
					   oh.result == 0 && oh.reply_len == (int)sizeof(old_reply) &&
					   !memcmp(old_reply + sizeof(oh) + 8, "ORVANE", 6),
		"w=%ld rd=%ld errno=%d pack=%d result=%d", w, rd, errno, oh.pack_id, oh.result);
	v = 0;
	ioctl_int(sg1, SGREQ_SET_COMMAND_Q, &v);
}

static void bad_headers(int sg0)
{
	struct sg_v3_header h;
	/* The position in this table is the case number in the switch below, so a new entry goes at
	   the end or the switch has to be renumbered with it. */
	struct {
		const char *name;
		int want;
	} cases[] = {
		{"bad-interface-tag", ENOSYS},
		{"cdb-too-short", EMSGSIZE},
		{"cdb-too-long", EMSGSIZE},
		{"cdb-null", EMSGSIZE},
		{"cdb-unreadable", EFAULT},
		{"mmap-larger-than-reserve", ENOMEM},
		{"mmap-with-direct-io", EINVAL},
		{"vector-unreadable", EFAULT},
		{"data-unwritable", EFAULT},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		/* Every round starts from a valid read of 8 sectors and spoils it in one respect, so the
		   errno can be traced to that change. */
		rw10(&h, 0, 0, 8, back);
		switch (i) {
		case 0: h.interface_tag = 'Q'; break;
		/* Lengths 5 and 17 lie just outside the accepted range of 6 to 16 bytes. */
		case 1: h.cdb_len = 5; break;
		case 2: h.cdb_len = 17; break;
		case 3: h.cdb_ptr = 0; break;
		/* Address 0x100 is not mapped in this process. A null command pointer is a different case
		   and gives EMSGSIZE, not EFAULT. */
		case 4: h.cdb_ptr = 0x100; break;
		/* 1 << 24 is 16 MiB, far above the file's reserve of 32768 bytes. The next case keeps the
		   4096 bytes from rw10, which fit, so there the clash of the two flags is what gets
		   refused. */
		case 5: h.flags = SG_FLAG_MMAP_IO; h.dxfer_len = 1u << 24; h.data_ptr = 0; break;
		case 6: h.flags = SG_FLAG_MMAP_IO | SG_FLAG_DIRECT_IO; h.data_ptr = 0; break;
		case 7: h.vector_count = 2; h.data_ptr = 0x100; break;
		case 8: h.data_ptr = 0x100; break;
		}
		int err = ioctl_err(sg0, SG_IO, &h);
		ut_case(cases[i].name, err == cases[i].want, "errno %d, want %d", err, cases[i].want);
	}
	/* Written headers: too short for either form. */
	rw10(&h, 0, 0, 8, back);
	/* 40 bytes are enough for the old header of 36 but too few for the version-3 header announced
	   by the tag, hence EINVAL; 20 bytes do not even hold the old one, hence EIO. Each errno is
	   saved at once because the next call may overwrite it. */
	long w1 = write(sg0, &h, 40);
	int e1 = errno;
	long w2 = write(sg0, &h, 20);
	int e2 = errno;
	ut_case("write-short-v3-header", w1 < 0 && e1 == EINVAL, "w=%ld errno=%d", w1, e1);
	ut_case("write-short-old-header", w2 < 0 && e2 == EIO, "w=%ld errno=%d", w2, e2);
	/* A huge time-out is capped, not refused. */
	rw10(&h, 0, 0, 8, back);
	h.timeout = 0xffffffffu;
	ut_case("huge-timeout-capped", rt_ioctl(sg0, SG_IO, &h) == 0 && v3_clean(&h), "errno=%d", errno);
	/* Without command queueing (a version-3 write turns it on) a second
	 * request waits for the first to be read. */
	int v = 0;
	ioctl_int(sg0, SGREQ_SET_COMMAND_Q, &v);
	struct sg_old_header oh;
	unsigned char req[sizeof(struct sg_old_header) + 6];
	memset(&oh, 0, sizeof(oh));
	/* The six zero bytes after the header are TEST UNIT READY, which transfers no data, so the
	   reply is the header alone. */
	oh.reply_len = (int)sizeof(struct sg_old_header);
	memset(req, 0, sizeof(req));
	memcpy(req, &oh, sizeof(oh));
	long q1 = write(sg0, req, sizeof(req));
	long q2 = write(sg0, req, sizeof(req));
	int e3 = errno;
	/* Reading the first reply also leaves sg0 with an empty queue for the tests that follow. */
	long r1 = read(sg0, req, sizeof(oh));
	ut_case("second-request-without-queueing", q1 == (long)sizeof(req) && q2 < 0 && e3 == EDOM &&
							   r1 == (long)sizeof(oh),
		"q1=%ld q2=%ld errno=%d r1=%ld", q1, q2, e3, r1);
	/* Nothing to read on a non-blocking file. */
	int nb = open("/dev/sg0", O_RDWR | O_NONBLOCK, 0);
	/* Requests belong to the open file, so this fresh one has nothing pending, whatever was sent
	   through sg0. */
	long r2 = nb >= 0 ? read(nb, &h, sizeof(h)) : 0;
	ut_case("read-nothing-nonblocking", nb >= 0 && r2 < 0 && errno == EAGAIN, "nb=%d r=%ld errno=%d", nb, r2, errno);
	if (nb >= 0)
		close(nb);
}

static void control_requests(int sg0, int sg1, unsigned long host)
{
	int v = 0;
	ut_case("version-num", ioctl_int(sg0, SGREQ_GET_VERSION_NUM, &v) == 0 && v == 30534, "v=%d", v);
	v = 3000;
	int set = ioctl_int(sg0, SGREQ_SET_TIMEOUT, &v);
	/* This request hands back the time-out as the ioctl's return value, not through a pointer,
	   hence the direct call and the null argument. */
	int got = rt_ioctl(sg0, SGREQ_GET_TIMEOUT, 0);
	v = -1;
	int neg = ioctl_err(sg0, SGREQ_SET_TIMEOUT, &v);
	ut_case("timeout-set-get", set == 0 && got == 3000 && neg == EIO && rt_ioctl(sg0, SGREQ_GET_TIMEOUT, 0) == 3000,
		"set=%d got=%d neg=%d", set, got, neg);
	/* The largest int is cut to a tenth: 2147483647 / 10 rounds down to 214748364. Afterwards 3000
	   is set again so that the huge value does not stay on sg0. */
	v = 2147483647;
	ioctl_int(sg0, SGREQ_SET_TIMEOUT, &v);
	got = rt_ioctl(sg0, SGREQ_GET_TIMEOUT, 0);
	ut_case("timeout-capped", got == 214748364, "got=%d", got);
	v = 3000;
	ioctl_int(sg0, SGREQ_SET_TIMEOUT, &v);

	int max = 0, rs = 0;
	/* For an sg file BLKSECTGET answers in bytes, not in sectors, so it can be compared directly
	   with the reserve size that 1 << 30 was cut to. */
	ioctl_int(sg0, BLKSECTGET, &max);
	v = 1 << 30;
	set = ioctl_int(sg0, SGREQ_SET_RESERVED_SIZE, &v);
	ioctl_int(sg0, SGREQ_GET_RESERVED_SIZE, &rs);
	v = -5;
	neg = ioctl_err(sg0, SGREQ_SET_RESERVED_SIZE, &v);
	ut_case("reserved-size-capped", max > 0 && set == 0 && rs == max && neg == EINVAL, "max=%d set=%d rs=%d neg=%d",
		max, set, rs, neg);
	v = 32768;
	ioctl_int(sg0, SGREQ_SET_RESERVED_SIZE, &v);
	ioctl_int(sg0, SGREQ_GET_RESERVED_SIZE, &rs);
	ut_case("reserved-size-set", rs == 32768, "rs=%d", rs);

	struct sg_scsi_id_record id;
	/* The 0xee filling shows that the two unused words are really cleared by the kernel. */
	memset(&id, 0xee, sizeof(id));
	int r = ioctl_err(sg1, SGREQ_GET_SCSI_ID, &id);
	ut_case("scsi-id", r == 0 && id.host_no == (int)host && id.channel == 0 && id.target_id == 1 && id.lun == 0 &&
				   id.scsi_type == 0 && id.cmd_per_lun > 0 && id.queue_depth > 0 && id.unused[0] == 0 &&
				   id.unused[1] == 0,
		"r=%d host=%d id=%d type=%d cpl=%d qd=%d", r, id.host_no, id.target_id, id.scsi_type, id.cmd_per_lun,
		id.queue_depth);
	ut_case("scsi-id-unwritable", ioctl_err(sg1, SGREQ_GET_SCSI_ID, (void *)0x100) == EFAULT, "errno=%d", errno);
	ut_case("request-table-unwritable", ioctl_err(sg1, SGREQ_GET_REQUEST_TABLE, (void *)0x100) == EFAULT, "errno=%d",
		errno);

	/* Settings of the file, each read back. */
	struct {
		const char *name;
		unsigned set, get;
		int value, want;
	} flags[] = {
		{"command-q", SGREQ_SET_COMMAND_Q, SGREQ_GET_COMMAND_Q, 5, 1},
		{"command-q-off", SGREQ_SET_COMMAND_Q, SGREQ_GET_COMMAND_Q, 0, 0},
		{"keep-orphan", SGREQ_SET_KEEP_ORPHAN, SGREQ_GET_KEEP_ORPHAN, 0x101, 1},
		{"keep-orphan-off", SGREQ_SET_KEEP_ORPHAN, SGREQ_GET_KEEP_ORPHAN, 0, 0},
		{"low-dma-forced", SGREQ_SET_FORCE_LOW_DMA, SGREQ_GET_LOW_DMA, 1, 1},
		{"low-dma-host", SGREQ_SET_FORCE_LOW_DMA, SGREQ_GET_LOW_DMA, 0, 0},
	};
	for (unsigned i = 0; i < sizeof(flags) / sizeof(flags[0]); i++) {
		/* Non-zero values such as 5 and 0x101 must read back as plain 1. v is set to -7 before the
		   get, so a get that stores nothing is noticed. */
		v = flags[i].value;
		int s = ioctl_int(sg0, flags[i].set, &v);
		v = -7;
		int g = ioctl_int(sg0, flags[i].get, &v);
		ut_case(flags[i].name, s == 0 && g == 0 && v == flags[i].want, "set=%d get=%d v=%d", s, g, v);
	}
	v = 1;
	ut_case("force-pack-id", ioctl_int(sg0, SGREQ_SET_FORCE_PACK_ID, &v) == 0, "errno=%d", errno);
	/* Switched off again, since a file with this setting picks the reply to read by its pack id. */
	v = 0;
	ioctl_int(sg0, SGREQ_SET_FORCE_PACK_ID, &v);
	v = -1;
	ut_case("emulated-host", ioctl_int(sg0, SGREQ_EMULATED_HOST, &v) == 0 && v == 0, "v=%d", v);
	v = 0;
	ut_case("sg-tablesize", ioctl_int(sg0, SGREQ_GET_SG_TABLESIZE, &v) == 0 && v > 0, "v=%d", v);
	v = 0;
	ut_case("access-count", ioctl_int(sg0, SGREQ_GET_ACCESS_COUNT, &v) == 0 && v == 1, "v=%d", v);
	/* The first word packs the address: the target id is in the low byte and the low 8 bits of the
	   host number are in the top byte. Host 2 with id 1 therefore gives 0x02000001. */
	unsigned idlun[2] = {0, 0};
	ut_case("get-idlun", ioctl_err(sg1, SCSI_REQ_GET_IDLUN, idlun) == 0 && (idlun[0] & 0xff) == 1 &&
				     (idlun[0] >> 24) == (host & 0xff),
		"idlun=%x errno=%d", idlun[0], errno);
	ut_case("trace-requests", ioctl_err(sg0, 0xc0481273u, &v) == ENOTTY && ioctl_err(sg0, BLKTRACESTART, 0) == ENOTTY &&
					  ioctl_err(sg0, BLKTRACETEARDOWN, 0) == ENOTTY,
		"errno=%d", errno);
	/* A forced command length of 12 for a 6-byte group opcode: the old
	 * header's INQUIRY then goes out 12 bytes long, and a forced length
	 * above 16 is refused. */
	v = 20;
	ioctl_int(sg0, SGREQ_NEXT_CMD_LEN, &v);
	/* Room for all 20 command bytes that the forced length asks for, so the write is not refused
	   for being short of them. */
	unsigned char req[sizeof(struct sg_old_header) + 20];
	struct sg_old_header oh;
	memset(&oh, 0, sizeof(oh));
	oh.reply_len = (int)sizeof(struct sg_old_header);
	memset(req, 0, sizeof(req));
	memcpy(req, &oh, sizeof(oh));
	long w = write(sg0, req, sizeof(req));
	ut_case("next-cmd-len-too-long", w < 0 && errno == EIO, "w=%ld errno=%d", w, errno);

	/* Resets: 0 does nothing, 5 is no kind, a device reset reaches the unit. */
	v = 0;
	int r0 = ioctl_err(sg0, SGREQ_SCSI_RESET, &v);
	v = 5;
	int r5 = ioctl_err(sg0, SGREQ_SCSI_RESET, &v);
	/* Taken just before the device reset, so that this one call must raise the counter by exactly
	   1. */
	unsigned long resets = sim_ctl_value("device_resets");
	v = 1;
	int r1 = ioctl_err(sg0, SGREQ_SCSI_RESET, &v);
	ut_case("reset-kinds", r0 == 0 && r5 == EINVAL && r1 == 0 && sim_ctl_value("device_resets") == resets + 1,
		"r0=%d r5=%d r1=%d resets %lu -> %lu", r0, r5, r1, resets, sim_ctl_value("device_resets"));

	/* Unprivileged: a reset is refused, doing nothing is not. */
	int pid = fork();
	if (pid == 0) {
		/* The child uses the file its privileged parent opened, so the refusals show that the
		   rights are checked when the request is made, not just at the open. Dropping them in a
		   child leaves the parent privileged for the remaining tests. */
		if (setuid(1000) != 0)
			_exit(90);
		int k = 1;
		int e1 = ioctl_err(sg0, SGREQ_SCSI_RESET, &k);
		k = 0;
		int e0 = ioctl_err(sg0, SGREQ_SCSI_RESET, &k);
		int ew = ks_write_file("/proc/scsi/sg/allow_dio", "1", 1) < 0 ? errno : 0;
		_exit(e1 == EACCES && e0 == 0 && ew == EACCES ? 0 : 91);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("reset-unprivileged", pid > 0 && st == 0, "status=%x", st);

	/* The old send-command record: INQUIRY through the device's queue. */
	static unsigned char sc[sizeof(struct scsi_ioctl_command) + 64];
	struct scsi_ioctl_command *sic = (struct scsi_ioctl_command *)sc;
	memset(sc, 0, sizeof(sc));
	/* In this record outlen is what comes from the device and inlen what goes to it. The command
	   sits at the start of data, and the reply overwrites it there, so the vendor is found at data
	   + 8. */
	sic->outlen = 36;
	sic->data[0] = 0x12;
	sic->data[4] = 36;
	r = rt_ioctl(sg0, SCSI_REQ_SEND_COMMAND, sic);
	ut_case("send-command", r == 0 && !memcmp(sic->data + 8, "ORVANE", 6), "r=%d errno=%d", r, errno);

	/* Unprivileged, on a read-only file: a write command fails the filter. */
	int rofd = open("/dev/sg0", O_RDONLY, 0);
	pid = fork();
	if (pid == 0) {
		if (setuid(1000) != 0)
			_exit(90);
		/* After the fork this is the child's own copy of sc. The command is a WRITE(10) of one
		   sector, with inlen giving its 512 bytes. */
		memset(sc, 0, sizeof(sc));
		sic->inlen = SECTOR;
		sic->data[0] = 0x2a;
		sic->data[8] = 1;
		int e = ioctl_err(rofd, SCSI_REQ_SEND_COMMAND, sic);
		/* The command has to be fetched before it can be judged, so an unreadable record gives
		   EFAULT and not EPERM. */
		int f = ioctl_err(rofd, SCSI_REQ_SEND_COMMAND, (void *)0x100);
		_exit(e == EPERM && f == EFAULT ? 0 : 92);
	}
	st = -1;
	waitpid(pid, &st, 0);
	ut_case("send-command-filtered", rofd >= 0 && pid > 0 && st == 0, "fd=%d status=%x", rofd, st);
	if (rofd >= 0)
		close(rofd);

	/* A read-only file: unknown requests and exclusive opens refused. */
	int ro = open("/dev/sg0", O_RDONLY, 0);
	/* On a read-only file an unknown request ends with EPERM, while one that sg handles itself,
	   like the version number, still works. */
	int unk = ro >= 0 ? ioctl_err(ro, SCSI_REQ_DOOR_LOCK, 0) : -1;
	v = 0;
	int known = ro >= 0 ? ioctl_int(ro, SGREQ_GET_VERSION_NUM, &v) : -1;
	ut_case("read-only-file", ro >= 0 && unk == EPERM && known == 0, "ro=%d unk=%d known=%d", ro, unk, known);
	if (ro >= 0)
		close(ro);
	int rx = open("/dev/sg1", O_RDONLY | O_EXCL, 0);
	ut_case("exclusive-read-only", rx < 0 && errno == EPERM, "fd=%d errno=%d", rx, errno);
}

/* Needs sg1 closed by everyone beforehand: the first open is exclusive and blocking, so it would
   sleep for as long as another file was open. */
static void exclusive_opens(void)
{
	int fd = open("/dev/sg1", O_RDWR | O_EXCL, 0);
	/* O_NONBLOCK turns the wait for the exclusive holder into EBUSY; without it this process would
	   wait for itself. */
	int other = open("/dev/sg1", O_RDWR | O_NONBLOCK, 0);
	int other_err = errno;
	int ex2 = open("/dev/sg1", O_RDWR | O_EXCL | O_NONBLOCK, 0);
	int ex2_err = errno;
	ut_case("exclusive-held", fd >= 0 && other < 0 && other_err == EBUSY && ex2 < 0 && ex2_err == EBUSY,
		"fd=%d other=%d/%d ex2=%d/%d", fd, other, other_err, ex2, ex2_err);
	int n = ks_read_file("/proc/scsi/sg/debug", text, sizeof(text));
	ut_case("debug-shows-excl", n > 0 && ks_strstr(text, "device=sg1 ") && ks_strstr(text, "excl=1\n"), "got '%s'",
		n > 0 ? text : "");
	/* A blocking exclusive open sleeps until the holder closes. */
	int pid = fork();
	if (pid == 0) {
		/* The holder's file is the parent's alone. */
		close(fd);
		/* The copy of fd inherited over the fork is closed first; otherwise the parent's close
		   would not be the last one and this open would never wake. */
		int f = open("/dev/sg1", O_RDWR | O_EXCL, 0);
		_exit(f >= 0 ? 0 : 100 + errno);
	}
	sim_pause_ms(300);
	int st = -1;
	/* A 0 here means that the child is still asleep after 300 ms. The wait after close(fd) then
	   has to find it finished with status 0. */
	int early = waitpid(pid, &st, WNOHANG);
	close(fd);
	int late = waitpid(pid, &st, 0);
	ut_case("exclusive-waits-for-close", early == 0 && late == pid && st == 0, "early=%d late=%d status=%x", early,
		late, st);
}

static void proc_writes(void)
{
	char t[32];
	long big = ks_write_file("/proc/scsi/sg/def_reserved_size", "2000000", 7);
	int big_err = errno;
	/* The written value has to be looked at before the next open: after that open both the new
	   file's reserve and the /proc value are expected to be 32768, not 65536. */
	long ok = ks_write_file("/proc/scsi/sg/def_reserved_size", "65536\n", 6);
	int shows = ks_file_is("/proc/scsi/sg/def_reserved_size", "65536\n");
	int fd = open("/dev/sg0", O_RDWR, 0);
	int rs = 0;
	ioctl_int(fd, SGREQ_GET_RESERVED_SIZE, &rs);
	ks_read_file("/proc/scsi/sg/def_reserved_size", t, sizeof(t));
	ut_case("def-reserved-size", big < 0 && big_err == ERANGE && ok == 6 && shows && rs == 32768 &&
					     !strcmp(t, "32768\n"),
		"big=%ld/%d ok=%ld shows=%d rs=%d now '%s'", big, big_err, ok, shows, rs, t);
	if (fd >= 0)
		close(fd);
	/* Any non-zero number is stored as 1, so 7 reads back as 1, and the module parameter shows the
	   same switch. It is set to 0 again at the end. */
	ok = ks_write_file("/proc/scsi/sg/allow_dio", "7", 1);
	int on = ks_file_is("/proc/scsi/sg/allow_dio", "1\n") && ks_file_is("/sys/module/sg/parameters/allow_dio", "1\n");
	ks_write_file("/proc/scsi/sg/allow_dio", "0", 1);
	ut_case("allow-dio", ok == 1 && on && ks_file_is("/proc/scsi/sg/allow_dio", "0\n"), "ok=%ld on=%d", ok, on);
}

/* The reserve mapped: a read lands in the mapping, and the reserve can no
 * longer change size. */
static void mapped_reserve(void)
{
	int fd = open("/dev/sg1", O_RDWR, 0);
	void *map = fd >= 0 ? mmap(0, 32768, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : (void *)-1;
	struct sg_v3_header h;
	/* 32 sectors are 16384 bytes and fit in the 32768 mapped. The data address stays null because
	   the data lands in the reserve, which the mapping shows. */
	rw10(&h, 0, 1000, 32, 0);
	h.flags = SG_FLAG_MMAP_IO;
	h.data_ptr = 0;
	int r = map != (void *)-1 ? rt_ioctl(fd, SG_IO, &h) : -1;
	ut_case("mmap-read", r == 0 && v3_clean(&h) && !memcmp(map, buf, 32 * SECTOR), "map=%p r=%d errno=%d", map, r,
		errno);
	/* A new size would mean other memory for the reserve while the mapping still refers to the
	   present one, hence EBUSY. */
	int v = 65536;
	int e = ioctl_err(fd, SGREQ_SET_RESERVED_SIZE, &v);
	ut_case("mapped-reserve-busy", e == EBUSY, "errno=%d", e);
	if (map != (void *)-1)
		munmap(map, 32768);
	if (fd >= 0)
		close(fd);
}

/* Disk 1 goes away while sg1 is open. */
static volatile int sigio_count;
static void on_sigio(int sig)
{
	(void)sig;
	sigio_count++;
}

/* Follows sg1 through removal: the waiters are woken, the open file lives on in a detached state,
   and the device vanishes with its last close. It has to come last, as disk 1 does not return. */
static void detach(unsigned long host)
{
	int fd = open("/dev/sg1", O_RDWR, 0);
	/* The file asks for notification: detach signals hang-up. */
	handle(SIGIO, (void (*)())on_sigio, 0, 0);
	/* The owner is set before O_ASYNC is switched on, so the signal has a receiver from the start.
	   The handler is in place earlier still, because an unhandled SIGIO would end the process. */
	int async = fd >= 0 && SC3(SYS_fcntl, fd, F_SETOWN, getpid()) == 0 &&
		    SC3(SYS_fcntl, fd, F_SETFL, O_RDWR | O_ASYNC) == 0;
	char path[96];
	snprintf(path, sizeof(path), "/sys/bus/scsi/devices/%lu:0:1:0", host);
	/* An exclusive opener waits for the open file; detach ends the wait. */
	int pid = fork();
	if (pid == 0) {
		/* Without this close the child would keep the detached device open, and the parent's close
		   further down would not be the last. */
		close(fd);
		int f = open("/dev/sg1", O_RDWR | O_EXCL, 0);
		_exit(f < 0 && errno == ENODEV ? 0 : 93);
	}
	sim_pause_ms(200);
	int st = -1;
	int early = waitpid(pid, &st, WNOHANG);
	/* Removal is not finished when the command returns, so the test waits up to 10 seconds for the
	   sysfs directory to go before it checks the results. */
	int gone = sim_ctl("gone 1 0") && sim_wait_path(path, 0, 10000);
	ut_case("disk-gone", fd >= 0 && gone, "fd=%d gone=%d", fd, gone);
	int late = waitpid(pid, &st, 0);
	ut_case("detach-ends-exclusive-wait", early == 0 && late == pid && st == 0, "early=%d late=%d status=%x", early,
		late, st);
	ut_case("detach-signals-async-file", async && sigio_count >= 1, "async=%d sigio=%d", async, sigio_count);
	char line[128];
	const char *l = devices_line(1, line, sizeof(line));
	ut_case("devices-after-detach", l && !strcmp(l, "-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1"), "line '%s'", l ? l : "");
	int n = ks_read_file("/proc/scsi/sg/debug", text, sizeof(text));
	ut_case("debug-detached", n > 0 && ks_strstr(text, "device=sg1 detached pending close  sg_tablesize="),
		"got '%s'", n > 0 ? text : "");
	struct sg_v3_header h;
	rw10(&h, 0, 0, 8, back);
	/* What needs the disk now fails with ENODEV, while the version number needs no disk and is
	   still answered. */
	int e1 = ioctl_err(fd, SG_IO, &h);
	struct sg_scsi_id_record id;
	int e2 = ioctl_err(fd, SGREQ_GET_SCSI_ID, &id);
	int v = 0;
	int e3 = ioctl_err(fd, SGREQ_GET_VERSION_NUM, &v);
	int again = open("/dev/sg1", O_RDWR, 0);
	int again_err = errno;
	ut_case("detached-requests", e1 == ENODEV && e2 == ENODEV && e3 == 0 && again < 0 && again_err == ENODEV,
		"sgio=%d id=%d ver=%d open=%d/%d", e1, e2, e3, again, again_err);
	ut_case("close-detached", fd >= 0 && close(fd) == 0, "errno=%d", errno);
	/* While the old file was open the minor was still known and an open gave ENODEV; once it is
	   closed nothing is left behind the node, and the answer becomes ENXIO. */
	again = open("/dev/sg1", O_RDWR, 0);
	ut_case("open-after-last-close", again < 0 && errno == ENXIO, "fd=%d errno=%d", again, errno);
	ut_case("sysfs-class-gone", sim_wait_path("/sys/class/scsi_generic/sg1", 0, 2000), "errno=%d", errno);
}

int main(void)
{
	ut_begin("sg_sim_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	/* The order counts: debugfs is mounted on a directory inside sysfs, so sysfs must be there
	   first. */
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
		      ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", mounted, "errno=%d", errno);
	ut_case("disks-appear", sim_wait_path("/sys/block/sda/size", 1, 20000) && sim_wait_path("/sys/block/sdb/size", 1, 20000),
		"no sda/sdb");
	/* Read after both disks have appeared; the number varies with the system and is part of the
	   sysfs paths and /proc lines checked later. */
	unsigned long host = sim_ctl_value("host");

	ut_case("mknod", rt_mknod("/dev/sg0", S_IFCHR | 0600, USER_MKDEV(21, 0)) == 0 &&
				 rt_mknod("/dev/sg1", S_IFCHR | 0600, USER_MKDEV(21, 1)) == 0 &&
				 rt_mknod("/dev/sda", S_IFBLK | 0600, USER_MKDEV(8, 0)) == 0,
		"errno=%d", errno);
	proc_and_sysfs(host);

	int sg0 = open("/dev/sg0", O_RDWR, 0);
	int sg1 = open("/dev/sg1", O_RDWR, 0);
	ut_case("open", sg0 >= 0 && sg1 >= 0, "sg0=%d sg1=%d errno=%d", sg0, sg1, errno);
	/* Taken before any request or setting, so the text must show the defaults: a time-out of 60000
	   ms, a reserve of 32768 bytes and all switches at 0. */
	int n = ks_read_file("/proc/scsi/sg/debug", text, sizeof(text));
	char want[128];
	snprintf(want, sizeof(want), " >>> device=sg0 scsi%lu chan=0 id=0 lun=0   em=0 sg_tablesize=", host);
	ut_case("proc-debug", n > 0 && ks_strstr(text, "max_active_device=2(origin 1)\n def_reserved_size=32768\n") &&
				      ks_strstr(text, want) &&
				      ks_strstr(text, "   FD(1): timeout=60000ms bufflen=32768 (res)sgat=") &&
				      ks_strstr(text, "   cmd_q=0 f_packid=0 k_orphan=0 closed=0\n     No requests active\n"),
		"got '%s'", n > 0 ? text : "");

	inquiry_and_reads(sg0, sg1);
	write_read_pair(sg1);
	bad_headers(sg0);
	control_requests(sg0, sg1, host);
	/* exclusive_opens would block for ever in its first open if this file stayed open. */
	close(sg1);
	exclusive_opens();
	proc_writes();
	mapped_reserve();
	close(sg0);
	detach(host);
	ut_finish();
}
