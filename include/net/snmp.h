// include/net/snmp.h: the IPv4 statistics tables (the counters that
// /proc/net/snmp and /proc/net/netstat print). Each namespace holds every
// table twice, one copy counted from softirq context and one from process
// context, so neither needs a lock; readers add the copies
// (snmp_fold_field). Counter numbers are the printed order's, 0 unused.
#pragma once
#include <orvane/types.h>

// IP group (also the extended "IpExt" counters).
enum {
	IP_MIB_INRECEIVES = 1,
	IP_MIB_INHDRERRORS = 2,
	IP_MIB_INNOROUTES = 4,
	IP_MIB_INADDRERRORS = 5,
	IP_MIB_INUNKNOWNPROTOS = 6,
	IP_MIB_INTRUNCATEDPKTS = 7,
	IP_MIB_INDISCARDS = 8,
	IP_MIB_INDELIVERS = 9,
	IP_MIB_OUTFORWDATAGRAMS = 10,
	IP_MIB_OUTREQUESTS = 11,
	IP_MIB_OUTDISCARDS = 12,
	IP_MIB_OUTNOROUTES = 13,
	IP_MIB_REASMTIMEOUT = 14,
	IP_MIB_REASMREQDS = 15,
	IP_MIB_REASMOKS = 16,
	IP_MIB_REASMFAILS = 17,
	IP_MIB_FRAGOKS = 18,
	IP_MIB_FRAGFAILS = 19,
	IP_MIB_FRAGCREATES = 20,
	IP_MIB_INMCASTPKTS = 21,
	IP_MIB_OUTMCASTPKTS = 22,
	IP_MIB_INBCASTPKTS = 23,
	IP_MIB_OUTBCASTPKTS = 24,
	IP_MIB_INOCTETS = 25,
	IP_MIB_OUTOCTETS = 26,
	IP_MIB_INMCASTOCTETS = 27,
	IP_MIB_OUTMCASTOCTETS = 28,
	IP_MIB_INBCASTOCTETS = 29,
	IP_MIB_OUTBCASTOCTETS = 30,
	IP_MIB_MAX = 32, // 128 bytes
};

// ICMP group; the per-type counters are in the message table.
enum {
	ICMP_MIB_INMSGS = 1,
	ICMP_MIB_INERRORS = 2,
	ICMP_MIB_OUTMSGS = 14,
	ICMP_MIB_OUTERRORS = 15,
	ICMP_MIB_MAX = 32, // 128 bytes
};

// ICMP per-type table: received type t at t, sent type t at 256 + t.
#define ICMPMSG_MIB_MAX 512 // 2048 bytes
#define ICMPMSG_MIB_OUT 256

// TCP group.
enum {
	TCP_MIB_RTOALGORITHM = 1,
	TCP_MIB_RTOMIN = 2,
	TCP_MIB_RTOMAX = 3,
	TCP_MIB_MAXCONN = 4,
	TCP_MIB_ACTIVEOPENS = 5,
	TCP_MIB_PASSIVEOPENS = 6,
	TCP_MIB_ATTEMPTFAILS = 7,
	TCP_MIB_ESTABRESETS = 8,
	TCP_MIB_CURRESTAB = 9,
	TCP_MIB_INSEGS = 10,
	TCP_MIB_OUTSEGS = 11,
	TCP_MIB_RETRANSSEGS = 12,
	TCP_MIB_INERRS = 13,
	TCP_MIB_OUTRSTS = 14,
	TCP_MIB_MAX = 16, // 64 bytes
};

// UDP and UDP-Lite groups.
enum {
	UDP_MIB_INDATAGRAMS = 1,
	UDP_MIB_NOPORTS = 2,
	UDP_MIB_INERRORS = 3,
	UDP_MIB_OUTDATAGRAMS = 4,
	UDP_MIB_RCVBUFERRORS = 5,
	UDP_MIB_SNDBUFERRORS = 6,
	UDP_MIB_MAX = 8, // 32 bytes
};

// Extended TCP ("TcpExt") counters are numbered 1..74 in printing order;
// the TCP code names the ones it counts. 300 bytes.
#define NET_MIB_MAX 75
#define NET_MIB_ARPFILTER 10
#define NET_MIB_TW 11         // TIME-WAIT records the slow wheel killed
#define NET_MIB_TWRECYCLED 12 // a connect took over a TIME-WAIT identity
#define NET_MIB_TWKILLED 13   // TIME-WAIT records the calendar killed

// Both copies of one table: [0] softirq, [1] process context.
struct snmp_mib_pair {
	unsigned long *copy[2];
};

struct netns_mib {
	struct snmp_mib_pair tcp_statistics;
	struct snmp_mib_pair ip_statistics;
	struct snmp_mib_pair net_statistics;
	struct snmp_mib_pair udp_statistics;
	struct snmp_mib_pair udplite_statistics;
	struct snmp_mib_pair icmp_statistics;
	struct snmp_mib_pair icmpmsg_statistics;
};

extern "C" {
// Both copies zeroed, 0 or -ENOMEM (nothing left allocated then).
int snmp_mib_init(struct snmp_mib_pair *mib, size_t size);
void snmp_mib_free(struct snmp_mib_pair *mib);
// The sum of both copies of counter field.
unsigned long snmp_fold_field(const struct snmp_mib_pair *mib, int field);
}

// _BH from softirq context (bottom halves off), the others from process
// context. One processor: the copy is chosen by context, not by CPU.
#define SNMP_ADD_STATS_BH(mib, field, val) ((mib).copy[0][field] += (val))
#define SNMP_ADD_STATS_USER(mib, field, val) ((mib).copy[1][field] += (val))
#define SNMP_INC_STATS_BH(mib, field) SNMP_ADD_STATS_BH(mib, field, 1)
#define SNMP_INC_STATS_USER(mib, field) SNMP_ADD_STATS_USER(mib, field, 1)

#define IP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->ipv4.mib.ip_statistics, field)
#define IP_INC_STATS(net, field) SNMP_INC_STATS_USER((net)->ipv4.mib.ip_statistics, field)
#define IP_ADD_STATS_BH(net, field, val) SNMP_ADD_STATS_BH((net)->ipv4.mib.ip_statistics, field, val)
#define IP_ADD_STATS(net, field, val) SNMP_ADD_STATS_USER((net)->ipv4.mib.ip_statistics, field, val)
#define ICMP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->ipv4.mib.icmp_statistics, field)
#define ICMP_INC_STATS(net, field) SNMP_INC_STATS_USER((net)->ipv4.mib.icmp_statistics, field)
#define ICMPMSG_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->ipv4.mib.icmpmsg_statistics, field)
#define NET_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->ipv4.mib.net_statistics, field)
#define NET_INC_STATS(net, field) SNMP_INC_STATS_USER((net)->ipv4.mib.net_statistics, field)
