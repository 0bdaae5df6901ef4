// include/net/tcp.h: the stream transport. The connection record
// (`tcp_control_block`, behind the connection-socket part), the control
// block of a segment, the pending-request and TIME-WAIT records, the
// congestion-control record, the settings, and the calls the TCP files
// make of each other:
//   net/ipv4/tcp_input.cpp      receive processing and the state machine
//   net/ipv4/tcp_ack.cpp        acknowledgements, RTT and the SACK scoreboard
//   net/ipv4/tcp_recovery.cpp   loss recovery and the congestion states
//   net/ipv4/tcp_rcvqueue.cpp   receive queueing, ACK scheduling, buffers
//   net/ipv4/tcp_recv.cpp       receive calls, options, ioctl, poll
//   net/ipv4/tcp_send.cpp       send calls
//   net/ipv4/tcp_close.cpp      close, shutdown, disconnect, state changes
//   net/ipv4/tcp_offload.cpp    segmentation and receive-merging hooks
//   net/ipv4/tcp_output.cpp     building and sending segments
//   net/ipv4/tcp_xmit.cpp       the send-queue scheduler
//   net/ipv4/tcp_timer.cpp      retransmission and the timers
//   net/ipv4/tcp_minisocks.cpp  pending requests and TIME-WAIT records
//   net/ipv4/tcp_ipv4.cpp       TCP over IPv4
//   net/ipv4/tcp_setup.cpp      start-up, table sizing; tcp_proc.cpp /proc/net/tcp
//   net/ipv4/tcp_cong.cpp       the congestion-control registry and Reno
//   net/ipv4/tcp_cubic.cpp      CUBIC
//   net/ipv4/tcp_settings.cpp   the settings variables
#pragma once
#include <orvane/types.h>
#include <orvane/jiffies.h>
#include <orvane/list.h>
#include <orvane/skbuff.h>
#include <orvane/atomic.h>
#include <orvane/io_buf.h>
#include <orvane/fs.h>
#include <orvane/seq_file.h>
#include <orvane/abi/tcp.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_connection_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/inet_hashtables.h>
#include <net/request_sock.h>
#include <net/ip.h>
#include <net/snmp.h>

