// include/orvane/abi/xfrm_algo.h: an IPsec algorithm as the classic
// key-management messages describe it.
#pragma once
#include <orvane/abi/types.h>

struct xfrm_km_alg {
	abi_u8 alg_id;       // the key manager's algorithm number
	abi_u8 alg_ivlen;    // bytes
	abi_u16 alg_minbits; // key bits
	abi_u16 alg_maxbits;
	abi_u16 alg_reserved; // 0
};
ABI_ASSERT(sizeof(struct xfrm_km_alg) == 8);
ABI_ASSERT(__builtin_offsetof(struct xfrm_km_alg, alg_ivlen) == 1);
ABI_ASSERT(__builtin_offsetof(struct xfrm_km_alg, alg_minbits) == 2);
ABI_ASSERT(__builtin_offsetof(struct xfrm_km_alg, alg_maxbits) == 4);
ABI_ASSERT(__builtin_offsetof(struct xfrm_km_alg, alg_reserved) == 6);
