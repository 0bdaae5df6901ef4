// include/orvane/abi/xfrm.h: IPsec configuration as user space sees it:
// the value records the policy and association databases keep (selector,
// identity, lifetimes, replay counters, encapsulation), the payloads and
// attributes of the netlink configuration protocol (protocol 6) and its
// multicast groups. Host byte order (big-endian here) except SPIs and
// ports, which are in network order.
#pragma once
#include <orvane/abi/types.h>

// An address of either family: IPv4 uses the first word, the rest is 0.
union xfrm_address {
	abi_u32 a4;
	abi_u32 a6[4];
	abi_u8 bytes[16];
};
ABI_ASSERT(sizeof(union xfrm_address) == 16);

// Compared and copied as a whole: the padding must be zero.
struct xfrm_traffic_selector {
	union xfrm_address daddr;
	union xfrm_address saddr;
	abi_u16 dport; // network order
	abi_u16 dport_mask;
	abi_u16 sport; // network order
	abi_u16 sport_mask;
	abi_u16 family; // 2, 10, or 0 any
	abi_u8 prefixlen_d;
	abi_u8 prefixlen_s;
	abi_u8 proto; // 0 any
	abi_u8 pad[3];
	abi_s32 ifindex; // 0 any
	abi_u32 user;    // carried, not matched
};
ABI_ASSERT(sizeof(struct xfrm_traffic_selector) == 56);
ABI_ASSERT(__builtin_offsetof(struct xfrm_traffic_selector, dport) == 32);
ABI_ASSERT(__builtin_offsetof(struct xfrm_traffic_selector, family) == 40);
ABI_ASSERT(__builtin_offsetof(struct xfrm_traffic_selector, proto) == 44);
ABI_ASSERT(__builtin_offsetof(struct xfrm_traffic_selector, ifindex) == 48);

// Zero expiry: none. Byte and packet limits bind associations only.
struct xfrm_lifetime_limits {
	abi_u64 soft_byte_limit;
	abi_u64 hard_byte_limit;
	abi_u64 soft_packet_limit;
	abi_u64 hard_packet_limit;
	abi_u64 soft_add_expires_seconds;
	abi_u64 hard_add_expires_seconds;
	abi_u64 soft_use_expires_seconds;
	abi_u64 hard_use_expires_seconds;
};
ABI_ASSERT(sizeof(struct xfrm_lifetime_limits) == 64);

// Times in wall-clock seconds.
struct xfrm_lifetime_usage {
	abi_u64 bytes;
	abi_u64 packets;
	abi_u64 add_time;
	abi_u64 use_time;
};
ABI_ASSERT(sizeof(struct xfrm_lifetime_usage) == 32);

// An association's identity inside other payloads.
struct xfrm_sa_id {
	union xfrm_address daddr;
	abi_u32 spi; // network order; 0 any
	abi_u8 proto;
	abi_u8 pad[3];
};
ABI_ASSERT(sizeof(struct xfrm_sa_id) == 24);

// Bit i of bitmap stands for sequence seq - i.
struct xfrm_replay_counters {
	abi_u32 oseq;
	abi_u32 seq;
	abi_u32 bitmap;
};
ABI_ASSERT(sizeof(struct xfrm_replay_counters) == 12);

struct xfrm_sa_stats {
	abi_u32 replay_window;
	abi_u32 replay;
	abi_u32 integrity_failed;
};
ABI_ASSERT(sizeof(struct xfrm_sa_stats) == 12);

// ESP in UDP.
struct xfrm_encap {
	abi_u16 encap_type; // UDP_ENCAP_ESPINUDP_NON_IKE 1, UDP_ENCAP_ESPINUDP 2
	abi_u16 encap_sport; // network order
	abi_u16 encap_dport;
	abi_u16 pad;
	union xfrm_address encap_oa; // the peer before NAT
};
ABI_ASSERT(sizeof(struct xfrm_encap) == 24);

// Policy directions; socket policies sit in slots dir + 3.
#define XFRM_DIR_IN 0
#define XFRM_DIR_OUT 1
#define XFRM_DIR_FWD 2
#define XFRM_DIR_MAX 3

#define XFRM_ACTION_ALLOW 0
#define XFRM_ACTION_BLOCK 1

#define XFRM_PFLAG_LOCAL_OK 1
#define XFRM_PFLAG_ICMP 2

#define XFRM_POLICY_TYPE_MAIN 0
#define XFRM_POLICY_TYPE_SUB 1
#define XFRM_POLICY_TYPE_ANY 255

#define XFRM_SAMODE_TRANSPORT 0
#define XFRM_SAMODE_TUNNEL 1
#define XFRM_SAMODE_ROUTEOPTIMIZATION 2
#define XFRM_SAMODE_IN_TRIGGER 3
#define XFRM_SAMODE_BEET 4
#define XFRM_SAMODE_MAX 5

