/* Netlink sockets through the real system calls: binding and the port a
 * socket gets, a request answered by the test image's kernel protocol 31
 * (echo with acknowledgement, an error carrying the request, a dump over
 * several buffers), a unicast between two user sockets, the refusals of
 * creation, /proc/net/netlink listing the sockets, and a namespace of its
 * own that sees only its sockets. */
#include "rt_ksysfs.h"
#include "rt_socket.h"
#include <orvane/abi/socket.h>
#include <orvane/abi/netlink.h>

#define TEST_PROTO 31
/* Message types start at 16 because netlink keeps the lower numbers for control messages such as
   NLMSG_ERROR and NLMSG_DONE. */
#define TEST_ECHO 16
#define TEST_DUMP 17
#define TEST_FAIL 18

/* Receive buffer shared by the steps below. Header pointers into it stay valid across receives but
   then describe the newest message. */
static unsigned char buf[16384];
static char text[8192];

static int nl_open(void)
{
	return socket(AF_NETLINK, SOCK_RAW, TEST_PROTO);
}

/* Builds one request and sends it to port 0, the kernel's. The message must fit in msg, so n can
   be at most 240 after the 16-byte header. */
static int nl_send(int fd, unsigned short type, unsigned short flags, unsigned int seq, const void *data, int n)
{
	unsigned char msg[256];
	struct netlink_msg_header *h = (struct netlink_msg_header *)msg;
	struct netlink_address to = {AF_NETLINK, 0, 0, 0};
	memset(msg, 0, sizeof(msg));
	/* The length field leaves out the tail padding while sendto includes it: 14 bytes of data give
	   nlmsg_len 30 and 32 bytes sent. The memset above makes that padding zero. */
	h->nlmsg_len = NLMSG_LENGTH(n);
	h->nlmsg_type = type;
	h->nlmsg_flags = flags;
	h->nlmsg_seq = seq;
	memcpy(msg + NLMSG_HDRLEN, data, n);
	return (int)sendto(fd, msg, NLMSG_SPACE(n), 0, (struct sockaddr *)&to, sizeof(to));
}

/* Binding with port 0 lets the kernel choose. The case expects the process id, so this has to be
   the first netlink socket the process binds on this protocol. */
static void bind_and_name(int fd, unsigned int *port)
{
	struct netlink_address a = {AF_NETLINK, 0, 0, 0};
	int b = bind(fd, (struct sockaddr *)&a, sizeof(a));
	struct netlink_address got;
	socklen_t len = sizeof(got);
	/* Filled with ones so that a field getsockname leaves unwritten cannot pass for the expected
	   zero groups. */
	memset(&got, 0xff, sizeof(got));
	int g = getsockname(fd, (struct sockaddr *)&got, &len);
	*port = got.nl_pid;
	ut_case("bind-auto", b == 0 && g == 0 && len == 12 && got.nl_family == AF_NETLINK &&
		got.nl_pid == (unsigned int)getpid() && got.nl_groups == 0,
		"bind=%d getsockname=%d len=%u port=%u pid=%d errno=%d", b, g, len, got.nl_pid, getpid(), errno);
}

/* NLM_F_ACK makes the one request yield two messages, the echo and then the acknowledgement. Both
   must be read here, or the next step would take the leftover one for its own answer. */
static void echo(int fd, unsigned int port)
{
	const char payload[] = "hello, kernel";
	int s = nl_send(fd, TEST_ECHO, NLM_F_REQUEST | NLM_F_ACK, 41, payload, sizeof(payload));
	struct netlink_address from;
	socklen_t flen = sizeof(from);
	long n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen);
	struct netlink_msg_header *h = (struct netlink_msg_header *)buf;
	ut_case("echo-answer", s > 0 && n == NLMSG_SPACE(sizeof(payload)) && h->nlmsg_type == TEST_ECHO &&
		h->nlmsg_seq == 41 && h->nlmsg_pid == port && from.nl_pid == 0 &&
		!memcmp(buf + NLMSG_HDRLEN, payload, sizeof(payload)),
		"sent=%d n=%ld type=%u seq=%u from=%u", s, n, h->nlmsg_type, h->nlmsg_seq, from.nl_pid);

	n = recv(fd, buf, sizeof(buf), 0);
	struct netlink_error_payload *e = (struct netlink_error_payload *)(buf + NLMSG_HDRLEN);
	/* 36 is the 16-byte header, the 4-byte error code and the 16-byte header of the request. An
	   error of 0 is the acknowledgement, and it repeats the header without the payload. */
	ut_case("echo-ack", n == 36 && h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len == 36 && e->error == 0 &&
		e->msg.nlmsg_seq == 41 && e->msg.nlmsg_type == TEST_ECHO,
		"n=%ld type=%u len=%u error=%d", n, h->nlmsg_type, h->nlmsg_len, e->error);
}

