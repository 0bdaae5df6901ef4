// include/orvane/abi/ip_tables.h: the IPv4 rule tables as user space loads
// and reads them through the socket options of level IPPROTO_IP. All
// fields are in the processor's order (big-endian); addresses and ports in
// network order, which is the same.
#pragma once
#include <orvane/abi/types.h>

#define XT_EXTENSION_MAXNAMELEN 29
#define XT_TABLE_MAXNAMELEN 32
#define IP_RULE_IFNAMSIZ 16
#define IP_RULE_NUMHOOKS 5

// Socket options (level IPPROTO_IP).
#define IPT_SO_SET_REPLACE 64
#define IPT_SO_SET_ADD_COUNTERS 65
#define IPT_SO_GET_INFO 64
#define IPT_SO_GET_ENTRIES 65
#define IPT_SO_GET_REVISION_MATCH 66
#define IPT_SO_GET_REVISION_TARGET 67
#define IPT_SO_GET_ACL_DELTAS 68
// A tracked socket's original destination (a 16-byte IPv4 address).
#define SO_ORIGINAL_DST 80

// A match record inside a rule: 32-byte header, then the match's data.
// Once loaded, bytes 4 to 7 hold the kernel's pointer to the extension.
struct xt_match_record {
	abi_u16 match_size; // header included
	char name[XT_EXTENSION_MAXNAMELEN];
	abi_u8 revision;
	abi_u8 data[];
};
ABI_ASSERT(sizeof(struct xt_match_record) == 32);

struct xt_target_record {
	abi_u16 target_size;
	char name[XT_EXTENSION_MAXNAMELEN];
	abi_u8 revision;
	// the target's data follows
};
ABI_ASSERT(sizeof(struct xt_target_record) == 32);

// The standard target: an empty name and a verdict. v >= 0 jumps to the
// rule at blob offset v; a negative v is the hook verdict -v-1; RETURN
// goes back to the calling chain.
struct xt_standard_target {
	struct xt_target_record target;
	abi_s32 verdict;
	abi_u32 pad;
};
ABI_ASSERT(sizeof(struct xt_standard_target) == 40);
#define XT_RETURN (-5)
#define XT_STANDARD_TARGET ""

// The "ERROR" target: heads a user chain (the chain's name) and ends the
// blob ("ERROR").
#define XT_ERROR_TARGET "ERROR"
#define XT_FUNCTION_MAXNAMELEN 30
struct xt_error_target {
	struct xt_target_record target;
	char errorname[XT_FUNCTION_MAXNAMELEN];
	abi_u8 pad[2];
};
ABI_ASSERT(sizeof(struct xt_error_target) == 64);

// flags
#define IPT_F_FRAG 0x01
#define IPT_F_GOTO 0x02
#define IPT_F_MASK 0x03
// inverse flags
#define IPT_INV_VIA_IN 0x01
#define IPT_INV_VIA_OUT 0x02
#define IPT_INV_TOS 0x04
#define IPT_INV_SRCIP 0x08
#define IPT_INV_DSTIP 0x10
#define IPT_INV_FRAG 0x20
#define IPT_INV_PROTO 0x40
#define IPT_INV_MASK 0x7F

// The IP part of a rule: all zero makes the rule unconditional.
struct ip_rule_ip {
	abi_u32 src, dst;
	abi_u32 smsk, dmsk;
	char iniface[IP_RULE_IFNAMSIZ], outiface[IP_RULE_IFNAMSIZ];
	abi_u8 iniface_mask[IP_RULE_IFNAMSIZ], outiface_mask[IP_RULE_IFNAMSIZ];
	abi_u16 proto;
	abi_u8 flags;
	abi_u8 invflags;
};
ABI_ASSERT(sizeof(struct ip_rule_ip) == 84);

// A rule's header; its match records follow, then its target record at
// target_offset.
struct ip_rule_entry {
	struct ip_rule_ip ip;
	abi_u32 nfcache;
	abi_u16 target_offset;
	abi_u16 next_offset;
	abi_u32 comefrom; // the kernel's bookkeeping
	abi_u64 pcnt, bcnt;
	abi_u64 acl_pcnt_snap, acl_bcnt_snap; // counters at the last delta read-out
	abi_u8 acl_log;   // non-zero: report the standard verdict on the log
	abi_u8 acl_hook;  // the hook under which the delta read-out reports it
	abi_u16 acl_tag;
	abi_u32 acl_id;
	abi_u8 elems[];
};
ABI_ASSERT(sizeof(struct ip_rule_entry) == 136);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, target_offset) == 88);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, comefrom) == 92);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, pcnt) == 96);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, acl_pcnt_snap) == 112);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, acl_log) == 128);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_entry, acl_id) == 132);