extern "C" {
struct dst;
struct task_struct;
struct iovec;
struct module;
struct pipe;
struct poll_hook;
struct file;
struct socket;
struct page;
struct kiocb;
struct msghdr;
struct seq_file;
struct tcp_congestion_methods;

// Sizes and times (ticks of 1 ms).
#define MAX_TCP_HEADER 160 // head room of every TCP packet
#define MAX_TCP_OPTION_SPACE 40
#define TCP_MSS_DEFAULT 536
#define TCP_MIN_MSS 88
#define TCP_MIN_RCVMSS 536
#define TCP_BASE_MSS 512
#define MAX_TCP_WINDOW 32767
#define TCP_MAX_WSCALE 14
#define TCP_NUM_SACKS 4
#define TCP_MAX_QUICKACKS 16
#define TCP_MAX_REORDERING 127
#define TCP_OVERHEAD_ESTIMATE 352 // per segment, for buffer sizing
#define TCP_TIMEWAIT_LEN 60000
#define TCP_FIN_TIMEOUT TCP_TIMEWAIT_LEN
#define TCP_PAWS_24DAYS (60 * 60 * 24 * 24) // seconds
#define TCP_PAWS_MSL 60                     // seconds
#define TCP_PAWS_WINDOW 1
#define TCP_RTO_MAX 120000
#define TCP_RTO_MIN 200
#define TCP_TIMEOUT_INIT 3000
#define TCP_DELACK_MIN 40
#define TCP_DELACK_MAX 200
#define TCP_ATO_MIN 40
#define TCP_RESOURCE_PROBE_INTERVAL 500
#define TCP_SYNQ_INTERVAL 200
#define TCP_SYNQ_HSIZE 512
#define TCP_KEEPALIVE_TIME 7200000
#define TCP_KEEPALIVE_PROBES 9
#define TCP_KEEPALIVE_INTVL 75000
#define TCP_SYN_RETRIES 5
#define TCP_SYNACK_RETRIES 5
#define TCP_ORPHAN_RETRIES 7 // the setting's 0 means this
#define TCP_TIMESTAMP_WORD 0x0101080A // NOP, NOP, kind 8, length 10

// Option kinds and lengths.
#define TCPOPT_EOL 0
#define TCPOPT_NOP 1
#define TCPOPT_MSS 2
#define TCPOPT_WINDOW 3
#define TCPOPT_SACK_PERM 4
#define TCPOPT_SACK 5
#define TCPOPT_TIMESTAMP 8
#define TCPOLEN_MSS 4
#define TCPOLEN_WINDOW 3
#define TCPOLEN_SACK_PERM 2
#define TCPOLEN_TIMESTAMP 10
#define TCPOLEN_TSTAMP_ALIGNED 12
#define TCPOLEN_SACK_BASE 2
#define TCPOLEN_SACK_PERBLOCK 8

// The header's fourth word in network order (tcp_flag_word).
#define TCP_FLAG_CWR 0x00800000u
#define TCP_FLAG_ECE 0x00400000u
#define TCP_FLAG_URG 0x00200000u
#define TCP_FLAG_ACK 0x00100000u
#define TCP_FLAG_PSH 0x00080000u
#define TCP_FLAG_RST 0x00040000u
#define TCP_FLAG_SYN 0x00020000u
#define TCP_FLAG_FIN 0x00010000u
#define TCP_RESERVED_BITS 0x0F000000u
#define TCP_DATA_OFFSET 0xF0000000u
#define TCP_HP_BITS (~(TCP_RESERVED_BITS | TCP_FLAG_PSH)) // 0xF0F7FFFF

// `tcp_seg_cb::flags` on transmit: the header's flag byte.
#define TCPCB_FLAG_FIN 0x01
#define TCPCB_FLAG_SYN 0x02
#define TCPCB_FLAG_RST 0x04
#define TCPCB_FLAG_PSH 0x08
#define TCPCB_FLAG_ACK 0x10
#define TCPCB_FLAG_URG 0x20
#define TCPCB_FLAG_ECE 0x40
#define TCPCB_FLAG_CWR 0x80

// `tcp_seg_cb::sacked` on the write queue.
#define TCPCB_SACKED_ACKED 0x01
#define TCPCB_SACKED_RETRANS 0x02 // retransmitted and in flight
#define TCPCB_LOST 0x04
#define TCPCB_TAGBITS 0x07
#define TCPCB_EVER_RETRANS 0x80
#define TCPCB_RETRANS (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS)

// `ecn_flags`.
#define TCP_ECN_OK 1
#define TCP_ECN_QUEUE_CWR 2
#define TCP_ECN_DEMAND_CWR 4

// `nagle_bits`, and the Nagle mode the push calls take.
#define TCP_NAGLE_OFF 1
#define TCP_NAGLE_CORK 2
#define TCP_NAGLE_PUSH 4

// `urg_state`.
#define TCP_URG_VALID 0x0100
#define TCP_URG_NOTYET 0x0200
#define TCP_URG_READ 0x0400

// `sack_ok` bits.
#define TCP_SACK_SEEN 1
#define TCP_FACK_ENABLED 2
#define TCP_DSACK_SEEN 4

// Flags of one ACK's processing, passed from tcp_ack_process to recovery.
#define FLAG_DATA 0x01
#define FLAG_WIN_UPDATE 0x02
#define FLAG_DATA_ACKED 0x04
#define FLAG_RETRANS_DATA_ACKED 0x08
#define FLAG_SYN_ACKED 0x10
#define FLAG_DATA_SACKED 0x20
#define FLAG_ECE 0x40
#define FLAG_DATA_LOST 0x80
#define FLAG_SLOWPATH 0x100
#define FLAG_ONLY_ORIG_SACKED 0x200
#define FLAG_SND_UNA_ADVANCED 0x400
#define FLAG_DSACKING_ACK 0x800
#define FLAG_NONHEAD_RETRANS_ACKED 0x1000
#define FLAG_SACK_RENEGING 0x2000
#define FLAG_ACKED (FLAG_DATA_ACKED | FLAG_SYN_ACKED)
#define FLAG_NOT_DUP (FLAG_DATA | FLAG_WIN_UPDATE | FLAG_ACKED)
#define FLAG_CA_ALERT (FLAG_DATA_SACKED | FLAG_ECE)
#define FLAG_FORWARD_PROGRESS (FLAG_ACKED | FLAG_DATA_SACKED)
#define FLAG_ANY_PROGRESS (FLAG_FORWARD_PROGRESS | FLAG_SND_UNA_ADVANCED)

// Congestion states (`ca_state`).
enum tcp_ca_state {
	TCP_CA_Open = 0,
	TCP_CA_Disorder = 1,
	TCP_CA_CWR = 2,
	TCP_CA_Recovery = 3,
	TCP_CA_Loss = 4,
};

// Events a congestion-control module hears through window_event.
enum tcp_ca_event {
	CA_EVENT_TX_START = 0,
	CA_EVENT_CWND_RESTART = 1,
	CA_EVENT_COMPLETE_CWR = 2,
	CA_EVENT_FRTO = 3,
	CA_EVENT_LOSS = 4,
	CA_EVENT_FAST_ACK = 5,
	CA_EVENT_SLOW_ACK = 6,
};

// Verdicts of the TIME-WAIT state machine.
enum tcp_tw_status {
	TCP_TW_SUCCESS = 0,
	TCP_TW_RST = 1,
	TCP_TW_ACK = 2,
	TCP_TW_SYN = 3,
};

// The control block of every TCP packet, behind the IPv4 one.
struct tcp_seg_cb {
	struct inet_skb_parm h4;
	u32 seq;
	u32 end_seq; // seq + payload + SYN + FIN
	u32 when;    // send time (ticks); on a SYN a TIME-WAIT hands over, the suggested ISN
	u8 flags;    // TCPCB_FLAG_* on transmit; the IP TOS byte on receive
	u8 sacked;   // TCPCB_* on the write queue; the SACK option's offset on receive
	u32 ack_seq; // received: the acknowledgement; sent: snd_nxt at its retransmission
};
static_assert(sizeof(struct tcp_seg_cb) <= SKB_CB_SIZE);
static inline struct tcp_seg_cb *TCP_SKB_CB(const struct skbuff *skb) { return (struct tcp_seg_cb *)skb->cb; }

struct sack_block {
	u32 start_seq;
	u32 end_seq; // exclusive
};

// Options seen from the peer.
struct tcp_rx_options {
	s32 ts_recent_stamp; // second ts_recent was stored
	u32 ts_recent;       // TSval to echo
	u32 rcv_tsval;       // of the current segment
	u32 rcv_tsecr;
	u16 saw_tstamp : 1, tstamp_ok : 1, dsack : 1, wscale_ok : 1, sack_ok : 4, snd_wscale : 4, rcv_wscale : 4;
	u8 num_sacks; // valid sack_blocks
	u16 user_mss; // TCP_MAXSEG, 0 none
	u16 mss_clamp; // the largest MSS negotiated
};
static inline void tcp_clear_options(struct tcp_rx_options *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
}

// The TCP connection record.
struct tcp_control_block {
	struct inet_conn_sock inet_conn;
	u16 header_len;     // of the headers we send: 20, 32 with timestamps
	u16 size_goal_segs; // full segments per large send unit
	__be32 predict_word; // header prediction; 0: fast path off
	u32 rcv_nxt;
	u32 read_seq;     // consumed by the application up to here
	u32 rcv_wnd_base; // rcv_nxt when the window was last advertised
	u32 snd_nxt;
	u32 snd_una;
	u32 snd_small_end; // end of the last sub-MSS segment sent
	u32 ack_rcv_time;  // the last acceptable ACK arrived
	u32 data_send_time; // data was last sent
	// The prequeue: segments for a task blocked in a read.
	struct {
		struct skbuff_head prequeue;
		struct task_struct *reader_task;
		struct iovec *reader_iov;
		int prequeue_mem;
		int reader_len;
	} ucopy;
	u32 snd_wl1;
	u32 snd_wnd; // scaled
	u32 max_window;
	u32 send_mss;
	u32 window_clamp;
	u32 rcv_wnd_limit; // the advertised window's limit while it grows
	u32 frto_high_mark;
	u16 adv_mss;
	u8 frto_stage;
	u8 nagle_bits; // TCP_NAGLE_*
	u32 srtt;     // ticks x 8
	u32 mdev;     // ticks x 4
	u32 mdev_max;
	u32 rttvar;
	u32 rtt_seq;
	u32 packets_out;
	u32 retrans_out;
	u16 urg_state; // TCP_URG_*, low byte the urgent byte
	u8 ecn_flags;
	u8 reordering;
	u32 snd_up;
	u8 keepalive_probes; // 0: the setting
	struct tcp_rx_options rx_opt;
	u32 snd_ssthresh; // 0x7fffffff: not yet set
	u32 snd_cwnd;
	u32 snd_cwnd_cnt;
	u32 snd_cwnd_clamp;
	u32 snd_cwnd_used;
	u32 snd_cwnd_stamp;
	u32 rcv_wnd;
	u32 write_seq;  // end of what the application queued
	u32 pushed_seq; // write_seq when PSH was last marked
	u32 lost_out;
	u32 sacked_out;
	u32 fack_count;
	u32 bytes_acked;
	struct skbuff *lost_hint;
	struct skbuff *scoreboard_hint;
	struct skbuff *retransmit_hint;
	struct skbuff_head out_of_order_queue;
	struct sack_block dsack_block;
	struct sack_block sack_blocks[TCP_NUM_SACKS];
	struct sack_block recv_sack_cache[TCP_NUM_SACKS];
	struct skbuff *highest_sack; // the segment after the highest SACKed one
	int lost_cnt_hint;
	u32 retransmit_high;
	u32 lost_retrans_low;
	u32 prior_ssthresh;
	u32 high_seq;
	u32 retrans_stamp;
	u32 undo_marker; // 0: undo impossible
	int undo_retrans;
	u32 total_retrans;
	u32 urg_seq;
	u32 keepalive_time;  // 0: the setting
	u32 keepalive_intvl; // 0: the setting
	int linger2;         // -1 reset at once, 0 the setting
	u32 rcv_rtt;         // ticks x 8
	u32 rcv_rtt_seq;
	u32 rcv_rtt_time;    // 0: no sample running
	int rcvq_space;
	u32 rcvq_seq;
	u32 rcvq_time;
	u32 mtu_probe_seq_start;
	u32 mtu_probe_seq_end;
	u32 tso_defer_stamp; // 0 not deferring, else (ticks << 1) | 1
};
static inline struct tcp_control_block *tcp_sk(const struct sock *sk) { return (struct tcp_control_block *)sk; }

// The TCP part of a pending request.
struct tcp_request_sock {
	struct inet_request_sock req;
	u32 peer_iss;
	u32 own_iss;
};
static inline struct tcp_request_sock *tcp_rsk(const struct request_sock *req)
{
	return (struct tcp_request_sock *)req;
}

// The TCP part of a TIME-WAIT record.
struct tcp_tw_sock {
	struct tw_sock tw;
	u8 rcv_wscale;
	u32 rcv_nxt;
	u32 snd_nxt;
	u32 rcv_wnd;
	u32 ts_recent;
	s32 ts_recent_stamp; // seconds, 0 none
	u32 tw_lifetime;     // after recycling
};
static inline struct tcp_tw_sock *tcp_twsk(const struct sock *sk) { return (struct tcp_tw_sock *)sk; }

// A congestion-control algorithm.
#define TCP_CONG_NON_RESTRICTED 0x1 // any process may choose it
#define TCP_CONG_RTT_STAMP 0x2      // wants microsecond RTT samples
#define TCP_CA_NAME_MAX 16
#define TCP_CA_BUF_MAX 2048 // the lists the settings print
struct tcp_congestion_methods {
	struct list_head list;
	unsigned long flags;
	void (*init)(struct sock *sk);
	void (*release)(struct sock *sk);
	u32 (*loss_ssthresh)(struct sock *sk);
	u32 (*min_window)(const struct sock *sk);
	void (*avoid_congestion)(struct sock *sk, u32 ack, u32 in_flight);
	void (*state_changed)(struct sock *sk, u8 new_state);
	void (*window_event)(struct sock *sk, enum tcp_ca_event ev);
	u32 (*undo_window)(struct sock *sk);
	void (*packets_acked)(struct sock *sk, u32 num_acked, s32 rtt_us);
	void (*diag_info)(struct sock *sk, u32 ext, struct skbuff *skb);
	char name[TCP_CA_NAME_MAX];
	struct module *owner;
};

// The protocol, its tables and accounting.
extern struct proto tcp_prot;
extern struct inet_hashinfo tcp_hashinfo;
extern struct tw_death_row tcp_death_row;
extern struct request_sock_ops tcp_request_sock_ops;
extern struct timewait_sock_ops tcp_timewait_sock_ops;
extern const struct conn_sock_methods ipv4_conn_methods;
extern atomic_t tcp_orphan_count;
extern atomic_t tcp_memory_allocated; // pages
extern atomic_t tcp_sockets_allocated;
extern int tcp_memory_pressure;
extern struct tcp_congestion_methods tcp_init_cc_methods;
extern struct tcp_congestion_methods tcp_reno;

// Settings (net.ipv4.tcp_*), defined in net/ipv4/tcp_settings.cpp.
extern int sysctl_tcp_timestamps;
extern int sysctl_tcp_window_scaling;
extern int sysctl_tcp_sack;
extern int sysctl_tcp_fack;
extern int sysctl_tcp_dsack;
extern int sysctl_tcp_reordering;
extern int sysctl_tcp_ecn;
extern int sysctl_tcp_stdurg;
extern int sysctl_tcp_rfc1337;
extern int sysctl_tcp_abc;
extern int sysctl_tcp_frto;
extern int sysctl_tcp_frto_response;
extern int sysctl_tcp_nometrics_save;
extern int sysctl_tcp_moderate_rcvbuf;
extern int sysctl_tcp_adv_win_scale;
extern int sysctl_tcp_app_win;
extern int sysctl_tcp_low_latency;
extern int sysctl_tcp_fin_timeout;
extern int sysctl_tcp_keepalive_time;
extern int sysctl_tcp_keepalive_intvl;
extern int sysctl_tcp_keepalive_probes;
extern int sysctl_tcp_syn_retries;
extern int sysctl_tcp_synack_retries;
extern int sysctl_tcp_retries1;
extern int sysctl_tcp_retries2;
extern int sysctl_tcp_orphan_retries;
extern int sysctl_tcp_max_orphans;
extern int sysctl_tcp_retrans_collapse;
extern int sysctl_tcp_mtu_probing;
extern int sysctl_tcp_base_mss;
extern int sysctl_tcp_tso_win_divisor;
extern int sysctl_tcp_max_ssthresh;
extern int sysctl_tcp_workaround_signed_windows;
extern int sysctl_tcp_slow_start_after_idle;
extern int sysctl_tcp_tw_reuse;
extern int sysctl_tcp_abort_on_overflow;
extern int sysctl_tcp_syncookies; // always 0: there are no SYN cookies
extern int sysctl_max_syn_backlog; // "tcp_max_syn_backlog"
extern int sysctl_tcp_mem[3];  // pages
extern int sysctl_tcp_wmem[3]; // bytes
extern int sysctl_tcp_rmem[3];
// The death row's own settings: tcp_death_row.sysctl_tw_recycle
// ("tcp_tw_recycle") and .sysctl_max_tw_buckets ("tcp_max_tw_buckets").

// Sequence space, modulo 2^32.
static inline bool before(u32 seq1, u32 seq2) { return (s32)(seq1 - seq2) < 0; }
static inline bool after(u32 seq2, u32 seq1) { return before(seq1, seq2); }
// seq1 <= seq2 <= seq3 in sequence space.
static inline bool between(u32 seq1, u32 seq2, u32 seq3) { return seq3 - seq1 >= seq2 - seq1; }

static inline u32 tcp_time_stamp(void) { return jiffies; }
static inline __be32 tcp_flag_word(const struct tcphdr *th) { return ((const __be32 *)th)[3]; }
static inline struct tcphdr *tcp_hdr(const struct skbuff *skb)
{
	return (struct tcphdr *)skb_transport_header(skb);
}
static inline unsigned int tcp_hdrlen(const struct skbuff *skb) { return tcp_hdr(skb)->doff * 4; }
static inline unsigned int tcp_optlen(const struct skbuff *skb) { return (tcp_hdr(skb)->doff - 5) * 4; }

// Segments a queued packet stands for, and their size.
static inline int tcp_skb_pcount(const struct skbuff *skb) { return skb_shinfo(skb)->gso_segs; }
static inline int tcp_skb_mss(const struct skbuff *skb) { return skb_shinfo(skb)->gso_size; }

static inline bool tcp_is_sack(const struct tcp_control_block *tp) { return tp->rx_opt.sack_ok != 0; }
static inline bool tcp_is_reno(const struct tcp_control_block *tp) { return !tcp_is_sack(tp); }
static inline bool tcp_is_fack(const struct tcp_control_block *tp)
{
	return (tp->rx_opt.sack_ok & TCP_FACK_ENABLED) != 0;
}
static inline u32 tcp_left_out(const struct tcp_control_block *tp) { return tp->sacked_out + tp->lost_out; }
static inline u32 tcp_packets_in_flight(const struct tcp_control_block *tp)
{
	return tp->packets_out - tcp_left_out(tp) + tp->retrans_out;
}
static inline u32 tcp_current_ssthresh(const struct sock *sk)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	if ((1 << inet_csk(sk)->ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery)))
		return tp->snd_ssthresh;
	u32 est = (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2);
	return tp->snd_ssthresh > est ? tp->snd_ssthresh : est;
}
static inline bool tcp_in_initial_slowstart(const struct tcp_control_block *tp)
{
	return tp->snd_ssthresh >= 0x7fffffff;
}
// The right edge of the peer's window.
static inline u32 tcp_wnd_end(const struct tcp_control_block *tp) { return tp->snd_una + tp->snd_wnd; }