static void failure(int fd)
{
	const char payload[12] = "abcdefghijk";
	/* No acknowledgement is asked for, yet an error is still reported. The request is 16 + 12 = 28
	   bytes, so its payload lies at offset 16 + 4 + 16 = 36 of the answer. */
	nl_send(fd, TEST_FAIL, NLM_F_REQUEST, 42, payload, sizeof(payload));
	long n = recv(fd, buf, sizeof(buf), 0);
	struct netlink_msg_header *h = (struct netlink_msg_header *)buf;
	struct netlink_error_payload *e = (struct netlink_error_payload *)(buf + NLMSG_HDRLEN);
	/* The error carries the whole request after its own header. */
	ut_case("error-carries-request", n == 16 + 4 + 28 && h->nlmsg_len == 48 && e->error == -EOPNOTSUPP &&
		e->msg.nlmsg_len == 28 && !memcmp(buf + 16 + 4 + 16, payload, sizeof(payload)),
		"n=%ld len=%u error=%d", n, h->nlmsg_len, e->error);
}

static void dump(int fd)
{
	nl_send(fd, TEST_DUMP, NLM_F_REQUEST | NLM_F_DUMP, 43, 0, 0);
	int buffers = 0, count = 0, in_order = 1, done = 0, multi = 1;
	/* The limit of 20 buffers ends the loop if the closing message never comes. A malformed one
	   sets done to -1, which also ends it but fails the case. */
	while (!done && buffers < 20) {
		long n = recv(fd, buf, sizeof(buf), 0);
		if (n <= 0)
			break;
		buffers++;
		int rem = (int)n;
		struct netlink_msg_header *h = (struct netlink_msg_header *)buf;
		/* A header is used only if it fits in what remains and its stated length does too. The
		   minimum of 16 also guarantees progress, since a length of 0 would never advance. */
		while (rem >= 16 && h->nlmsg_len >= 16 && (int)h->nlmsg_len <= rem) {
			if (!(h->nlmsg_flags & NLM_F_MULTI) || h->nlmsg_seq != 43)
				multi = 0;
			if (h->nlmsg_type == NLMSG_DONE) {
				done = h->nlmsg_len == 20 && *(int *)(h + 1) == 0 ? 1 : -1;
			} else {
				/* Each record starts with a running number, expected to go from 0 to 99 across
				   buffer borders. It is copied out because netlink aligns messages to 4 bytes
				   only, less than a long may need. */
				long v;
				memcpy(&v, h + 1, sizeof(v));
				if (v != count)
					in_order = 0;
				count++;
			}
			rem -= NLMSG_ALIGN(h->nlmsg_len);
			h = (struct netlink_msg_header *)((unsigned char *)h + NLMSG_ALIGN(h->nlmsg_len));
		}
	}
	ut_case("dump", done == 1 && count == 100 && in_order && multi && buffers >= 3,
		"done=%d count=%d in_order=%d multi=%d buffers=%d", done, count, in_order, multi, buffers);
}

static void user_to_user(int a, unsigned int aport)
{
	int b = nl_open();
	struct netlink_address bb = {AF_NETLINK, 0, 7777, 0};
	int r = bind(b, (struct sockaddr *)&bb, sizeof(bb));
	const char msg[] = "peer to peer";
	/* User sockets exchange raw bytes: the text goes out without a netlink header and must arrive
	   with its length unchanged. */
	long s = sendto(a, msg, sizeof(msg), 0, (struct sockaddr *)&bb, sizeof(bb));
	struct netlink_address from;
	socklen_t flen = sizeof(from);
	memset(buf, 0, 64);
	/* Not waiting turns a lost message into a failed case instead of a hang. */
	long n = recvfrom(b, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &flen);
	ut_case("user-unicast", r == 0 && s == sizeof(msg) && n == sizeof(msg) && from.nl_pid == aport &&
		!memcmp(buf, msg, sizeof(msg)),
		"bind=%d sent=%ld got=%ld from=%u errno=%d", r, s, n, from.nl_pid, errno);
	/* Socket b must still be open here, as it is what holds port 7777. */
	int again = bind(nl_open(), (struct sockaddr *)&bb, sizeof(bb));
	ut_case("port-in-use", again == -1 && errno == EADDRINUSE, "bind=%d errno=%d", again, errno);
	n = recv(b, buf, sizeof(buf), MSG_DONTWAIT);
	ut_case("empty-queue", n == -1 && errno == EAGAIN, "n=%ld errno=%d", n, errno);
}

