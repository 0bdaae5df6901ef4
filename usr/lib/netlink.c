/* Netlink for the guest programs (rt_netlink.h). */
#include "rt_netlink.h"
#include "rt_socket.h"

/* Builds netlink requests in a caller's buffer, sends them to the kernel and matches the answers
   by sequence number. A caller opens a socket, starts a message with nl_msg_init, appends
   attributes, then passes it to nl_talk for an acknowledgement or nl_dump for a series of
   messages. Both of these and nl_link_index receive into the one static nl_rxbuf, so an answer
   lasts only until the next receive. They return negative errno values, whereas the open, build
   and parse functions return -1 or a null pointer. */
int nl_open(struct nl_sock *s, int protocol, uint32_t groups)
{
	s->seq = 0;
	s->fd = socket(AF_NETLINK, SOCK_RAW, protocol);
	if (s->fd < 0)
		return -1;
	struct netlink_address a = {AF_NETLINK, 0, 0, groups};
	uint32_t alen = sizeof(a);
	if (bind(s->fd, (struct sockaddr *)&a, sizeof(a)) < 0 || getsockname(s->fd, (struct sockaddr *)&a, &alen) < 0) {
		/* close may change errno, so the original error is kept across it. */
		int e = errno;
		close(s->fd);
		errno = e;
		return -1;
	}
	/* The bind asked for port 0, which lets the kernel choose; getsockname has filled in the
	   chosen one. */
	s->portid = a.nl_pid;
	return 0;
}

void nl_close(struct nl_sock *s)
{
	close(s->fd);
	s->fd = -1;
}

/* Returns the zeroed body for the caller to fill, or 0 when header and body do not fit in cap. */
void *nl_msg_init(struct nl_msg *m, void *buf, size_t cap, int type, int flags, size_t body_len)
{
	m->buf = buf;
	m->cap = cap;
	m->nlh = buf;
	size_t len = NLMSG_LENGTH(body_len);
	if (NLMSG_ALIGN(len) > cap)
		return 0;
	memset(buf, 0, NLMSG_ALIGN(len));
	m->nlh->nlmsg_len = len;
	m->nlh->nlmsg_type = type;
	m->nlh->nlmsg_flags = NLM_F_REQUEST | flags;
	return m->buf + NLMSG_HDRLEN;
}

/* The attribute's own length leaves out the padding, while the message length includes it. The
   string "eth0" has 5 bytes with its terminator, so nla_len is 9 and the message grows by 12, the
   last 3 bytes zero. On -1 the message is unchanged. */
int nl_attr_put(struct nl_msg *m, int type, const void *data, size_t len)
{
	size_t at = NLMSG_ALIGN(m->nlh->nlmsg_len);
	size_t alen = NLA_HDRLEN + len;
	if (alen > 0xffff || at + NLA_ALIGN(alen) > m->cap)
		return -1;
	struct nla a = {(abi_u16)alen, (abi_u16)type};
	memcpy(m->buf + at, &a, sizeof(a));
	if (len)
		memcpy(m->buf + at + NLA_HDRLEN, data, len);
	memset(m->buf + at + alen, 0, NLA_ALIGN(alen) - alen);
	m->nlh->nlmsg_len = at + NLA_ALIGN(alen);
	return 0;
}

int nl_attr_put_u32(struct nl_msg *m, int type, uint32_t v) { return nl_attr_put(m, type, &v, sizeof(v)); }
int nl_attr_put_u8(struct nl_msg *m, int type, uint8_t v) { return nl_attr_put(m, type, &v, sizeof(v)); }
int nl_attr_put_str(struct nl_msg *m, int type, const char *s) { return nl_attr_put(m, type, s, strlen(s) + 1); }

/* Adds an empty attribute as the container; attributes put after it belong to it once nl_nest_end
   sets its length. */
struct nla *nl_nest_begin(struct nl_msg *m, int type)
{
	size_t at = NLMSG_ALIGN(m->nlh->nlmsg_len);
	return nl_attr_put(m, type, 0, 0) < 0 ? 0 : (struct nla *)(m->buf + at);
}

void nl_nest_end(struct nl_msg *m, struct nla *nest)
{
	/* The nest reaches to the current end of the message, so call this after its last inner
	   attribute and before adding anything outside it. */
	nest->nla_len = (abi_u16)(m->buf + m->nlh->nlmsg_len - (unsigned char *)nest);
}

int nl_send(struct nl_sock *s, struct nl_msg *m)
{
	/* s->seq keeps the number of the latest request, which the receive loops compare with each
	   answer. */
	m->nlh->nlmsg_seq = ++s->seq;
	m->nlh->nlmsg_pid = s->portid;
	struct netlink_address to = {AF_NETLINK, 0, 0, 0};
	long n = sendto(s->fd, m->buf, m->nlh->nlmsg_len, 0, (struct sockaddr *)&to, sizeof(to));
	return n < 0 ? -1 : 0;
}

long nl_recv(struct nl_sock *s, void *buf, size_t len) { return recvfrom(s->fd, buf, len, 0, 0, 0); }