// What is left of the window we advertised last.
static inline u32 tcp_receive_window(const struct tcp_control_block *tp)
{
	s32 win = tp->rcv_wnd_base + tp->rcv_wnd - tp->rcv_nxt;
	return win < 0 ? 0 : (u32)win;
}
static inline int tcp_win_from_space(int space)
{
	return sysctl_tcp_adv_win_scale <= 0 ? space >> (-sysctl_tcp_adv_win_scale)
					     : space - (space >> sysctl_tcp_adv_win_scale);
}
static inline int tcp_space(const struct sock *sk)
{
	return tcp_win_from_space(sk->rcvbuf - atomic_read(&sk->rmem_alloc));
}
static inline int tcp_full_space(const struct sock *sk) { return tcp_win_from_space(sk->rcvbuf); }

static inline int keepalive_intvl_when(const struct tcp_control_block *tp)
{
	return tp->keepalive_intvl ? (int)tp->keepalive_intvl : sysctl_tcp_keepalive_intvl;
}
static inline int keepalive_time_when(const struct tcp_control_block *tp)
{
	return tp->keepalive_time ? (int)tp->keepalive_time : sysctl_tcp_keepalive_time;
}
static inline int keepalive_probes(const struct tcp_control_block *tp)
{
	return tp->keepalive_probes ? tp->keepalive_probes : sysctl_tcp_keepalive_probes;
}
// How long an orphan stays in FIN-WAIT-2: at least 3.5 RTO.
static inline int tcp_fin_time(const struct sock *sk)
{
	int fin_timeout = tcp_sk(sk)->linger2 ? tcp_sk(sk)->linger2 : sysctl_tcp_fin_timeout;
	const int rto = (int)inet_csk(sk)->rto;
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

// Header prediction.
static inline void __tcp_fast_path_on(struct tcp_control_block *tp, u32 snd_wnd)
{
	tp->predict_word = cpu_to_be32(((u32)(tp->header_len >> 2) << 28) | TCP_FLAG_ACK | snd_wnd);
}
static inline void tcp_fast_path_on(struct tcp_control_block *tp)
{
	__tcp_fast_path_on(tp, tp->snd_wnd >> tp->rx_opt.snd_wscale);
}
// Turns the fast path back on when nothing needs the slow path.
static inline void tcp_fast_path_check(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->out_of_order_queue) && tp->rcv_wnd && atomic_read(&sk->rmem_alloc) < sk->rcvbuf &&
	    !tp->urg_state)
		tcp_fast_path_on(tp);
}