static void refusals(void)
{
	int s1 = socket(AF_NETLINK, SOCK_STREAM, TEST_PROTO);
	/* Each errno is saved at once, before the next call can overwrite it. */
	int e1 = errno;
	int s2 = socket(AF_NETLINK, SOCK_RAW, 30);
	int e2 = errno;
	int s3 = socket(AF_NETLINK, SOCK_DGRAM, 32);
	int e3 = errno;
	ut_case("create-refused", s1 == -1 && e1 == ESOCKTNOSUPPORT && s2 == -1 && e2 == EPROTONOSUPPORT && s3 == -1 &&
		e3 == EPROTONOSUPPORT, "stream=%d/%d noproto=%d/%d range=%d/%d", s1, e1, s2, e2, s3, e3);
}

static void proc_listing(unsigned int port)
{
	long n = ks_read_file("/proc/net/netlink", text, sizeof(text));
	static const char head[] = "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops\n";
	int mine = 0, kernel = 0;
	char want[32];
	/* Padded like the listing's columns. The blank after the port keeps 123 from matching 1234. */
	snprintf(want, sizeof(want), " %-3d %-6d ", TEST_PROTO, (int)port);
	for (const char *p = text; p && *p; p = ks_strstr(p, "\n") ? ks_strstr(p, "\n") + 1 : 0) {
		/* The first 8 characters of a line are the socket column, whose value is not predictable,
		   so comparison starts after it. */
		if (!strncmp(p + 8, want, strlen(want)))
			mine = 1;
		if (!strncmp(p + 8, " 31  0      ", 12))
			kernel = 1;
	}
	ut_case("proc-net-netlink", n > 0 && !strncmp(text, head, sizeof(head) - 1) && mine && kernel,
		"n=%ld mine=%d kernel=%d", n, mine, kernel);
}

/* In a namespace of its own the socket sees only that namespace: no
 * kernel socket answers there, and /proc/net/netlink lists its own line
 * without the initial namespace's sockets of the protocol. */
static void other_namespace(void)
{
	/* Unsharing happens in a child so that the parent stays in the initial namespace. The exit
	   code has one bit per failed check, so a status of 0x400 means the send was not refused as
	   expected. */
	int pid = fork();
	if (pid == 0) {
		int code = 0;
		/* Leaves at once, since the later checks would otherwise run in the initial namespace. */
		if (SC1(SYS_unshare, 0x40000000 /* CLONE_NEWNET */) != 0)
			_exit(1);
		int fd = nl_open();
		struct netlink_address a = {AF_NETLINK, 0, 5555, 0};
		if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof(a)) != 0)
			code |= 2;
		if (nl_send(fd, TEST_ECHO, NLM_F_REQUEST, 1, "x", 1) != -1 || errno != ECONNREFUSED)
			code |= 4;
		long n = ks_read_file("/proc/net/netlink", text, sizeof(text));
		/* Other protocols may have kernel sockets in every namespace. */
		int mine = 0, others = 0;
		for (const char *p = text; p && *p; p = ks_strstr(p, "\n") ? ks_strstr(p, "\n") + 1 : 0) {
			if (strncmp(p + 8, " 31  ", 5))
				continue;
			if (!strncmp(p + 8, " 31  5555   ", 12))
				mine++;
			else
				others++;
		}
		/* Sockets inherited from the parent stay in the namespace they were created in, so only
		   port 5555 may appear for protocol 31. */
		if (n <= 0 || mine != 1 || others != 0)
			code |= 8;
		_exit(code);
	}
	int status = -1;
	int w = waitpid(pid, &status, 0);
	ut_case("own-namespace", pid > 0 && w == pid && status == 0, "pid=%d status=%#x", pid, status);
}

int main(void)
{
	int r = ks_mkdir("/proc", 0555);
	ut_case("mount", (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	int fd = nl_open();
	ut_case("socket", fd >= 0, "fd=%d errno=%d", fd, errno);
	unsigned int port = 0;
	/* Fills in port for the later steps. The socket stays open to the end, so proc_listing can
	   still find its line. */
	bind_and_name(fd, &port);
	echo(fd, port);
	failure(fd);
	dump(fd);
	user_to_user(fd, port);
	refusals();
	proc_listing(port);
	other_namespace();
	return ut_end();
}
