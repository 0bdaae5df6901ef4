// net/ipv4/xfrm4_xform.h: what ESP and AH share (defined in esp4.cpp):
// the integrity algorithm's set-up, the ICV over a packet range, its
// comparison, and the path-MTU answer to ICMP errors.
#pragma once
#include <orvane/types.h>
#include <net/xfrm.h>
#include <net/protocol.h>

extern "C" {
struct crypto_hash;
struct xfrmu_algorithm;

// The keyed digest an SA names: its key length checked against the
// catalogue and the digest; 0, -EINVAL (unknown or bad key) or -ENOMEM.
// A null digest ("digest_null") leaves *tfm null and the sizes 0.
int xfrm4_auth_init(const struct xfrmu_algorithm *alg, struct crypto_hash **tfm, u8 *icv_len, u8 *icv_full);
// The digest of bytes [offset, offset + len) of the packet into out.
int xfrm4_icv(struct crypto_hash *tfm, struct skbuff *skb, int offset, int len, u8 *out);
// Non-zero when the n bytes differ; its time does not depend on where.
int xfrm4_icv_differs(const u8 *a, const u8 *b, unsigned int n);
// Start-up of a type: registered for IPv4, then its protocol handler;
// what names it in the messages. 0 or -EAGAIN.
int xfrm4_xform_register(const struct xfrm_transform_type *type, const struct inet_protocol_entry *prot,
			 const char *what);
// The ICMP error path's common part for protocol proto whose SPI is spi.
void xfrm4_xform_err(struct skbuff *skb, u32 info, __be32 spi, u8 proto);
}

// The IPv4 protocol handler of a type: received packets go to the IPsec
// input, which checks their policy itself.
constexpr struct inet_protocol_entry xfrm4_xform_protocol(void (*err_handler)(struct skbuff *, u32))
{
	return { .handler = xfrm4_rcv,
		 .err_handler = err_handler,
		 .gso_send_check = nullptr,
		 .gso_segment = nullptr,
		 .gro_receive = nullptr,
		 .gro_complete = nullptr,
		 .flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK };
}