// The congestion state; the module hears of every change first.
static inline void tcp_set_ca_state(struct sock *sk, const u8 ca_state)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (icsk->ca_ops && icsk->ca_ops->state_changed)
		icsk->ca_ops->state_changed(sk, ca_state);
	icsk->ca_state = ca_state;
}
static inline void tcp_ca_event(struct sock *sk, const enum tcp_ca_event event)
{
	const struct inet_conn_sock *icsk = inet_csk(sk);
	if (icsk->ca_ops && icsk->ca_ops->window_event)
		icsk->ca_ops->window_event(sk, event);
}

// The write queue and its send head (sk->send_head: first never sent).
static inline struct skbuff *tcp_write_queue_head(const struct sock *sk) { return skb_peek(&sk->write_queue); }
static inline struct skbuff *tcp_write_queue_tail(const struct sock *sk) { return skb_peek_tail(&sk->write_queue); }
static inline struct skbuff *tcp_write_queue_next(const struct sock *sk, const struct skbuff *skb)
{
	return skb->next;
}
static inline bool tcp_skb_is_last(const struct sock *sk, const struct skbuff *skb)
{
	return skb->next == (const struct skbuff *)&sk->write_queue;
}
static inline struct skbuff *tcp_send_head(const struct sock *sk) { return sk->send_head; }
static inline void tcp_init_send_head(struct sock *sk) { sk->send_head = nullptr; }
static inline void tcp_advance_send_head(struct sock *sk, const struct skbuff *skb)
{
	sk->send_head = tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
}
static inline void tcp_check_send_head(struct sock *sk, const struct skbuff *skb_unlinked)
{
	if (sk->send_head == skb_unlinked)
		sk->send_head = nullptr;
}
static inline void tcp_add_write_queue_tail(struct sock *sk, struct skbuff *skb)
{
	__skb_queue_tail(&sk->write_queue, skb);
	if (!sk->send_head)
		sk->send_head = skb;
}
static inline void tcp_insert_write_queue_after(struct skbuff *skb, struct skbuff *buff, struct sock *sk)
{
	__skb_queue_after(&sk->write_queue, skb, buff);
}
static inline void tcp_insert_write_queue_before(struct skbuff *new_skb, struct skbuff *skb, struct sock *sk)
{
	__skb_queue_before(&sk->write_queue, skb, new_skb);
	if (sk->send_head == skb)
		sk->send_head = new_skb;
}
static inline void tcp_unlink_write_queue(struct skbuff *skb, struct sock *sk)
{
	__skb_unlink(skb, &sk->write_queue);
}
static inline void tcp_clear_retrans_hints_partial(struct tcp_control_block *tp)
{
	tp->lost_hint = nullptr;
	tp->retransmit_hint = nullptr;
}
static inline void tcp_clear_all_retrans_hints(struct tcp_control_block *tp)
{
	tcp_clear_retrans_hints_partial(tp);
	tp->scoreboard_hint = nullptr;
}

