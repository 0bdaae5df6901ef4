// Netlink attributes: walking, policy validation, parsing and appending.
#include <orvane/nlattr.h>
#include <net/netlink.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Payload minimum of each policy type when its entry gives no length.
constinit const u16 nla_attr_minlen[__NLA_TYPE_MAX] = {
	0,           // NLA_UNSPEC
	sizeof(u8),  // NLA_U8
	sizeof(u16), // NLA_U16
	sizeof(u32), // NLA_U32
	sizeof(u64), // NLA_U64
	0,           // NLA_STRING
	0,           // NLA_FLAG
	sizeof(u64), // NLA_MSECS
	NLA_HDRLEN,  // NLA_NESTED
	0,           // NLA_NESTED_COMPAT
	0,           // NLA_NUL_STRING
	0,           // NLA_BINARY
};
// The table is indexed directly by policy type, so a type inserted or renumbered without moving
// its row would give others the wrong minimum.
static_assert(NLA_BINARY == 11 && NLA_NESTED == 8, "table order follows the policy types");

// Checks one attribute's length, and for strings its NUL, against policy[type]. Type 0 and types
// above maxtype pass unchecked, which also keeps the index within the policy table.
int validate_nla(const struct nla *nla, int maxtype, const struct nla_policy *policy)
{
	int type = nla_type(nla);
	int attrlen = nla_len(nla);
	const char *data = (const char *)nla_data(nla);

	if (type <= 0 || type > maxtype)
		return 0;

	const struct nla_policy *pt = &policy[type];
	BUG_ON(pt->type > NLA_TYPE_MAX);

	switch (pt->type) {
	case NLA_FLAG:
		if (attrlen > 0)
			return -ERANGE;
		return 0;

	case NLA_NUL_STRING: {
		// With pt->len 4 and a 10-byte payload only the first 5 bytes are searched, so the NUL
		// must come after at most 4 characters. Without a limit the whole payload is searched; an
		// empty one is refused.
		int minlen = pt->len ? min(attrlen, (int)pt->len + 1) : attrlen;
		if (!minlen || !memchr(data, '\0', minlen))
			return -EINVAL;
	}
		[[fallthrough]];
	case NLA_STRING:
		if (attrlen < 1)
			return -ERANGE;
		if (pt->len) {
			// One trailing NUL does not count against the limit: with pt->len 4, "eth0" passes as
			// 4 bytes or as 5 with its NUL.
			if (data[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				return -ERANGE;
		}
		return 0;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			return -ERANGE;
		return 0;

	case NLA_NESTED_COMPAT: {
		// The nested part starts at the aligned end of the struct. With pt->len 6, structlen is 8:
		// 6 or 7 bytes pass as the struct alone, 8 to 11 are too short for a nested header and
		// fail, and from 12 on the inner header is checked.
		int structlen = NLA_ALIGN((int)pt->len);
		if (attrlen < pt->len)
			return -ERANGE;
		if (attrlen < structlen)
			return 0;
		if (attrlen < structlen + NLA_HDRLEN)
			return -ERANGE;
		const struct nla *inner = (const struct nla *)(data + structlen);
		// A header shorter than itself holds no attribute.
		if (inner->nla_len < NLA_HDRLEN || attrlen < structlen + inner->nla_len)
			return -ERANGE;
		return 0;
	}

	case NLA_NESTED:
		// An empty nest is a valid way of saying "none".
		if (attrlen == 0)
			return 0;
		[[fallthrough]];
	default: {
		// A policy length replaces the type's own minimum. Either is only a lower bound: NLA_U32
		// without a length accepts 8 bytes and refuses 3.
		int minlen = pt->len ? pt->len : nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			return -ERANGE;
		return 0;
	}
	}
}

// Refuses payloads whose length cannot be carried in the 16-bit header.
bool attrlen_fits(int attrlen)
{
	// The 4-byte header counts too, so 65531 payload bytes pass and 65532 do not.
	return attrlen >= 0 && nla_attr_size(attrlen) <= 0xffff;
}

} // namespace

extern "C" {

int nla_validate(const struct nla *head, int len, int maxtype, const struct nla_policy *policy)
{
	const struct nla *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int err = validate_nla(nla, maxtype, policy);
		if (err < 0)
			return err;
	}
	return 0;
}
EXPORT_SYMBOL(nla_validate);

// Entries with neither a length nor a type minimum, such as flags and unbounded strings, add
// nothing, not even a header.
int nla_policy_len(const struct nla_policy *p, int n)
{
	int len = 0;
	for (int i = 0; i < n; i++, p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (p->type <= NLA_TYPE_MAX && nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}
EXPORT_SYMBOL(nla_policy_len);

// tb needs maxtype + 1 slots. All are cleared first, so an absent type reads as null. After a
// validation error the slots filled so far stay set.
int nla_parse(struct nla **tb, int maxtype, const struct nla *head, int len, const struct nla_policy *policy)
{
	const struct nla *nla;
	int rem;

	for (int i = 0; i <= maxtype; i++)
		tb[i] = nullptr;

	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		if (type > 0 && type <= maxtype) {
			if (policy) {
				int err = validate_nla(nla, maxtype, policy);
				if (err < 0)
					return err;
			}
			// When a type occurs twice the later one wins here, whereas nla_find returns the
			// first. The pointers lead into the message, which must outlive tb.
			tb[type] = (struct nla *)nla;
		}
	}

	if (rem > 0)
		printk(KERN_WARNING "netlink: %d bytes leftover after parsing attributes.\n", rem);
	return 0;
}
EXPORT_SYMBOL(nla_parse);

struct nla *nla_find(const struct nla *head, int len, int attrtype)
{
	const struct nla *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (struct nla *)nla;
	return nullptr;
}
EXPORT_SYMBOL(nla_find);

// When the payload is shorter than count, the rest of dest keeps its old contents; the return
// value tells how much was copied.
int nla_memcpy(void *dest, const struct nla *src, int count)
{
	int minlen = min(count, nla_len(src));
	if (minlen > 0)
		memcpy(dest, nla_data(src), minlen);
	return minlen;
}
EXPORT_SYMBOL(nla_memcpy);

// Returns the source length without its trailing NUL, so a result of dstsize or more means the
// copy was cut.
size_t nla_strlcpy(char *dst, const struct nla *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = min(srclen, dstsize - 1);
		// Clearing the whole buffer terminates the string and leaves no old bytes behind it.
		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}
EXPORT_SYMBOL(nla_strlcpy);

int nla_memcmp(const struct nla *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}
EXPORT_SYMBOL(nla_memcmp);

// The NUL takes part in the comparison: an attribute holding "lo" without one has length 2 against
// 3 and does not match.
int nla_strcmp(const struct nla *nla, const char *str)
{
	int len = strlen(str) + 1;
	int d = nla_len(nla) - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}
EXPORT_SYMBOL(nla_strcmp);

// The caller must have checked the tailroom. For attrlen 5, nla_len is 9 while 12 bytes are taken,
// and the 3 padding bytes are zeroed so that no stale memory goes out. The payload is left for the
// caller to fill.
struct nla *__nla_reserve(struct skbuff *skb, int attrtype, int attrlen)
{
	auto *nla = (struct nla *)skb_put(skb, nla_total_size(attrlen));
	nla->nla_type = attrtype;
	nla->nla_len = nla_attr_size(attrlen);
	memset((unsigned char *)nla + nla->nla_len, 0, nla_padlen(attrlen));
	return nla;
}
EXPORT_SYMBOL(__nla_reserve);

void *__nla_reserve_nohdr(struct skbuff *skb, int attrlen)
{
	void *start = skb_put(skb, NLA_ALIGN(attrlen));
	memset(start, 0, NLA_ALIGN(attrlen));
	return start;
}
EXPORT_SYMBOL(__nla_reserve_nohdr);

struct nla *nla_reserve(struct skbuff *skb, int attrtype, int attrlen)
{
	if (!attrlen_fits(attrlen) || skb_tailroom(skb) < nla_total_size(attrlen))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}
EXPORT_SYMBOL(nla_reserve);

void *nla_reserve_nohdr(struct skbuff *skb, int attrlen)
{
	if (attrlen < 0 || skb_tailroom(skb) < NLA_ALIGN(attrlen))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}
EXPORT_SYMBOL(nla_reserve_nohdr);

void __nla_put(struct skbuff *skb, int attrtype, int attrlen, const void *data)
{
	struct nla *nla = __nla_reserve(skb, attrtype, attrlen);
	memcpy(nla_data(nla), data, attrlen);
}
EXPORT_SYMBOL(__nla_put);

void __nla_put_nohdr(struct skbuff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	memcpy(start, data, attrlen);
}
EXPORT_SYMBOL(__nla_put_nohdr);

// Room is checked before anything is written, so on -EMSGSIZE the skb is unchanged.
int nla_put(struct skbuff *skb, int attrtype, int attrlen, const void *data)
{
	if (!attrlen_fits(attrlen) || skb_tailroom(skb) < nla_total_size(attrlen))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}
EXPORT_SYMBOL(nla_put);

int nla_put_nohdr(struct skbuff *skb, int attrlen, const void *data)
{
	if (attrlen < 0 || skb_tailroom(skb) < NLA_ALIGN(attrlen))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}
EXPORT_SYMBOL(nla_put_nohdr);

int nla_append(struct skbuff *skb, int attrlen, const void *data)
{
	if (attrlen < 0 || skb_tailroom(skb) < NLA_ALIGN(attrlen))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}
EXPORT_SYMBOL(nla_append);

}

// Nests and the typed helpers of include/net/netlink.h.

extern "C" {

struct nla *nla_nest_start(struct skbuff *skb, int attrtype)
{
	// The length is set when the members are in.
	return nla_reserve(skb, attrtype, 0);
}
EXPORT_SYMBOL(nla_nest_start);

// Call it after the last member: the length is the distance from the nest's header to the tail,
// padding included. One 5-byte member gives 4 + 12 = 16.
int nla_nest_end(struct skbuff *skb, struct nla *start)
{
	start->nla_len = skb->tail - (unsigned char *)start;
	return skb->len;
}
EXPORT_SYMBOL(nla_nest_end);

void nla_nest_cancel(struct skbuff *skb, struct nla *start)
{
	// Attributes are only ever put into the linear part.
	if (start)
		__skb_trim(skb, (unsigned char *)start - skb->data);
}
EXPORT_SYMBOL(nla_nest_cancel);

int nla_put_string(struct skbuff *skb, int type, const char *s)
{
	return nla_put(skb, type, strlen(s) + 1, s);
}
EXPORT_SYMBOL(nla_put_string);

u64 nla_get_u64(const struct nla *nla)
{
	u64 v = 0;
	// Attributes are aligned to 4 bytes only, so the value is copied rather than read through a
	// u64 pointer. A shorter payload leaves the remaining bytes zero.
	nla_memcpy(&v, nla, sizeof(v));
	return v;
}
EXPORT_SYMBOL(nla_get_u64);

}
