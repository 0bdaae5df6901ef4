// include/net/xfrm4_transforms.h: the IPv4 IPsec transforms built into the
// image: ESP (net/ipv4/esp4.cpp), AH (net/ipv4/ah4.cpp) and the transport
// and tunnel modes (net/ipv4/xfrm4_mode_transport.cpp, _tunnel.cpp). Each
// registers at start-up with the IPv4 SA family record.
#pragma once
#include <orvane/types.h>
#include <net/xfrm.h>

extern "C" {
struct crypto_blkcipher;
struct crypto_hash;

// Largest IV, cipher block and digest the transforms handle.
#define XFRM_MAX_IV 16
#define XFRM_MAX_DIGEST 64

// An ESP association's crypto state (x->data).
struct esp_data {
	struct crypto_blkcipher *cipher;
	struct crypto_hash *auth; // null: no integrity check
	u8 ivlen;                 // IV bytes on the wire
	u8 blksize;               // cipher block, the padding aligns to it (at least 4)
	u8 icv_len;               // ICV bytes sent
	u8 icv_full;              // bytes the digest makes
	u8 encap_len;             // UDP header (and marker) before the ESP header
	// Secret of the IV generator: a packet's IV is the block cipher of
	// this value with its sequence number mixed in, so IVs are not
	// predictable from earlier packets.
	u8 iv_salt[XFRM_MAX_IV];
};

// An AH association's state (x->data).
struct ah_data {
	struct crypto_hash *auth;
	u8 icv_len;  // ICV bytes sent
	u8 icv_full; // bytes the digest makes
	u8 hdr_len;  // AH header with ICV, a multiple of 4
};

extern const struct xfrm_transform_type esp4_type;
extern const struct xfrm_transform_type ah4_type;
extern struct xfrm_encap_mode xfrm4_transport_mode;
extern struct xfrm_encap_mode xfrm4_tunnel_mode;

// Start-up: the types, modes and IPv4 protocol handlers; 0 or an error.
int esp4_setup(void);
int ah4_setup(void);
int xfrm4_transport_setup(void);
int xfrm4_tunnel_setup(void);

// An ICMP error about one of our ESP or AH packets (the protocol
// handlers' error entries): "fragmentation needed" lowers the path MTU
// toward the association's peer.
void esp4_err(struct skbuff *skb, u32 info);
void ah4_err(struct skbuff *skb, u32 info);
}
