/* Packet sockets through the real system calls: a raw socket sends a frame
 * on the loopback device and receives it back through a filter that keeps
 * only marked frames and cuts them short; a datagram socket gets the same
 * frame without its link header; the statistics; /proc/net/packet of this
 * namespace and of one made by unsharing; /proc/<pid>/ns. */
#include "rt_ksysfs.h"
#include "rt_inet.h"
#include <orvane/abi/if.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/filter.h>
#include <orvane/abi/errno.h>

#define TEST_PROTO 0x88b5 /* big-endian: already in network order */
#define MARK_KEEP 0xab
#define MARK_DROP 0xcd
#define SNAP 40

static char text[4096];
static unsigned char big[16500];
#define HEADER_LEN 56

static void mounts(void)
{
	int r1 = ks_mkdir("/proc", 0555);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	int r2 = ks_mkdir("/sys", 0755);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	ut_case("mount", ok1 && ok2, "proc=%d sysfs=%d errno=%d", ok1, ok2, errno);
}

static int lo_index(void)
{
	char idx[16];
	if (ks_read_file("/sys/class/net/lo/ifindex", idx, sizeof(idx)) <= 0)
		return -1;
	int v = 0;
	for (const char *p = idx; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

static long send_frame(int fd, int ifindex, unsigned char mark, size_t len)
{
	unsigned char frame[128];
	memset(frame, 0, sizeof(frame));
	/* To and from the loopback's all-zero address. */
	frame[12] = TEST_PROTO >> 8;
	frame[13] = TEST_PROTO & 0xff;
	frame[14] = mark;
	for (size_t i = 15; i < len; i++)
		frame[i] = (unsigned char)i;
	struct sockaddr_ll to;
	memset(&to, 0, sizeof(to));
	to.sll_family = AF_PACKET;
	to.sll_protocol = TEST_PROTO;
	to.sll_ifindex = ifindex;
	to.sll_halen = 6;
	return sendto(fd, frame, len, 0, &to, sizeof(to));
}

/* A frame that may still be on its way through the receive softirq. */
static long recv_soon(int fd, void *buf, size_t len, struct sockaddr_ll *from, socklen_t *flen)
{
	for (int i = 0; i < 50; i++) {
		long n = recvfrom(fd, buf, len, MSG_DONTWAIT, from, flen);
		if (n >= 0 || errno != EAGAIN)
			return n;
		struct timespec ts = {0, 2000000};
		nanosleep(&ts, 0);
	}
	errno = EAGAIN;
	return -1;
}

/* The /proc/net/packet line of a socket with this protocol and index. */
static const char *packet_line(const char *t, const char *proto, int ifindex)
{
	char want[48];
	snprintf(want, sizeof(want), " %s   %-5d ", proto, ifindex);
	return ks_strstr(t, want);
}

static int lines(const char *t)
{
	int n = 0;
	for (; *t; t++)
		n += *t == '\n';
	return n;
}

static void loopback_round_trip(void)
{
	int ifindex = lo_index();
	int raw = socket(AF_PACKET, SOCK_RAW, 0);
	int dgram = socket(AF_PACKET, SOCK_DGRAM, TEST_PROTO);
	ut_case("sockets", raw >= 0 && dgram >= 0 && ifindex > 0, "raw=%d dgram=%d lo=%d errno=%d", raw, dgram,
		ifindex, errno);
	ut_case("lo-up", rt_if_up(raw, "lo") == 0, "errno=%d", errno);

	struct sockaddr_ll at;
	memset(&at, 0, sizeof(at));
	at.sll_family = AF_PACKET;
	at.sll_protocol = TEST_PROTO;
	at.sll_ifindex = ifindex;
	int b = bind(raw, &at, sizeof(at));
	struct sockaddr_ll name;
	socklen_t nlen = sizeof(name);
	int g = getsockname(raw, &name, &nlen);
	ut_case("bind-getname", b == 0 && g == 0 && nlen == 18 && name.sll_ifindex == ifindex &&
					name.sll_protocol == TEST_PROTO && name.sll_hatype == 772,
		"b=%d g=%d nlen=%u idx=%d hatype=%u", b, g, nlen, name.sll_ifindex, name.sll_hatype);
	int short_bind = bind(raw, &at, 19);
	ut_case("bind-short", short_bind < 0 && errno == EINVAL, "r=%d errno=%d", short_bind, errno);

	/* Keep SNAP bytes of frames whose first payload byte is the mark. */
	struct filter_insn prog[] = {
		{FILTER_LD | FILTER_B | FILTER_ABS, 0, 0, 14},
		{FILTER_JMP | FILTER_JEQ | FILTER_K, 0, 1, MARK_KEEP},
		{FILTER_RET | FILTER_K, 0, 0, SNAP},
		{FILTER_RET | FILTER_K, 0, 0, 0},
	};
	struct filter_prog_desc desc = {4, 0, (uint32_t)(uintptr_t)prog};
	int one = 1;
	int f = setsockopt(raw, SOL_SOCKET, SO_ATTACH_FILTER, &desc, sizeof(desc));
	int a = setsockopt(raw, SOL_PACKET, PACKET_AUXDATA, &one, sizeof(one));
	ut_case("filter", f == 0 && a == 0, "f=%d a=%d errno=%d", f, a, errno);

	long s1 = send_frame(raw, ifindex, MARK_KEEP, 100);
	unsigned char buf[256];
	struct sockaddr_ll from;
	socklen_t flen = sizeof(from);
	long n = recv_soon(raw, buf, sizeof(buf), &from, &flen);
	ut_case("raw-receives-cut", s1 == 100 && n == SNAP && buf[12] == (TEST_PROTO >> 8) && buf[14] == MARK_KEEP &&
					    flen == 18 && from.sll_ifindex == ifindex && from.sll_pkttype == PACKET_HOST,
		"sent=%ld n=%ld flen=%u idx=%d type=%u", s1, n, flen, from.sll_ifindex, from.sll_pkttype);
	/* The datagram socket sees the same frame after its link header. */
	flen = sizeof(from);
	n = recv_soon(dgram, buf, sizeof(buf), &from, &flen);
	ut_case("dgram-no-header", n == 86 && buf[0] == MARK_KEEP && from.sll_protocol == TEST_PROTO, "n=%ld b0=0x%x", n,
		buf[0]);

	long s2 = send_frame(raw, ifindex, MARK_DROP, 60);
	n = recv_soon(dgram, buf, sizeof(buf), 0, 0);
	long none = recvfrom(raw, buf, sizeof(buf), MSG_DONTWAIT, 0, 0);
	ut_case("filter-drops", s2 == 60 && n == 46 && none < 0 && errno == EAGAIN, "sent=%ld dgram=%ld raw=%ld errno=%d",
		s2, n, none, errno);

	struct tpacket_stats st;
	socklen_t sl = sizeof(st);
	int gs = getsockopt(raw, SOL_PACKET, PACKET_STATISTICS, &st, &sl);
	struct tpacket_stats again;
	sl = sizeof(again);
	getsockopt(raw, SOL_PACKET, PACKET_STATISTICS, &again, &sl);
	ut_case("statistics", gs == 0 && sl == 8 && st.tp_packets == 1 && st.tp_drops == 0 && again.tp_packets == 0,
		"gs=%d packets=%u drops=%u again=%u", gs, st.tp_packets, st.tp_drops, again.tp_packets);

	/* The loopback's MTU is 16436. */
	int mtu_over = (int)sendto(dgram, big, 16437, 0, &at, sizeof(at));
	ut_case("dgram-over-mtu", mtu_over < 0 && errno == EMSGSIZE, "r=%d errno=%d", mtu_over, errno);

	long r = ks_read_file("/proc/net/packet", text, sizeof(text));
	char idx[8];
	snprintf(idx, sizeof(idx), "%d", ifindex);
	ut_case("proc-net-packet",
		r > 0 && !strncmp(text, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n", HEADER_LEN) &&
			packet_line(text, "88b5", ifindex) && packet_line(text, "88b5", 0) && lines(text) >= 3,
		"r=%ld text=%s", r, text);

	/* A new network namespace has a /proc/net of its own. */
	int parent = getpid();
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_unshare, 0x40000000 /* CLONE_NEWNET */) != 0)
			SC1(SYS_exit, 1);
		if (ks_read_file("/proc/net/packet", text, sizeof(text)) != HEADER_LEN)
			SC1(SYS_exit, 2);
		int mine = socket(AF_PACKET, SOCK_RAW, TEST_PROTO);
		if (mine < 0 || ks_read_file("/proc/net/packet", text, sizeof(text)) <= HEADER_LEN || lines(text) != 2)
			SC1(SYS_exit, 3);
		/* The parent's listing through its own directory is still its own. */
		char path[40];
		snprintf(path, sizeof(path), "/proc/%d/net/packet", parent);
		if (ks_read_file(path, text, sizeof(text)) <= HEADER_LEN || !packet_line(text, "88b5", ifindex))
			SC1(SYS_exit, 4);
		SC1(SYS_exit, 0);
	}
	int status = -1;
	int w = waitpid(pid, &status, 0);
	ut_case("unshared-net", pid > 0 && w == pid && status == 0, "pid=%d status=0x%x", pid, status);
	close(raw);
	close(dgram);
	r = ks_read_file("/proc/net/packet", text, sizeof(text));
	ut_case("closed-gone", r == HEADER_LEN, "r=%ld text=%s", r, text);
}

static void ns_files(void)
{
	int fd = open("/proc/self/ns/net", 0, 0);
	long rd = fd >= 0 ? read(fd, text, 10) : 0;
	int rd_errno = errno;
	long sk = fd >= 0 ? lseek(fd, 0, 0) : 0;
	ut_case("ns-net-file", fd >= 0 && rd < 0 && rd_errno == EINVAL && sk < 0 && errno == ESPIPE,
		"fd=%d rd=%ld rd_errno=%d sk=%ld errno=%d", fd, rd, rd_errno, sk, errno);
	if (fd >= 0)
		close(fd);
	int bad = open("/proc/self/ns/ipc", 0, 0);
	ut_case("ns-ipc-refused", bad < 0 && errno == EPERM, "fd=%d errno=%d", bad, errno);
}

int main(void)
{
	ut_begin("packet_test");
	mounts();
	loopback_round_trip();
	ns_files();
	ut_end();
	ut_finish();
}