/* The error of an error message (0 acknowledges). */
static int nl_error_of(const struct netlink_msg_header *h)
{
	if (h->nlmsg_len < NLMSG_LENGTH(sizeof(struct netlink_error_payload)))
		return -EINVAL;
	const struct netlink_error_payload *e = nl_msg_data(h);
	return e->error;
}

static unsigned char nl_rxbuf[8192];

/* The next datagram into nl_rxbuf: its length, or a negative errno. */
static long nl_next(struct nl_sock *s)
{
	long n = nl_recv(s, nl_rxbuf, sizeof(nl_rxbuf));
	return n < 0 ? -errno : n;
}

/* Sends m with the flag and reads the first datagram of the answer. */
static long nl_request(struct nl_sock *s, struct nl_msg *m, int flag)
{
	m->nlh->nlmsg_flags |= flag;
	if (nl_send(s, m) < 0)
		return -errno;
	return nl_next(s);
}

int nl_link_index(struct nl_sock *s, const char *name)
{
	unsigned char buf[64];
	struct nl_msg m;
	nl_msg_init(&m, buf, sizeof(buf), RTM_GETLINK, 0, sizeof(struct ifinfomsg));
	if (nl_attr_put_str(&m, IFLA_IFNAME, name) < 0)
		return -EINVAL;
	for (long n = nl_request(s, &m, 0);; n = nl_next(s)) {
		if (n < 0)
			return (int)n;
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, nl_rxbuf, n, rem) {
			/* Skips events and answers left over from earlier requests. */
			if (h->nlmsg_seq != s->seq)
				continue;
			if (h->nlmsg_type == RTM_NEWLINK && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct ifinfomsg)))
				return ((const struct ifinfomsg *)nl_msg_data(h))->ifi_index;
			if (h->nlmsg_type == NLMSG_ERROR) {
				int e = nl_error_of(h);
				/* A bare acknowledgement carries no link, so it counts as not found. */
				return e ? e : -ENODEV;
			}
		}
	}
}

int nl_talk(struct nl_sock *s, struct nl_msg *m)
{
	for (long n = nl_request(s, m, NLM_F_ACK);; n = nl_next(s)) {
		if (n < 0)
			return n;
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, nl_rxbuf, n, rem)
			if (h->nlmsg_seq == s->seq && h->nlmsg_type == NLMSG_ERROR)
				return nl_error_of(h);
	}
}

/* fn runs while nl_rxbuf is being walked, so it must not call a function here that receives into
   that buffer. A nonzero result from fn ends the calls to it but not the reading: the rest of the
   dump is drained so that it does not sit in the socket before the next answer. Such a stop still
   returns 0. */
int nl_dump(struct nl_sock *s, struct nl_msg *m, int (*fn)(const struct netlink_msg_header *h, void *arg), void *arg)
{
	int stopped = 0;
	for (long n = nl_request(s, m, NLM_F_DUMP);; n = nl_next(s)) {
		if (n < 0)
			return n;
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, nl_rxbuf, n, rem) {
			if (h->nlmsg_seq != s->seq)
				continue; /* an event or an older answer */
			if (h->nlmsg_type == NLMSG_DONE) {
				if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(int32_t))) {
					/* The end message can carry a status of its own; a negative one means that the
					   dump failed. */
					int32_t err;
					memcpy(&err, nl_msg_data(h), sizeof(err));
					if (err < 0)
						return err;
				}
				return 0;
			}
			if (h->nlmsg_type == NLMSG_ERROR)
				return nl_error_of(h);
			if (!stopped && fn(h, arg))
				stopped = 1;
		}
	}
}

uint32_t nl_attr_u32(const struct nla *a)
{
	/* Copied bytewise, so the payload need not be aligned. A payload under four bytes gives 0. */
	uint32_t v = 0;
	if (nl_attr_len(a) >= (int)sizeof(v))
		memcpy(&v, nl_attr_data(a), sizeof(v));
	return v;
}

/* tb needs max + 1 entries, and they point into the message, so they live only as long as its
   buffer. Absent types stay null, types above max are skipped, and the last of several equal types
   wins. */
int nl_attr_parse(const struct nla *tb[], int max, const void *head, long len)
{
	for (int i = 0; i <= max; i++)
		tb[i] = 0;
	const unsigned char *p = head;
	while (len >= NLA_HDRLEN) {
		const struct nla *a = (const struct nla *)p;
		if (a->nla_len < NLA_HDRLEN || a->nla_len > len) {
			errno = EINVAL;
			return -1;
		}
		int type = a->nla_type & NLA_TYPE_MASK;
		if (type <= max)
			tb[type] = a;
		long step = NLA_ALIGN(a->nla_len);
		/* The last attribute may come without its padding: with 9 bytes left and nla_len 9, the
		   step of 12 is cut to 9. */
		if (step > len)
			step = len;
		p += step;
		len -= step;
	}
	return 0;
}

int nl_msg_parse(const struct nla *tb[], int max, const struct netlink_msg_header *h, size_t body_len)
{
	long off = NLMSG_HDRLEN + NLMSG_ALIGN(body_len);
	if ((long)h->nlmsg_len < off) {
		errno = EINVAL;
		return -1;
	}
	return nl_attr_parse(tb, max, (const unsigned char *)h + off, h->nlmsg_len - off);
}