// Receive processing and the state machine (tcp_input.cpp). 0 consumed,
// 1 the caller sends a reset and frees the segment.
int tcp_rcv_established(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int len);
int tcp_rcv_state_process(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int len);
void tcp_parse_options(struct skbuff *skb, struct tcp_rx_options *opt_rx, int established);
void tcp_fin(struct skbuff *skb, struct sock *sk, struct tcphdr *th);
void tcp_peer_reset(struct sock *sk);
// 1 continue, 0 dropped, -1 reset requested.
int tcp_segment_check(struct sock *sk, struct skbuff *skb, struct tcphdr *th, int syn_inerr);
void tcp_urgent_check(struct sock *sk, struct skbuff *skb, struct tcphdr *th);
// After receive processing: wake writers when the send queue shrank.
void tcp_check_space(struct sock *sk);

// Acknowledgements, RTT and the scoreboard (tcp_ack.cpp). 1 processed,
// 0 an old ACK ignored, -1 it acknowledges what was never sent.
int tcp_ack_process(struct sock *sk, struct skbuff *skb, int flag);
int tcp_sack_process(struct sock *sk, struct skbuff *ack_skb, u32 prior_snd_una);
void tcp_rtt_sample(struct sock *sk, s32 rtt);
void tcp_metrics_load(struct sock *sk);
void tcp_metrics_save(struct sock *sk);
u32 tcp_initial_cwnd(const struct tcp_control_block *tp, const struct dst *dst);
void tcp_cwnd_app_limited(struct sock *sk);
void tcp_update_reordering(struct sock *sk, const int metric, const int ts);
// The route's minimum RTO: its locked metric, else TCP_RTO_MIN.
u32 tcp_rto_min(struct sock *sk);

