// include/orvane/abi/fib_rules.h: policy rules as user space sees them in
// routing netlink (messages RTM_NEWRULE, RTM_DELRULE, RTM_GETRULE): the
// body after the netlink header, the rule attributes, the rule flags and
// the actions every family shares. Families add their own actions above
// FR_ACT_NOP; the prefix lengths and type of service in the body are the
// family's to interpret.
#pragma once
#include <orvane/abi/types.h>

struct fib_rule_hdr {
	abi_u8 family;
	abi_u8 dst_len;
	abi_u8 src_len;
	abi_u8 tos;
	abi_u8 table; // the low 8 bits of the table; FRA_TABLE carries all 32
	abi_u8 res1;  // 0 in replies
	abi_u8 res2;  // 0 in replies
	abi_u8 action;
	abi_u32 flags;
};
ABI_ASSERT(sizeof(struct fib_rule_hdr) == 12);
ABI_ASSERT(__builtin_offsetof(struct fib_rule_hdr, action) == 7);
ABI_ASSERT(__builtin_offsetof(struct fib_rule_hdr, flags) == 8);

// Rule attributes (netlink attributes behind the body).
#define FRA_UNSPEC 0
#define FRA_DST 1      // destination address, the family's address size
#define FRA_SRC 2      // source address
#define FRA_IFNAME 3   // string: the input interface
#define FRA_GOTO 4     // u32: the preference a jump rule goes to
#define FRA_PRIORITY 6 // u32: the preference
#define FRA_FWMARK 10  // u32: the mark
#define FRA_FLOW 11    // u32: the family's flow class
#define FRA_TABLE 15   // u32: the table, wins over the body's byte
#define FRA_FWMASK 16  // u32: the mark mask
#define FRA_MAX 18

// Rule flags (the body's flags word).
#define FIB_RULE_PERMANENT 0x00000001   // cannot be deleted
#define FIB_RULE_INVERT 0x00000002      // the rule matches what its selectors do not
#define FIB_RULE_UNRESOLVED 0x00000004  // reported: a jump rule without its target
#define FIB_RULE_IIF_DETACHED 0x00000008 // reported: the named device is absent

// Actions every family shares.
#define FR_ACT_UNSPEC 0
#define FR_ACT_TO_TBL 1 // look the flow up in the rule's table
#define FR_ACT_GOTO 2   // continue at the rule FRA_GOTO names
#define FR_ACT_NOP 3    // match and go on
// The IPv4 family's own actions.
#define FR_ACT_BLACKHOLE 6
#define FR_ACT_UNREACHABLE 7
#define FR_ACT_PROHIBIT 8
