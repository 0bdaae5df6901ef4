// include/net/netfilter/nf_conntrack_tcp.h: the TCP tracker's state in a
// connection's protocol area (net/netfilter/nf_conntrack_proto_tcp.cpp).
#pragma once
#include <orvane/types.h>

enum tcp_conntrack {
	TCP_CONNTRACK_NONE,
	TCP_CONNTRACK_SYN_SENT,
	TCP_CONNTRACK_SYN_RECV,
	TCP_CONNTRACK_ESTABLISHED,
	TCP_CONNTRACK_FIN_WAIT,
	TCP_CONNTRACK_CLOSE_WAIT,
	TCP_CONNTRACK_LAST_ACK,
	TCP_CONNTRACK_TIME_WAIT,
	TCP_CONNTRACK_CLOSE,
	TCP_CONNTRACK_SYN_SENT2, // a SYN seen from both sides
	TCP_CONNTRACK_MAX,
	TCP_CONNTRACK_INVALID = TCP_CONNTRACK_MAX, // table only
	TCP_CONNTRACK_IGNORE,                      // table only
};

// Per-side flags.
#define CT_TCP_FLAG_WINDOW_SCALE 0x01
#define CT_TCP_FLAG_SACK_PERM 0x02
#define CT_TCP_FLAG_CLOSE_INIT 0x04
#define CT_TCP_FLAG_BE_LIBERAL 0x08
#define CT_TCP_FLAG_DATA_UNACKNOWLEDGED 0x10
#define CT_TCP_FLAG_MAXACK_SET 0x20

// What one side has sent and may send.
struct ip_ct_tcp_state {
	u32 td_end;    // highest sequence plus length sent
	u32 td_maxend; // highest end the other side's window allows
	u32 td_maxwin; // largest (scaled) window announced
	u32 td_maxack; // highest acknowledgement sent
	u8 td_scale;
	u8 flags;
};

// Guarded by the connection's lock.
struct ip_ct_tcp {
	struct ip_ct_tcp_state seen[2]; // by direction
	u8 state;
	u8 last_dir;
	u8 retrans;
	u8 last_index;
	u32 last_seq;
	u32 last_ack;
	u32 last_end;
	u16 last_win;
};

extern "C" {
// Settings, in ticks for the timeouts ("nf_conntrack_tcp_*").
extern unsigned int nf_ct_tcp_timeouts[TCP_CONNTRACK_MAX];
extern unsigned int nf_ct_tcp_timeout_max_retrans;
extern unsigned int nf_ct_tcp_timeout_unacknowledged;
extern int nf_ct_tcp_loose;
extern int nf_ct_tcp_be_liberal;
extern int nf_ct_tcp_max_retrans;
}