struct ip_rule_counters {
	abi_u64 pcnt, bcnt;
	abi_u8 reserved[16];
};
ABI_ASSERT(sizeof(struct ip_rule_counters) == 32);

// Set 64: the header, then the blob.
struct ip_rule_replace {
	char name[XT_TABLE_MAXNAMELEN];
	abi_u32 valid_hooks;
	abi_u32 num_entries;
	abi_u32 size;
	abi_u32 hook_entry[IP_RULE_NUMHOOKS];
	abi_u32 underflow[IP_RULE_NUMHOOKS];
	abi_u32 num_counters;
	abi_u32 counters; // user address of num_counters ip_rule_counters
	abi_u32 pad;
	abi_u8 entries[];
};
ABI_ASSERT(sizeof(struct ip_rule_replace) == 96);
ABI_ASSERT(__builtin_offsetof(struct ip_rule_replace, num_counters) == 84);

// Set 65: the header, then num_counters ip_rule_counters.
struct ip_rule_counters_info {
	char name[XT_TABLE_MAXNAMELEN];
	abi_u32 num_counters;
	abi_u32 pad;
	struct ip_rule_counters counters[];
};
ABI_ASSERT(sizeof(struct ip_rule_counters_info) == 40);

// Get 64.
struct ip_rule_getinfo {
	char name[XT_TABLE_MAXNAMELEN];
	abi_u32 valid_hooks;
	abi_u32 hook_entry[IP_RULE_NUMHOOKS];
	abi_u32 underflow[IP_RULE_NUMHOOKS];
	abi_u32 num_entries;
	abi_u32 size;
};
ABI_ASSERT(sizeof(struct ip_rule_getinfo) == 84);

// Get 65: the header, then room for the blob.
struct ip_rule_get_entries {
	char name[XT_TABLE_MAXNAMELEN];
	abi_u32 size;
	abi_u32 pad;
	abi_u8 entries[];
};
ABI_ASSERT(sizeof(struct ip_rule_get_entries) == 40);

// Get 66 / 67.
struct xt_get_revision {
	char name[XT_EXTENSION_MAXNAMELEN];
	abi_u8 revision;
};
ABI_ASSERT(sizeof(struct xt_get_revision) == 30);

// Get 68: the request, then room for max_records delta records.
struct ip_rule_delta_request {
	char name[XT_TABLE_MAXNAMELEN];
	abi_u32 max_records;
	abi_s32 count; // records copied, or -1 when the chain's end was reached
	abi_u32 start;
	abi_u32 hook;
};
ABI_ASSERT(sizeof(struct ip_rule_delta_request) == 48);

struct ip_rule_delta_record {
	abi_u32 acl_id;
	abi_u16 acl_tag;
	abi_u16 pad;
	abi_u64 pcnt, bcnt;
};
ABI_ASSERT(sizeof(struct ip_rule_delta_record) == 24);

// The "tcp" match's data.
#define XT_TCP_INV_SRCPT 0x01
#define XT_TCP_INV_DSTPT 0x02
#define XT_TCP_INV_FLAGS 0x04
#define XT_TCP_INV_OPTION 0x08
#define XT_TCP_INV_MASK 0x0F
struct xt_tcp {
	abi_u16 spts[2];
	abi_u16 dpts[2];
	abi_u8 option;
	abi_u8 flg_mask;
	abi_u8 flg_cmp;
	abi_u8 invflags;
};
ABI_ASSERT(sizeof(struct xt_tcp) == 12);

// The "udp" and "udplite" matches' data.
#define XT_UDP_INV_SRCPT 0x01
#define XT_UDP_INV_DSTPT 0x02
#define XT_UDP_INV_MASK 0x03
struct xt_udp {
	abi_u16 spts[2];
	abi_u16 dpts[2];
	abi_u8 invflags;
	abi_u8 pad;
};
ABI_ASSERT(sizeof(struct xt_udp) == 10);

// The "icmp" match's data.
#define IPT_ICMP_INV 0x01
struct ipt_icmp {
	abi_u8 type;
	abi_u8 code[2];
	abi_u8 invflags;
};
ABI_ASSERT(sizeof(struct ipt_icmp) == 4);
