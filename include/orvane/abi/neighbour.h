// include/orvane/abi/neighbour.h: the neighbour messages of routing
// netlink as user space sees them: the entry message body and its
// attributes, the table message body with its attributes and nested
// parameters, the entry states and flags.
#pragma once
#include <orvane/abi/types.h>

// The body of an entry message (RTM_NEWNEIGH, RTM_DELNEIGH, RTM_GETNEIGH).
struct ndmsg {
	abi_u8 ndm_family;
	abi_u8 ndm_pad1;
	abi_u16 ndm_pad2;
	abi_s32 ndm_ifindex;
	abi_u16 ndm_state; // NUD_*
	abi_u8 ndm_flags;  // NTF_*
	abi_u8 ndm_type;
};
ABI_ASSERT(sizeof(struct ndmsg) == 12);
ABI_ASSERT(__builtin_offsetof(struct ndmsg, ndm_state) == 8);

// Entry attributes.
#define NDA_UNSPEC 0
#define NDA_DST 1       // the network-layer address
#define NDA_LLADDR 2    // the link-layer address
#define NDA_CACHEINFO 3 // struct nda_cacheinfo
#define NDA_PROBES 4    // u32
#define NDA_MAX 4

// NDA_CACHEINFO: ages in clock ticks of 100 per second.
struct nda_cacheinfo {
	abi_u32 ndm_confirmed;
	abi_u32 ndm_used;
	abi_u32 ndm_updated;
	abi_u32 ndm_refcnt;
};
ABI_ASSERT(sizeof(struct nda_cacheinfo) == 16);

// Entry flags.
#define NTF_USE 0x01
#define NTF_PROXY 0x08
#define NTF_ROUTER 0x80

// Entry states, one at a time.
#define NUD_NONE 0x00
#define NUD_INCOMPLETE 0x01
#define NUD_REACHABLE 0x02
#define NUD_STALE 0x04
#define NUD_DELAY 0x08
#define NUD_PROBE 0x10
#define NUD_FAILED 0x20
#define NUD_NOARP 0x40
#define NUD_PERMANENT 0x80

// The body of a table message (RTM_NEWNEIGHTBL, RTM_GETNEIGHTBL,
// RTM_SETNEIGHTBL).
struct ndtmsg {
	abi_u8 ndtm_family;
	abi_u8 ndtm_pad1;
	abi_u16 ndtm_pad2;
};
ABI_ASSERT(sizeof(struct ndtmsg) == 4);

// Table attributes.
#define NDTA_UNSPEC 0
#define NDTA_NAME 1        // string
#define NDTA_THRESH1 2     // u32
#define NDTA_THRESH2 3     // u32
#define NDTA_THRESH3 4     // u32
#define NDTA_CONFIG 5      // struct ndt_config, dump only
#define NDTA_PARMS 6       // nested NDTPA_*
#define NDTA_STATS 7       // struct ndt_stats, dump only
#define NDTA_GC_INTERVAL 8 // u64 milliseconds
#define NDTA_MAX 8

// Parameter attributes inside NDTA_PARMS.
#define NDTPA_UNSPEC 0
#define NDTPA_IFINDEX 1             // u32
#define NDTPA_REFCNT 2              // u32, dump only
#define NDTPA_REACHABLE_TIME 3      // u64 milliseconds, dump only
#define NDTPA_BASE_REACHABLE_TIME 4 // u64 milliseconds
#define NDTPA_RETRANS_TIME 5        // u64 milliseconds
#define NDTPA_GC_STALETIME 6        // u64 milliseconds
#define NDTPA_DELAY_PROBE_TIME 7    // u64 milliseconds
#define NDTPA_QUEUE_LEN 8           // u32
#define NDTPA_APP_PROBES 9          // u32
#define NDTPA_UCAST_PROBES 10       // u32
#define NDTPA_MCAST_PROBES 11       // u32
#define NDTPA_ANYCAST_DELAY 12      // u64 milliseconds
#define NDTPA_PROXY_DELAY 13        // u64 milliseconds
#define NDTPA_PROXY_QLEN 14         // u32
#define NDTPA_LOCKTIME 15           // u64 milliseconds
#define NDTPA_MAX 15

// NDTA_CONFIG.
struct ndt_config {
	abi_u16 ndtc_key_len;
	abi_u16 ndtc_entry_size;
	abi_u32 ndtc_entries;
	abi_u32 ndtc_last_flush; // milliseconds since
	abi_u32 ndtc_last_rand;  // milliseconds since
	abi_u32 ndtc_hash_rnd;
	abi_u32 ndtc_hash_mask;
	abi_u32 ndtc_hash_chain_gc; // always 0
	abi_u32 ndtc_proxy_qlen;
};
ABI_ASSERT(sizeof(struct ndt_config) == 32);
ABI_ASSERT(__builtin_offsetof(struct ndt_config, ndtc_proxy_qlen) == 28);

// NDTA_STATS: counters summed over the processors.
struct ndt_stats {
	abi_u64 ndts_allocs;
	abi_u64 ndts_destroys;
	abi_u64 ndts_hash_grows;
	abi_u64 ndts_res_failed;
	abi_u64 ndts_lookups;
	abi_u64 ndts_hits;
	abi_u64 ndts_rcv_probes_mcast;
	abi_u64 ndts_rcv_probes_ucast;
	abi_u64 ndts_periodic_gc_runs;
	abi_u64 ndts_forced_gc_runs;
};
ABI_ASSERT(sizeof(struct ndt_stats) == 80);
