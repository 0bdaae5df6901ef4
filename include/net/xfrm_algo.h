// include/net/xfrm_algo.h: the IPsec algorithm catalogue. Four fixed tables
// (authentication, encryption, compression, AEAD) map the key managers'
// names and numbers to crypto API names; each row remembers whether the
// crypto API was found to provide its algorithm. Also the walk that feeds a
// packet's bytes to a digest.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/xfrm_algo.h>

// The available bit of xfrm_alg_entry.flags.
#define XFRM_ALG_AVAILABLE 0x80

extern "C" {
struct skbuff;
struct hash_op_state;
struct sg_entry;

struct xfrm_alg_auth_info {
	u16 icv_truncbits; // ICV bits sent
	u16 icv_fullbits;  // bits the digest makes
};

struct xfrm_alg_encr_info {
	u16 blockbits;
	u16 defkeybits;
};

struct xfrm_alg_comp_info {
	u16 threshold; // bytes below which compression is not tried
};

struct xfrm_alg_aead_info {
	u16 icv_truncbits;
};

struct xfrm_alg_entry {
	const char *name;   // the crypto API's
	const char *compat; // short name lookups accept too, or null
	u8 flags;           // XFRM_ALG_AVAILABLE
	union {
		struct xfrm_alg_auth_info auth;
		struct xfrm_alg_encr_info encr;
		struct xfrm_alg_comp_info comp;
		struct xfrm_alg_aead_info aead;
	} uinfo;
	struct xfrm_km_alg desc;
};

// One table and the crypto kind its probing lookups ask for.
struct xfrm_alg_table {
	struct xfrm_alg_entry *algs;
	unsigned int count;
	u32 type;
	u32 mask;
};

// By key-manager number; the crypto API is asked when the row is not
// known to be available yet.
struct xfrm_alg_entry *xfrm_aalg_get_byid(int alg_id);
struct xfrm_alg_entry *xfrm_ealg_get_byid(int alg_id);
struct xfrm_alg_entry *xfrm_calg_get_byid(int alg_id);
// By name or short name; without probe only rows already available.
struct xfrm_alg_entry *xfrm_aalg_get_byname(const char *name, int probe);
struct xfrm_alg_entry *xfrm_ealg_get_byname(const char *name, int probe);
struct xfrm_alg_entry *xfrm_calg_get_byname(const char *name, int probe);
// By name (never the short name) and ICV bits.
struct xfrm_alg_entry *xfrm_aead_get_byname(const char *name, int icv_len, int probe);
// Table rows in order, for listing what a key manager may use.
struct xfrm_alg_entry *xfrm_aalg_get_byidx(unsigned int idx);
struct xfrm_alg_entry *xfrm_ealg_get_byidx(unsigned int idx);
int xfrm_count_auth_supported(void);
int xfrm_count_enc_supported(void);
// Recomputes availability of the authentication, encryption and
// compression rows (synchronous implementations only); process context.
void xfrm_probe_algs(void);

// Feeds bytes [offset, offset + len) of skb to icv_update one piece at a
// time; 0, or the first error icv_update returns.
typedef int (*icv_update_fn_t)(struct hash_op_state *desc, struct sg_entry *sg, unsigned int nbytes);
int skb_icv_walk(const struct skbuff *skb, struct hash_op_state *desc, int offset, int len,
		 icv_update_fn_t icv_update);
}
