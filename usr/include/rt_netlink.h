/* Netlink for the guest programs: a socket bound to a protocol and its
 * groups, requests built in a caller's buffer with their attributes and
 * nests, the walk over a reply's messages and attributes, requests that
 * wait for their acknowledgement, and dumps read to their end. The records
 * are the kernel's (orvane/abi/netlink.h, orvane/abi/rtnetlink.h). */
#ifndef RT_NETLINK_H
#define RT_NETLINK_H
#include "rt.h"
#include <orvane/abi/socket.h>
#include <orvane/abi/netlink.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/abi/if.h>

struct nl_sock {
	int fd;
	uint32_t portid; /* the kernel's choice, read back after bind */
	uint32_t seq;    /* of the last request sent */
};

/* A message being built at the start of a caller's buffer. */
struct nl_msg {
	unsigned char *buf;
	size_t cap;
	struct netlink_msg_header *nlh;
};

/* A socket of the protocol joined to the groups mask; 0, or -1 with errno. */
int nl_open(struct nl_sock *s, int protocol, uint32_t groups);
void nl_close(struct nl_sock *s);

/* A request of type with flags (NLM_F_REQUEST added) and a zeroed body of
 * body_len bytes, returned (0 when the buffer is too small). */
void *nl_msg_init(struct nl_msg *m, void *buf, size_t cap, int type, int flags, size_t body_len);
/* Appends an attribute; -1 when it does not fit. */
int nl_attr_put(struct nl_msg *m, int type, const void *data, size_t len);
int nl_attr_put_u32(struct nl_msg *m, int type, uint32_t v);
int nl_attr_put_u8(struct nl_msg *m, int type, uint8_t v);
int nl_attr_put_str(struct nl_msg *m, int type, const char *s);
/* A nest opened at the end of the message and closed over what followed. */
struct nla *nl_nest_begin(struct nl_msg *m, int type);
void nl_nest_end(struct nl_msg *m, struct nla *nest);

/* Sends the message to the kernel with the next sequence number. */
int nl_send(struct nl_sock *s, struct nl_msg *m);
/* One datagram into buf: its length, or -1 with errno. */
long nl_recv(struct nl_sock *s, void *buf, size_t len);
/* The index of the link named name, or a negative errno. */
int nl_link_index(struct nl_sock *s, const char *name);
/* Sends with NLM_F_ACK and waits for the answer to that sequence number:
 * the request's result, 0 or a negative errno (a local failure's too). */
int nl_talk(struct nl_sock *s, struct nl_msg *m);
/* Sends as a dump request and calls fn for each message of the answer up
 * to its end; after fn's first non-zero result the rest is only drained.
 * 0 or a negative errno (the dump's, or a local failure's). */
int nl_dump(struct nl_sock *s, struct nl_msg *m, int (*fn)(const struct netlink_msg_header *h, void *arg), void *arg);

/* Whether a whole message starts at h with rem bytes left. */
static inline int nl_msg_ok(const struct netlink_msg_header *h, long rem)
{
	return rem >= (long)sizeof(*h) && h->nlmsg_len >= sizeof(*h) && (long)h->nlmsg_len <= rem;
}
static inline const struct netlink_msg_header *nl_msg_next(const struct netlink_msg_header *h, long *rem)
{
	long step = NLMSG_ALIGN(h->nlmsg_len);
	if (step > *rem)
		step = *rem;
	*rem -= step;
	return (const struct netlink_msg_header *)((const unsigned char *)h + step);
}
#define NL_FOR_EACH_MSG(h, buf, len, rem) \
	for (h = (const struct netlink_msg_header *)(buf), rem = (len); nl_msg_ok(h, rem); h = nl_msg_next(h, &rem))
static inline const void *nl_msg_data(const struct netlink_msg_header *h) { return (const unsigned char *)h + NLMSG_HDRLEN; }

static inline const void *nl_attr_data(const struct nla *a) { return (const unsigned char *)a + NLA_HDRLEN; }
static inline int nl_attr_len(const struct nla *a) { return a->nla_len - NLA_HDRLEN; }
uint32_t nl_attr_u32(const struct nla *a);
/* The attributes of a message after a body of body_len bytes, or of a nest,
 * by number into tb[0..max] (numbers above max are skipped); -1 with errno
 * EINVAL when one is shorter than its header or overruns what holds it. */
int nl_attr_parse(const struct nla *tb[], int max, const void *head, long len);
int nl_msg_parse(const struct nla *tb[], int max, const struct netlink_msg_header *h, size_t body_len);
#endif
