// include/orvane/nlattr.h: netlink attributes and their validation policies.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/netlink.h>

extern "C" {

struct skbuff;

enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_COMPAT,
	NLA_NUL_STRING,
	NLA_BINARY,
	__NLA_TYPE_MAX,
};
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

struct nla_policy {
	u16 type;
	u16 len;
};

int nla_parse(struct nla **tb, int maxtype, const struct nla *head, int len, const struct nla_policy *policy);
int nla_validate(const struct nla *head, int len, int maxtype, const struct nla_policy *policy);
struct nla *nla_find(const struct nla *head, int len, int attrtype);
int nla_policy_len(const struct nla_policy *p, int n);
int nla_memcpy(void *dest, const struct nla *src, int count);
size_t nla_strlcpy(char *dst, const struct nla *nla, size_t dstsize);
int nla_memcmp(const struct nla *nla, const void *data, size_t size);
int nla_strcmp(const struct nla *nla, const char *str);
struct nla *__nla_reserve(struct skbuff *skb, int attrtype, int attrlen);
struct nla *nla_reserve(struct skbuff *skb, int attrtype, int attrlen);
void *__nla_reserve_nohdr(struct skbuff *skb, int attrlen);
void *nla_reserve_nohdr(struct skbuff *skb, int attrlen);
void __nla_put(struct skbuff *skb, int attrtype, int attrlen, const void *data);
int nla_put(struct skbuff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_nohdr(struct skbuff *skb, int attrlen, const void *data);
int nla_put_nohdr(struct skbuff *skb, int attrlen, const void *data);
int nla_append(struct skbuff *skb, int attrlen, const void *data);

}

static inline int nla_attr_size(int payload) { return NLA_HDRLEN + payload; }
static inline int nla_total_size(int payload) { return NLA_ALIGN(nla_attr_size(payload)); }
static inline int nla_padlen(int payload) { return nla_total_size(payload) - nla_attr_size(payload); }
static inline int nla_type(const struct nla *nla) { return nla->nla_type & NLA_TYPE_MASK; }
static inline void *nla_data(const struct nla *nla) { return (char *)nla + NLA_HDRLEN; }
static inline int nla_len(const struct nla *nla) { return nla->nla_len - NLA_HDRLEN; }
static inline bool nla_ok(const struct nla *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}
static inline struct nla *nla_next(const struct nla *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return (struct nla *)((char *)nla + totlen);
}
#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = head, rem = len; nla_ok(pos, rem); pos = nla_next(pos, &(rem)))