// Loss recovery (tcp_recovery.cpp).
void tcp_recovery_step(struct sock *sk, int pkts_acked, int flag);
int tcp_frto_step(struct sock *sk, int flag);
int tcp_frto_usable(const struct sock *sk);
void tcp_frto_begin(struct sock *sk);
void tcp_enter_loss_state(struct sock *sk, int how);
void tcp_start_cwr(struct sock *sk, const int set_ssthresh);
void tcp_simple_retransmit(struct sock *sk);
void tcp_settle_state(struct sock *sk);

// Receive queueing, ACK scheduling and buffers (tcp_rcvqueue.cpp).
void tcp_queue_data(struct sock *sk, struct skbuff *skb);
void tcp_data_arrived(struct sock *sk, struct skbuff *skb);
void tcp_quickack_on(struct sock *sk);
void tcp_ack_decide(struct sock *sk, int ofo_possible);
void tcp_dup_ack(struct sock *sk, struct skbuff *skb);
void tcp_initialize_rcv_mss(struct sock *sk);
void tcp_size_buffers(struct sock *sk);
void tcp_autotune_rcvbuf(struct sock *sk);
void tcp_rcv_rtt_measure_ts(struct sock *sk, const struct skbuff *skb);
int tcp_rcv_prune(struct sock *sk);
int tcp_ofo_purge(struct sock *sk);

// Receive calls, options, ioctl and poll (tcp_recv.cpp).
typedef struct {
	size_t written;
	size_t count;
	union {
		io_buf data;
		void *kdata;
	} arg;
	int error;
} read_descriptor_t;
typedef int (*sk_read_actor_t)(read_descriptor_t *desc, struct skbuff *skb, unsigned int offset, size_t len);
int tcp_recvmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags,
		int *addr_len);
int tcp_read_sock(struct sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor);
ssize_t tcp_splice_read(struct socket *sock, loff_t *ppos, struct pipe *pipe, size_t len,
			unsigned int flags);
void tcp_after_read_ack(struct sock *sk, int copied);
void tcp_drain_prequeue(struct sock *sk);
int tcp_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen);
int tcp_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
void tcp_get_info(struct sock *sk, struct tcp_info *info);
int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg);
unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_hook *wait);

