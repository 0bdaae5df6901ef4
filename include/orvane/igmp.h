// include/orvane/igmp.h: IPv4 multicast membership (net/ipv4/igmp.cpp):
// the groups of a device with their source state, the groups a socket
// joined with its source filters, and the questions of the receive paths.
// No IGMP message is sent or processed; group state only programs the
// devices' link-layer address filters.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock_types.h>
#include <orvane/io_buf.h>
#include <orvane/abi/in.h>

extern "C" {
struct in_device;
struct sock;

// Per-socket limits.
#define IP_MAX_MEMBERSHIPS 20
extern int sysctl_igmp_max_msf; // sources a membership may list, default 10

struct ip_mc_source_entry {
	struct ip_mc_source_entry *next;
	__be32 addr;
	unsigned long exclude_count;
	unsigned long include_count;
};

// A device's group (on in_device::mc_list, newest first).
struct ip_mc_group {
	struct in_device *idev; // counted
	__be32 addr;
	struct ip_mc_source_entry *sources;
	int mode; // MCAST_EXCLUDE or MCAST_INCLUDE
	unsigned long exclude_count;
	unsigned long include_count;
	struct ip_mc_group *next;
	int users;
	atomic_t refcnt;
	spinlock_t lock; // the source state
	u8 loaded;       // its link-layer address is on the device
};

// A socket's source list, in the socket's option memory: (capacity + 2) words.
struct ip_mc_source_list {
	unsigned int capacity;
	unsigned int count;
	__be32 addr[];
};

// A socket's membership (on ipv4_sock::mc_list, newest first).
struct ip_mc_membership {
	struct ip_mc_membership *next;
	struct ip_mreqn multi; // group, interface address and index at join time
	int mode;
	struct ip_mc_source_list *sources;
};

// Socket side; the socket-option code has copied and checked the requests.
int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_group_leave(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_source_change(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex);
int ip_mc_filter_set(struct sock *sk, struct ip_msfilter *msf, int ifindex);
// Full-state reports into the caller's buffer; msf and gsf are the
// request headers already read.
int ip_mc_filter_get(struct sock *sk, struct ip_msfilter *msf, io_buf optval, io_buf optlen);
int ip_mc_group_filter_get(struct sock *sk, struct group_filter *gsf, io_buf optval, io_buf optlen);
void ip_mc_leave_all(struct sock *sk);
// 1 when the socket takes a datagram of group loc_addr from rmt_addr
// arriving on interface dif.
int ip_mc_source_allowed(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif);

// Device side.
// Non-zero when the device takes group mc_addr from this source and protocol.
int ip_mc_check_group(struct in_device *idev, __be32 mc_addr, __be32 src_addr, u16 proto);
// RTNL held.
void ip_mc_inc_group(struct in_device *idev, __be32 addr);
void ip_mc_dec_group(struct in_device *idev, __be32 addr);
void ip_mc_rejoin_group(struct ip_mc_group *im);
// The address code's hooks (RTNL held).
void ip_mc_device_init(struct in_device *idev);
void ip_mc_device_up(struct in_device *idev);
void ip_mc_device_down(struct in_device *idev);
void ip_mc_device_destroy(struct in_device *idev);
// The groups' link-layer addresses off and on again (device type change).
void ip_mc_device_unmap(struct in_device *idev);
void ip_mc_device_remap(struct in_device *idev);
}