// Association flags.
#define XFRM_SAFLAG_NOECN 1
#define XFRM_SAFLAG_DECAP_DSCP 2
#define XFRM_SAFLAG_NOPMTUDISC 4
#define XFRM_SAFLAG_WILDRECV 8
#define XFRM_SAFLAG_ICMP 16
#define XFRM_SAFLAG_AF_UNSPEC 32 // the selector keeps family 0

// Any of ESP, AH and IPcomp.
#define XFRM_PROTO_ANY_IPSEC 255

// Async-event flags and kinds.
#define XFRM_AEV_REPLAY_THRESH 1
#define XFRM_AEV_TIMER_THRESH 8
#define XFRM_AEV_UPDATE 16
#define XFRM_AEV_TIMEOUT 32
#define XFRM_AEV_USER_UPDATE 64

// Message types.
#define XFRMNL_BASE 16
#define XFRMNL_NEWSA 16
#define XFRMNL_DELSA 17
#define XFRMNL_GETSA 18
#define XFRMNL_NEWPOLICY 19
#define XFRMNL_DELPOLICY 20
#define XFRMNL_GETPOLICY 21
#define XFRMNL_ALLOCSPI 22
#define XFRMNL_ACQUIRE 23
#define XFRMNL_EXPIRE 24
#define XFRMNL_UPDPOLICY 25
#define XFRMNL_UPDSA 26
#define XFRMNL_POLEXPIRE 27
#define XFRMNL_FLUSHSA 28
#define XFRMNL_FLUSHPOLICY 29
#define XFRMNL_NEWAE 30
#define XFRMNL_GETAE 31
#define XFRMNL_REPORT 32
#define XFRMNL_MIGRATE 33
#define XFRMNL_NEWSADINFO 34
#define XFRMNL_GETSADINFO 35
#define XFRMNL_NEWSPDINFO 36
#define XFRMNL_GETSPDINFO 37
#define XFRMNL_MAPPING 38
#define XFRMNL_MAX 38

// Attribute types.
#define XFRMATTR_UNSPEC 0
#define XFRMATTR_AUTH 1
#define XFRMATTR_CRYPT 2
#define XFRMATTR_COMP 3
#define XFRMATTR_ENCAP 4
#define XFRMATTR_TMPL 5
#define XFRMATTR_SA 6
#define XFRMATTR_POLICY 7
#define XFRMATTR_SEC_CTX 8
#define XFRMATTR_LIFETIME 9
#define XFRMATTR_REPLAY 10
#define XFRMATTR_REPLAY_THRESH 11
#define XFRMATTR_TIMER_THRESH 12
#define XFRMATTR_SRCADDR 13
#define XFRMATTR_COADDR 14
#define XFRMATTR_LASTUSED 15
#define XFRMATTR_POLICY_TYPE 16
#define XFRMATTR_MIGRATE 17
#define XFRMATTR_AEAD 18
#define XFRMATTR_KMADDRESS 19
#define XFRMATTR_MAX 19

// Attributes of the database-count replies.
#define XFRMATTR_SPD_INFO 1  // six u32 counts: in, out, fwd, socket in, out, fwd
#define XFRMATTR_SPD_HINFO 2 // index mask, maximum buckets
#define XFRMATTR_SAD_CNT 1   // u32 association count
#define XFRMATTR_SAD_HINFO 2 // hash mask, maximum buckets

// Multicast groups (numbers, not masks).
#define XFRMGRP_NONE 0
#define XFRMGRP_ACQUIRE 1
#define XFRMGRP_EXPIRE 2
#define XFRMGRP_SA 3
#define XFRMGRP_POLICY 4
#define XFRMGRP_AEVENTS 5
#define XFRMGRP_REPORT 6
#define XFRMGRP_MIGRATE 7
#define XFRMGRP_MAPPING 8
#define XFRMGRP_MAX 8

struct xfrmu_sa_id {
	union xfrm_address daddr;
	abi_u32 spi; // network order
	abi_u16 family;
	abi_u8 proto;
	abi_u8 pad;
};
ABI_ASSERT(sizeof(struct xfrmu_sa_id) == 24);

struct xfrmu_sa_info {
	struct xfrm_traffic_selector sel;
	struct xfrm_sa_id id;
	union xfrm_address saddr;
	struct xfrm_lifetime_limits lft;
	struct xfrm_lifetime_usage curlft;
	struct xfrm_sa_stats stats;
	abi_u32 seq;
	abi_u32 reqid;
	abi_u16 family;
	abi_u8 mode;
	abi_u8 replay_window;
	abi_u8 flags;
	abi_u8 pad[7];
};
ABI_ASSERT(sizeof(struct xfrmu_sa_info) == 224);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, saddr) == 80);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, lft) == 96);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, stats) == 192);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, seq) == 204);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, family) == 212);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_sa_info, flags) == 216);