// Send calls (tcp_send.cpp).
int tcp_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size);
ssize_t tcp_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
ssize_t tcp_sendpages(struct socket *sock, struct page **pages, int offset, size_t size, int flags);
void tcp_enter_memory_pressure(struct sock *sk);
unsigned int tcp_size_goal(struct sock *sk, int *size_goal, int flags);
struct skbuff *tcp_alloc_send_segment(struct sock *sk, int size, gfp_t gfp);

// Close, shutdown and state changes (tcp_close.cpp).
void tcp_set_state(struct sock *sk, int state);
void tcp_done(struct sock *sk);
void tcp_shutdown(struct sock *sk, int how);
void tcp_close(struct sock *sk, long timeout);
int tcp_disconnect(struct sock *sk, int flags);
void tcp_reset_scoreboard(struct tcp_control_block *tp);

// Segmentation and receive-merging hooks (tcp_offload.cpp).
struct skbuff *tcp_tso_segment(struct skbuff *skb, int features);
struct skbuff **tcp_gro_receive(struct skbuff **head, struct skbuff *skb);
int tcp_gro_complete(struct skbuff *skb);

// Building and sending segments (tcp_output.cpp).
struct tcp_out_options {
	u8 options; // OPTION_* below
	u8 ws;      // window-scale shift
	u8 num_sack_blocks;
	u16 mss;    // 0: none
	u32 tsval, tsecr;
};
#define OPTION_SACK_ADVERTISE 1
#define OPTION_TS 2
#define OPTION_WSCALE 8
int tcp_transmit_segment(struct sock *sk, struct skbuff *skb, int clone_it, gfp_t gfp_mask);
void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok,
			       u8 *rcv_wscale);
u32 tcp_compute_rcv_window(struct sock *sk);
unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu);
void tcp_mtup_init(struct sock *sk);
int tcp_path_mtu_to_mss(struct sock *sk, int pmtu);
int tcp_mss_to_path_mtu(struct sock *sk, int mss);
unsigned int tcp_current_send_mss(struct sock *sk);
void tcp_set_packet_segs(struct sock *sk, struct skbuff *skb, unsigned int mss_now);
int tcp_packet_seg_count(struct sock *sk, struct skbuff *skb, unsigned int mss_now);
void tcp_note_new_data_sent(struct sock *sk, struct skbuff *skb);
int tcp_connect(struct sock *sk);
struct skbuff *tcp_make_synack(struct sock *sk, struct dst *dst, struct request_sock *req);
int tcp_send_simultaneous_synack(struct sock *sk);
void tcp_send_pure_ack(struct sock *sk);
void tcp_schedule_delayed_ack(struct sock *sk);
void tcp_send_abort_reset(struct sock *sk, gfp_t priority);
int tcp_send_probe_segment(struct sock *sk, int urgent);
unsigned int tcp_data_options(struct sock *sk, struct skbuff *skb, struct tcp_out_options *opts);
void tcp_emit_options(__be32 *ptr, struct tcp_control_block *tp, const struct tcp_out_options *opts);
// A packet without data: seq, flags (SYN and FIN take a sequence number),
// one segment.
void tcp_init_control_segment(struct skbuff *skb, u32 seq, u8 flags);
// Queued-bytes accounting of a write-queue packet: charged on entry,
// returned (and the packet freed) when it leaves.
void tcp_charge_queued(struct sock *sk, struct skbuff *skb);
void tcp_free_queued(struct sock *sk, struct skbuff *skb);

// The send-queue scheduler (tcp_xmit.cpp).
int tcp_transmit_queue(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp);
void tcp_push_pending(struct sock *sk, unsigned int cur_mss, int nonagle);
void tcp_push_single(struct sock *sk, unsigned int mss_now);
int tcp_can_send_now(struct sock *sk);
void tcp_queue_fin(struct sock *sk);
int tcp_split_segment(struct sock *sk, struct skbuff *skb, u32 len, unsigned int mss_now);
int tcp_trim_acked_head(struct sock *sk, struct skbuff *skb, u32 len);
void tcp_trim_paged_head(struct skbuff *skb, int len);
void tcp_adjust_packet_counts(struct sock *sk, struct skbuff *skb, int decr);

// Retransmission and the timers (tcp_timer.cpp).
void tcp_init_xmit_timers(struct sock *sk);
void tcp_write_timer_expired(unsigned long data);
void tcp_delayed_ack_expired(unsigned long data);
void tcp_keepalive_expired(unsigned long data);
void tcp_retransmit_timeout(struct sock *sk);
int tcp_retransmit_segment(struct sock *sk, struct skbuff *skb);
void tcp_retransmit_lost(struct sock *sk);
int tcp_window_probe(struct sock *sk);
void tcp_zero_window_probe(struct sock *sk);
void tcp_keepalive_switch(struct sock *sk, int val);
void tcp_abort_on_timeout(struct sock *sk);
int tcp_orphan_pressure_check(struct sock *sk, int do_reset);

// Pending requests and TIME-WAIT records (tcp_minisocks.cpp).
enum tcp_tw_status tcp_timewait_state_process(struct tw_sock *tw, struct skbuff *skb, const struct tcphdr *th);
void tcp_enter_time_wait(struct sock *sk, int state, int timeo);
struct sock *tcp_check_req(struct sock *sk, struct skbuff *skb, struct request_sock *req,
			   struct request_sock **prev);
