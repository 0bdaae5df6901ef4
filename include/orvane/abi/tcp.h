// include/orvane/abi/tcp.h: the TCP header on the wire, the socket options
// of level IPPROTO_TCP and the connection-information record they report.
#pragma once
#include <orvane/abi/types.h>

struct tcphdr {
	abi_u16 source;
	abi_u16 dest;
	abi_u32 seq;
	abi_u32 ack_seq;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	abi_u16 res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1, cwr : 1;
#else
	abi_u16 doff : 4, res1 : 4, cwr : 1, ece : 1, urg : 1, ack : 1, psh : 1, rst : 1, syn : 1, fin : 1;
#endif
	abi_u16 window;
	abi_u16 check;
	abi_u16 urg_ptr;
};
ABI_ASSERT(sizeof(struct tcphdr) == 20);
ABI_ASSERT(__builtin_offsetof(struct tcphdr, window) == 14 && __builtin_offsetof(struct tcphdr, urg_ptr) == 18);

// Socket options (level IPPROTO_TCP).
#define TCP_NODELAY 1
#define TCP_MAXSEG 2
#define TCP_CORK 3
#define TCP_KEEPIDLE 4
#define TCP_KEEPINTVL 5
#define TCP_KEEPCNT 6
#define TCP_SYNCNT 7
#define TCP_LINGER2 8
#define TCP_DEFER_ACCEPT 9
#define TCP_WINDOW_CLAMP 10
#define TCP_INFO 11
#define TCP_QUICKACK 12
#define TCP_CONGESTION 13

// `tcpi_options` bits.
#define TCPI_OPT_TIMESTAMPS 1
#define TCPI_OPT_SACK 2
#define TCPI_OPT_WSCALE 4
#define TCPI_OPT_ECN 8

// The connection-information record (TCP_INFO), 104 bytes.
struct tcp_info {
	abi_u8 tcpi_state;
	abi_u8 tcpi_ca_state;
	abi_u8 tcpi_retransmits;
	abi_u8 tcpi_probes;
	abi_u8 tcpi_backoff;
	abi_u8 tcpi_options;
	abi_u8 tcpi_wscale; // peer's in the high nibble, ours in the low
	abi_u8 tcpi_pad;
	abi_u32 tcpi_rto; // microseconds
	abi_u32 tcpi_ato;
	abi_u32 tcpi_snd_mss;
	abi_u32 tcpi_rcv_mss;
	abi_u32 tcpi_unacked; // a listener: its accept backlog
	abi_u32 tcpi_sacked;  // a listener: the backlog's limit
	abi_u32 tcpi_lost;
	abi_u32 tcpi_retrans;
	abi_u32 tcpi_fackets;
	abi_u32 tcpi_last_data_sent; // milliseconds ago
	abi_u32 tcpi_last_ack_sent;  // not kept: 0
	abi_u32 tcpi_last_data_recv;
	abi_u32 tcpi_last_ack_recv;
	abi_u32 tcpi_pmtu;
	abi_u32 tcpi_rcv_ssthresh;
	abi_u32 tcpi_rtt; // microseconds
	abi_u32 tcpi_rttvar;
	abi_u32 tcpi_snd_ssthresh;
	abi_u32 tcpi_snd_cwnd;
	abi_u32 tcpi_advmss;
	abi_u32 tcpi_reordering;
	abi_u32 tcpi_rcv_rtt;
	abi_u32 tcpi_rcv_space;
	abi_u32 tcpi_total_retrans;
};
ABI_ASSERT(sizeof(struct tcp_info) == 104);
ABI_ASSERT(__builtin_offsetof(struct tcp_info, tcpi_rto) == 8);
ABI_ASSERT(__builtin_offsetof(struct tcp_info, tcpi_last_data_sent) == 44);
ABI_ASSERT(__builtin_offsetof(struct tcp_info, tcpi_pmtu) == 60);
ABI_ASSERT(__builtin_offsetof(struct tcp_info, tcpi_total_retrans) == 100);