struct xfrmu_policy_info {
	struct xfrm_traffic_selector sel;
	struct xfrm_lifetime_limits lft;
	struct xfrm_lifetime_usage curlft;
	abi_u32 priority;
	abi_u32 index;
	abi_u8 dir;
	abi_u8 action;
	abi_u8 flags;
	abi_u8 share;
	abi_u8 pad[4];
};
ABI_ASSERT(sizeof(struct xfrmu_policy_info) == 168);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_policy_info, lft) == 56);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_policy_info, priority) == 152);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_policy_info, dir) == 160);

struct xfrmu_policy_id {
	struct xfrm_traffic_selector sel;
	abi_u32 index;
	abi_u8 dir;
	abi_u8 pad[3];
};
ABI_ASSERT(sizeof(struct xfrmu_policy_id) == 64);

struct xfrmu_spi_info {
	struct xfrmu_sa_info info;
	abi_u32 min;
	abi_u32 max;
};
ABI_ASSERT(sizeof(struct xfrmu_spi_info) == 232);

struct xfrmu_acquire {
	struct xfrm_sa_id id;
	union xfrm_address saddr;
	struct xfrm_traffic_selector sel;
	struct xfrmu_policy_info policy;
	abi_u32 aalgos;
	abi_u32 ealgos;
	abi_u32 calgos;
	abi_u32 seq;
};
ABI_ASSERT(sizeof(struct xfrmu_acquire) == 280);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_acquire, sel) == 40);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_acquire, policy) == 96);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_acquire, aalgos) == 264);

struct xfrmu_expire {
	struct xfrmu_sa_info state;
	abi_u8 hard;
	abi_u8 pad[7];
};
ABI_ASSERT(sizeof(struct xfrmu_expire) == 232);

struct xfrmu_policy_expire {
	struct xfrmu_policy_info pol;
	abi_u8 hard;
	abi_u8 pad[7];
};
ABI_ASSERT(sizeof(struct xfrmu_policy_expire) == 176);

struct xfrmu_sa_flush {
	abi_u8 proto; // XFRM_PROTO_ANY_IPSEC or a protocol number
};
ABI_ASSERT(sizeof(struct xfrmu_sa_flush) == 1);

struct xfrmu_aevent_id {
	struct xfrmu_sa_id sa_id;
	union xfrm_address saddr;
	abi_u32 flags; // XFRM_AEV_*
	abi_u32 reqid;
};
ABI_ASSERT(sizeof(struct xfrmu_aevent_id) == 48);

struct xfrmu_report {
	abi_u8 proto;
	abi_u8 pad[3];
	struct xfrm_traffic_selector sel;
};
ABI_ASSERT(sizeof(struct xfrmu_report) == 60);

struct xfrmu_mapping {
	struct xfrmu_sa_id id;
	abi_u32 reqid;
	union xfrm_address old_saddr;
	union xfrm_address new_saddr;
	abi_u16 old_sport; // network order
	abi_u16 new_sport;
};
ABI_ASSERT(sizeof(struct xfrmu_mapping) == 64);

// One template of a policy; family 0 means the policy's.
struct xfrmu_template {
	struct xfrm_sa_id id;
	abi_u16 family;
	abi_u16 pad;
	union xfrm_address saddr;
	abi_u32 reqid;
	abi_u8 mode;
	abi_u8 share;
	abi_u8 optional;
	abi_u8 pad2;
	abi_u32 aalgos;
	abi_u32 ealgos;
	abi_u32 calgos;
};
ABI_ASSERT(sizeof(struct xfrmu_template) == 64);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_template, saddr) == 28);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_template, mode) == 48);
ABI_ASSERT(__builtin_offsetof(struct xfrmu_template, aalgos) == 52);

// Followed by (key_len + 7) / 8 key bytes.
struct xfrmu_algorithm {
	char name[64]; // the last byte is forced to 0 on input
	abi_u32 key_len; // bits
	char key[];
};
ABI_ASSERT(sizeof(struct xfrmu_algorithm) == 68);

struct xfrmu_aead_algorithm {
	char name[64];
	abi_u32 key_len; // bits
	abi_u32 icv_len; // bits
	char key[];
};
ABI_ASSERT(sizeof(struct xfrmu_aead_algorithm) == 72);

// len = 8 + ctx_len; followed by the context.
struct xfrmu_sec_ctx {
	abi_u16 len;
	abi_u16 exttype; // XFRMATTR_SEC_CTX
	abi_u8 ctx_alg;
	abi_u8 ctx_doi;
	abi_u16 ctx_len;
};
ABI_ASSERT(sizeof(struct xfrmu_sec_ctx) == 8);

struct xfrmu_policy_type {
	abi_u8 type;
	abi_u8 reserved[5];
};
ABI_ASSERT(sizeof(struct xfrmu_policy_type) == 6);