struct sock *tcp_create_openreq_child(struct sock *sk, struct request_sock *req, struct skbuff *skb);
int tcp_child_process(struct sock *parent, struct sock *child, struct skbuff *skb);
void tcp_twsk_destructor(struct tw_sock *tw);
// TIME-WAIT records alive, for /proc/net/sockstat.
int tcp_timewait_count(void);

// TCP over IPv4 (tcp_ipv4.cpp).
struct inet_protocol_entry;
// The layer-4 entry of protocol 6.
extern const struct inet_protocol_entry tcp_protocol;
int tcp_ipv4_receive(struct skbuff *skb);
int tcp_v4_do_rcv(struct sock *sk, struct skbuff *skb);
void tcp_ipv4_icmp_error(struct skbuff *skb, u32 info);
int tcp_v4_conn_request(struct sock *sk, struct skbuff *skb);
struct sock *tcp_v4_syn_recv_sock(struct sock *sk, struct skbuff *skb, struct request_sock *req, struct dst *dst);
int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
int tcp_ipv4_sock_init(struct sock *sk);
void tcp_v4_destroy_sock(struct sock *sk);
void tcp_v4_send_check(struct sock *sk, int len, struct skbuff *skb);
void tcp_ipv4_send_reset(struct sock *sk, struct skbuff *skb);
void tcp_ipv4_send_ack(struct skbuff *skb, u32 seq, u32 ack, u32 win, u32 ts, int oif, int reply_flags);
int tcp_v4_remember_stamp(struct sock *sk);
int tcp_ipv4_tw_remember_stamp(struct tw_sock *tw);
int tcp_twsk_unique(struct sock *sk, struct tw_sock *tw, int reuse_check);
int tcp_ipv4_gso_send_check(struct skbuff *skb);
struct skbuff **tcp4_gro_receive(struct skbuff **head, struct skbuff *skb);
int tcp4_gro_complete(struct skbuff *skb);
int tcp_ipv4_send_synack_route(struct sock *sk, struct request_sock *req, struct dst *dst);
int tcp_ipv4_rtx_synack(struct sock *sk, struct request_sock *req);
void tcp_ipv4_req_send_ack(struct skbuff *skb, struct request_sock *req);
void tcp_ipv4_req_destructor(struct request_sock *req);

// Start-up and /proc/net/tcp (tcp_setup.cpp, tcp_proc.cpp).
// A family's listing: its name under /proc/net, the family it shows, and
// the operations tcp_proc_register fills in.
struct tcp_seq_afinfo {
	const char *name;
	u16 family;
	struct file_operations seq_fops;
	struct seq_iter_ops seq_ops;
};
int thash_entries_setup(char *str);
void tcp_init_tables(void);
void tcp_ipv4_init(void);
int tcp_proc_init(void);
void tcp_proc_exit(void);
int tcp_cc_default_init(void);
int tcp_proc_register(struct net_namespace *net, struct tcp_seq_afinfo *afinfo);
void tcp_proc_unregister(struct net_namespace *net, struct tcp_seq_afinfo *afinfo);
// The namespace's control socket for stateless replies.
struct sock *tcp_ctl_sock(struct net_namespace *net);

// The congestion-control registry and Reno (tcp_cong.cpp).
int tcp_register_congestion_control(struct tcp_congestion_methods *ca);
void tcp_unregister_congestion_control(struct tcp_congestion_methods *ca);
struct tcp_congestion_methods *tcp_cc_find(const char *name);
void tcp_cc_assign_default(struct sock *sk);
void tcp_cc_release(struct sock *sk);
int tcp_cc_set_for_socket(struct sock *sk, const char *name);
int tcp_cc_set_default(const char *name);
void tcp_cc_get_default(char *name);
void tcp_cc_list_available(char *buf, size_t len);
void tcp_cc_list_allowed(char *buf, size_t len);
int tcp_cc_set_allowed(char *val);
int tcp_is_cwnd_limited(const struct sock *sk, u32 in_flight);
void tcp_slow_start(struct tcp_control_block *tp);
void tcp_cong_avoid_ai(struct tcp_control_block *tp, u32 w);
void tcp_reno_cong_avoid(struct sock *sk, u32 ack, u32 in_flight);
u32 tcp_reno_ssthresh(struct sock *sk);
u32 tcp_reno_min_cwnd(const struct sock *sk);

// CUBIC (tcp_cubic.cpp).
int cubic_register(void);
void cubic_unregister(void);
}

// Counting from either context: the _BH forms from softirq context.
#define TCP_INC_STATS(net, field) SNMP_INC_STATS_USER((net)->ipv4.mib.tcp_statistics, field)
#define TCP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->ipv4.mib.tcp_statistics, field)
#define TCP_DEC_STATS(net, field) SNMP_ADD_STATS_USER((net)->ipv4.mib.tcp_statistics, field, -1)
#define TCP_ADD_STATS_USER(net, field, val) SNMP_ADD_STATS_USER((net)->ipv4.mib.tcp_statistics, field, val)
#define NET_ADD_STATS_BH(net, field, val) SNMP_ADD_STATS_BH((net)->ipv4.mib.net_statistics, field, val)
#define NET_ADD_STATS_USER(net, field, val) SNMP_ADD_STATS_USER((net)->ipv4.mib.net_statistics, field, val)
