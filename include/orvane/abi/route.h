// include/orvane/abi/route.h: the record of the add-route and delete-route
// ioctls (SIOCADDRT, SIOCDELRT).
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/socket.h>

#define SIOCADDRT 0x890B
#define SIOCDELRT 0x890C
#define SIOCRTMSG 0x890D // route message: refused

// Route flags of the record.
#define RTF_UP 0x0001
#define RTF_GATEWAY 0x0002
#define RTF_HOST 0x0004
#define RTF_MTU 0x0040
#define RTF_WINDOW 0x0080
#define RTF_IRTT 0x0100
#define RTF_REJECT 0x0200

struct route_ioctl_req {
	abi_u32 rt_pad1;
	struct sockaddr rt_dst;
	struct sockaddr rt_gateway;
	struct sockaddr rt_genmask;
	abi_u16 rt_flags;
	abi_s16 rt_pad2;
	abi_u32 rt_pad3;
	abi_u32 rt_pad4; // a pointer slot, unused
	abi_s16 rt_metric; // 1 + the route's priority; 0 leaves it at 0
	abi_s16 rt_pad5;
	abi_u32 rt_dev; // user pointer to a device name, or 0
	abi_u32 rt_mtu;
	abi_u32 rt_window;
	abi_u16 rt_irtt;
	abi_u16 rt_pad6;
};
ABI_ASSERT(sizeof(struct route_ioctl_req) == 84);
ABI_ASSERT(__builtin_offsetof(struct route_ioctl_req, rt_flags) == 52);
ABI_ASSERT(__builtin_offsetof(struct route_ioctl_req, rt_metric) == 64);
ABI_ASSERT(__builtin_offsetof(struct route_ioctl_req, rt_dev) == 68);
ABI_ASSERT(__builtin_offsetof(struct route_ioctl_req, rt_irtt) == 80);
