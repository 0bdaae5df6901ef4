// include/orvane/abi/genetlink.h: generic netlink as user space sees it:
// the header after the netlink header, the controller family "nlctrl"
// with its commands and attributes, and the command flags it reports.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/netlink.h>

// Follows the netlink header; the family's own header comes next.
struct genl_msg_header {
	abi_u8 cmd;
	abi_u8 version;
	abi_u16 reserved;
};
ABI_ASSERT(sizeof(struct genl_msg_header) == 4);

#define GENL_HDRLEN NLMSG_ALIGN(sizeof(struct genl_msg_header))
#define GENL_NAMSIZ 16

// Family ids: the controller's, and the range a family may ask for.
#define GENL_ID_GENERATE 0
#define GENL_ID_CTRL NLMSG_MIN_TYPE
#define GENL_MIN_ID NLMSG_MIN_TYPE
#define GENL_MAX_ID 1023

// Command flags: the first is the family's, the others the registry adds.
#define GENL_ADMIN_PERM 0x01
#define GENL_CMD_CAP_DO 0x02
#define GENL_CMD_CAP_DUMP 0x04
#define GENL_CMD_CAP_HASPOL 0x08

// The controller's commands.
#define CTRL_CMD_UNSPEC 0
#define CTRL_CMD_NEWFAMILY 1
#define CTRL_CMD_DELFAMILY 2
#define CTRL_CMD_GETFAMILY 3
#define CTRL_CMD_NEWOPS 4
#define CTRL_CMD_DELOPS 5
#define CTRL_CMD_GETOPS 6
#define CTRL_CMD_NEWMCAST_GRP 7
#define CTRL_CMD_DELMCAST_GRP 8
#define CTRL_CMD_GETMCAST_GRP 9

// The controller's attributes.
#define CTRL_ATTR_UNSPEC 0
#define CTRL_ATTR_FAMILY_ID 1   // u16
#define CTRL_ATTR_FAMILY_NAME 2 // string
#define CTRL_ATTR_VERSION 3     // u32
#define CTRL_ATTR_HDRSIZE 4     // u32
#define CTRL_ATTR_MAXATTR 5     // u32
#define CTRL_ATTR_OPS 6         // nest of nests numbered from 1
#define CTRL_ATTR_MCAST_GROUPS 7 // nest of nests numbered from 1
#define CTRL_ATTR_MAX CTRL_ATTR_MCAST_GROUPS

// Inside one command's nest.
#define CTRL_ATTR_OP_ID 1    // u32
#define CTRL_ATTR_OP_FLAGS 2 // u32

// Inside one group's nest.
#define CTRL_ATTR_MCAST_GRP_NAME 1 // string
#define CTRL_ATTR_MCAST_GRP_ID 2   // u32
