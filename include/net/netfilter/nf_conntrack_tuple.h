// include/net/netfilter/nf_conntrack_tuple.h: the key of a tracked
// connection. Hashing and comparison work on its 32-bit words, so the
// layout is fixed: source address, source port with the layer-3 number,
// destination address, destination port with protocol and direction.
#pragma once
#include <orvane/types.h>
#include <orvane/list_nulls.h>

extern "C" {

union nf_inet_addr {
	u32 all[4];
	__be32 ip;
};

// The per-protocol key half: a port, an identifier or a type and code.
union nf_conntrack_man_proto {
	__be16 all;
	struct {
		__be16 port;
	} tcp, udp;
	struct {
		__be16 id;
	} icmp;
};

struct nf_conntrack_tuple {
	struct {
		union nf_inet_addr u3;
		union nf_conntrack_man_proto u;
		u16 l3num;
	} src;
	struct {
		union nf_inet_addr u3;
		union {
			__be16 all;
			struct {
				__be16 port;
			} tcp, udp;
			struct {
				u8 type, code;
			} icmp;
		} u;
		u8 protonum;
		u8 dir; // IP_CT_DIR_*; ignored by equality
	} dst;
};

enum ip_conntrack_dir { IP_CT_DIR_ORIGINAL, IP_CT_DIR_REPLY, IP_CT_DIR_MAX };

// One of a connection's two hash records; dst.dir says which.
struct nf_conntrack_tuple_hash {
	struct hlist_nulls_node hnnode;
	struct nf_conntrack_tuple tuple;
};
}

static_assert(sizeof(struct nf_conntrack_tuple) == 40, "tuple layout is hashed word by word");

static inline bool nf_ct_tuple_src_equal(const struct nf_conntrack_tuple *a, const struct nf_conntrack_tuple *b)
{
	for (int i = 0; i < 4; i++)
		if (a->src.u3.all[i] != b->src.u3.all[i])
			return false;
	return a->src.u.all == b->src.u.all && a->src.l3num == b->src.l3num;
}
static inline bool nf_ct_tuple_dst_equal(const struct nf_conntrack_tuple *a, const struct nf_conntrack_tuple *b)
{
	for (int i = 0; i < 4; i++)
		if (a->dst.u3.all[i] != b->dst.u3.all[i])
			return false;
	return a->dst.u.all == b->dst.u.all && a->dst.protonum == b->dst.protonum;
}
static inline bool nf_ct_tuple_equal(const struct nf_conntrack_tuple *a, const struct nf_conntrack_tuple *b)
{
	return nf_ct_tuple_src_equal(a, b) && nf_ct_tuple_dst_equal(a, b);
}
