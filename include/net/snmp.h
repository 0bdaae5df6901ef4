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

// Extended TCP ("TcpExt") counters, numbered 1..74 in printing order.
// 300 bytes.
enum {
	NET_MIB_SYNCOOKIESSENT = 1,
	NET_MIB_SYNCOOKIESRECV = 2,
	NET_MIB_SYNCOOKIESFAILED = 3,
	NET_MIB_EMBRYONICRSTS = 4,
	NET_MIB_PRUNECALLED = 5,
	NET_MIB_RCVPRUNED = 6,
	NET_MIB_OFOPRUNED = 7,
	NET_MIB_OUTOFWINDOWICMPS = 8,
	NET_MIB_LOCKDROPPEDICMPS = 9,
	NET_MIB_ARPFILTER = 10,
	NET_MIB_TW = 11,
	NET_MIB_TWRECYCLED = 12,
	NET_MIB_TWKILLED = 13,
	NET_MIB_PAWSPASSIVE = 14,
	NET_MIB_PAWSACTIVE = 15,
	NET_MIB_PAWSESTAB = 16,
	NET_MIB_DELAYEDACKS = 17,
	NET_MIB_DELAYEDACKLOCKED = 18,
	NET_MIB_DELAYEDACKLOST = 19,
	NET_MIB_LISTENOVERFLOWS = 20,
	NET_MIB_LISTENDROPS = 21,
	NET_MIB_TCPPREQUEUED = 22,
	NET_MIB_TCPDIRECTCOPYFROMBACKLOG = 23,
	NET_MIB_TCPDIRECTCOPYFROMPREQUEUE = 24,
	NET_MIB_TCPPREQUEUEDROPPED = 25,
	NET_MIB_TCPHPHITS = 26,
	NET_MIB_TCPHPHITSTOUSER = 27,
	NET_MIB_TCPPUREACKS = 28,
	NET_MIB_TCPHPACKS = 29,
	NET_MIB_TCPRENORECOVERY = 30,
	NET_MIB_TCPSACKRECOVERY = 31,
	NET_MIB_TCPSACKRENEGING = 32,
	NET_MIB_TCPFACKREORDER = 33,
	NET_MIB_TCPSACKREORDER = 34,
	NET_MIB_TCPRENOREORDER = 35,
	NET_MIB_TCPTSREORDER = 36,
	NET_MIB_TCPFULLUNDO = 37,
	NET_MIB_TCPPARTIALUNDO = 38,
	NET_MIB_TCPDSACKUNDO = 39,
	NET_MIB_TCPLOSSUNDO = 40,
	NET_MIB_TCPLOSS = 41,
	NET_MIB_TCPLOSTRETRANSMIT = 42,
	NET_MIB_TCPRENOFAILURES = 43,
	NET_MIB_TCPSACKFAILURES = 44,
	NET_MIB_TCPLOSSFAILURES = 45,
	NET_MIB_TCPFASTRETRANS = 46,
	NET_MIB_TCPFORWARDRETRANS = 47,
	NET_MIB_TCPSLOWSTARTRETRANS = 48,
	NET_MIB_TCPTIMEOUTS = 49,
	NET_MIB_TCPRENORECOVERYFAIL = 50,
	NET_MIB_TCPSACKRECOVERYFAIL = 51,
	NET_MIB_TCPSCHEDULERFAILED = 52,
	NET_MIB_TCPRCVCOLLAPSED = 53,
	NET_MIB_TCPDSACKOLDSENT = 54,
	NET_MIB_TCPDSACKOFOSENT = 55,
	NET_MIB_TCPDSACKRECV = 56,
	NET_MIB_TCPDSACKOFORECV = 57,
	NET_MIB_TCPABORTONSYN = 58,
	NET_MIB_TCPABORTONDATA = 59,
	NET_MIB_TCPABORTONCLOSE = 60,
	NET_MIB_TCPABORTONMEMORY = 61,
	NET_MIB_TCPABORTONTIMEOUT = 62,
	NET_MIB_TCPABORTONLINGER = 63,
	NET_MIB_TCPABORTFAILED = 64,
	NET_MIB_TCPMEMORYPRESSURES = 65,
	NET_MIB_TCPSACKDISCARD = 66,
	NET_MIB_TCPDSACKIGNOREDOLD = 67,
	NET_MIB_TCPDSACKIGNOREDNOUNDO = 68,
	NET_MIB_TCPSPURIOUSRTOS = 69,
	NET_MIB_TCPMD5NOTFOUND = 70,
	NET_MIB_TCPMD5UNEXPECTED = 71,
	NET_MIB_TCPSACKSHIFTED = 72,
	NET_MIB_TCPSACKMERGED = 73,
	NET_MIB_TCPSACKSHIFTFALLBACK = 74,
	NET_MIB_MAX = 75,
};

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
