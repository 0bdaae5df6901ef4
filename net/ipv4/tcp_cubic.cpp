// CUBIC congestion control, the default: after a loss the window follows a
// cubic curve of the time since the loss, centred on the window where the
// loss happened, never slower than what standard TCP would reach, and
// scaled by the delayed-ACK ratio. Slow start ends early (hybrid slow
// start) when ACK trains stretch or the round-trip delay grows.
#include <net/tcp.h>
#include <net/inet_connection_sock.h>
#include <orvane/bitops.h>
#include <orvane/div64.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>

namespace {

constexpr u32 BETA_SCALE = 1024; // beta and bic_scale are in 1/1024
constexpr u32 TIME_SHIFT = 10;   // the curve's time unit, 1/1024 s
constexpr u32 ACK_RATIO_SHIFT = 4;
constexpr u32 HYSTART_ACK_TRAIN = 1;
constexpr u32 HYSTART_DELAY = 2;
constexpr u32 HYSTART_MIN_SAMPLES = 8;
constexpr u32 HYSTART_DELAY_MIN = 2 << 3; // ticks x 8
constexpr u32 HYSTART_DELAY_MAX = 16 << 3;

int fast_convergence = 1;
int beta = 717;
int initial_ssthresh = 0;
int bic_scale = 41;
int tcp_friendliness = 1;
int hystart = 1;
int hystart_detect = HYSTART_ACK_TRAIN | HYSTART_DELAY;
int hystart_low_window = 16;

// Fixed at registration.
u32 friendliness_scale;
u32 cubic_rtt_scale;
u64 cubic_k_factor;

struct cubic_state_block {
	u32 acks_per_increment;
	u32 w_max;
	u32 prev_cwnd;
	u32 prev_time;
	u32 origin_point;
	u32 k;
	u32 min_delay; // ticks x 8
	u32 epoch_begin;
	u32 ack_count;
	u32 w_est;
	u16 delayed_ack_ratio; // packets per ACK x 16
	u8 sample_count;
	u8 found;
	u32 round_begin;
	u32 round_end_seq;
	u32 train_last_time;
	u32 round_min_rtt;
	u32 loss_window;
};
static_assert(sizeof(struct cubic_state_block) <= ICSK_CA_PRIV_WORDS * sizeof(u32));

inline struct cubic_state_block *cubic_ca(const struct sock *sk)
{
	return static_cast<struct cubic_state_block *>(inet_csk_ca(sk));
}

void cubic_reset(struct cubic_state_block *ca)
{
	ca->acks_per_increment = 0;
	ca->w_max = 0;
	ca->prev_cwnd = 0;
	ca->prev_time = 0;
	ca->origin_point = 0;
	ca->k = 0;
	ca->min_delay = 0;
	ca->epoch_begin = 0;
	ca->ack_count = 0;
	ca->w_est = 0;
	ca->delayed_ack_ratio = 2 << ACK_RATIO_SHIFT;
	ca->found = 0;
}

void hystart_round_reset(struct sock *sk)
{
	struct cubic_state_block *ca = cubic_ca(sk);
	ca->round_begin = ca->train_last_time = tcp_time_stamp();
	ca->round_end_seq = tcp_sk(sk)->snd_nxt;
	ca->round_min_rtt = 0;
	ca->sample_count = 0;
}

// Index: a value below 64; entry: about 64 times its cube root, scaled.
const u8 cube_root_table[64] = {
	0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156,
	157, 161, 164, 168, 170, 173, 176, 179, 181, 185, 187, 190, 192, 194, 197, 199,
	200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222, 224, 225, 227, 229,
	231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
};

// A table estimate refined by one Newton-Raphson step.
u32 cubic_root(u64 a)
{
	u32 b = (u32)fls64(a);
	if (b < 7)
		return ((u32)cube_root_table[(u32)a] + 35) >> 6;
	b = ((b * 84) >> 8) - 1;
	u32 shift = (u32)(a >> (b * 3));
	u32 x = ((u32)(((u32)cube_root_table[shift] + 10) << b)) >> 6;
	x = 2 * x + (u32)div64_u64(a, (u64)x * (u64)(x - 1));
	return (x * 341) >> 10;
}

void cubic_update(struct cubic_state_block *ca, u32 cwnd)
{
	u32 now = tcp_time_stamp();
	ca->ack_count++;

	// At most one computation per 1/32 s for an unchanged window.
	if (ca->prev_cwnd == cwnd && (s32)(now - ca->prev_time) <= HZ / 32)
		return;
	ca->prev_cwnd = cwnd;
	ca->prev_time = now;

	if (ca->epoch_begin == 0) {
		ca->epoch_begin = now;
		ca->ack_count = 1;
		ca->w_est = cwnd;
		if (ca->w_max <= cwnd) {
			ca->k = 0;
			ca->origin_point = cwnd;
		} else {
			ca->k = cubic_root(cubic_k_factor * (ca->w_max - cwnd));
			ca->origin_point = ca->w_max;
		}
	}

	// One minimum RTT ahead, in 1/1024 s.
	u32 t = ((now + (ca->min_delay >> 3) - ca->epoch_begin) << TIME_SHIFT) / HZ;
	u64 offs = t < ca->k ? ca->k - t : t - ca->k;
	u32 delta = (u32)((cubic_rtt_scale * offs * offs * offs) >> (10 + 3 * TIME_SHIFT));
	u32 target = t < ca->k ? ca->origin_point - delta : ca->origin_point + delta;

	if (target > cwnd)
		ca->acks_per_increment = cwnd / (target - cwnd);
	else
		ca->acks_per_increment = 100 * cwnd;

	if (tcp_friendliness) {
		// ACKs standard TCP needs per segment; at least one, so that the
		// estimate always moves.
		u32 d = (cwnd * friendliness_scale) >> 3;
		if (!d)
			d = 1;
		while (ca->ack_count > d) {
			ca->ack_count -= d;
			ca->w_est++;
		}
		if (ca->w_est > cwnd) {
			u32 max_cnt = cwnd / (ca->w_est - cwnd);
			if (ca->acks_per_increment > max_cnt)
				ca->acks_per_increment = max_cnt;
		}
	}

	u32 ratio = ca->delayed_ack_ratio ? ca->delayed_ack_ratio : 1;
	ca->acks_per_increment = (ca->acks_per_increment << ACK_RATIO_SHIFT) / ratio;
	if (ca->acks_per_increment == 0)
		ca->acks_per_increment = 1;
}

void hystart_update(struct sock *sk, u32 delay)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct cubic_state_block *ca = cubic_ca(sk);
	if (ca->found & hystart_detect)
		return;

	u32 now = jiffies;
	// ACK train: closely spaced ACKs for as long as a minimum RTT.
	if (now - ca->train_last_time <= msecs_to_jiffies(2)) {
		ca->train_last_time = now;
		if (now - ca->round_begin >= ca->min_delay >> 4)
			ca->found |= HYSTART_ACK_TRAIN;
	}
	// Delay: the round's smallest RTT well above the smallest seen.
	if (ca->sample_count < HYSTART_MIN_SAMPLES) {
		if (ca->round_min_rtt == 0 || ca->round_min_rtt > delay)
			ca->round_min_rtt = delay;
		ca->sample_count++;
	} else {
		u32 thresh = ca->min_delay >> 4;
		if (thresh < HYSTART_DELAY_MIN)
			thresh = HYSTART_DELAY_MIN;
		if (thresh > HYSTART_DELAY_MAX)
			thresh = HYSTART_DELAY_MAX;
		if (ca->round_min_rtt > ca->min_delay + thresh)
			ca->found |= HYSTART_DELAY;
	}
	if (ca->found & hystart_detect)
		tp->snd_ssthresh = tp->snd_cwnd;
}

void cubic_init(struct sock *sk)
{
	cubic_reset(cubic_ca(sk));
	if (hystart)
		hystart_round_reset(sk);
	if (!hystart && initial_ssthresh)
		tcp_sk(sk)->snd_ssthresh = (u32)initial_ssthresh;
}

u32 cubic_ssthresh(struct sock *sk)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	struct cubic_state_block *ca = cubic_ca(sk);
	ca->epoch_begin = 0;
	// A loss below the previous maximum: give way to newer flows sooner.
	if (tp->snd_cwnd < ca->w_max && fast_convergence)
		ca->w_max = (tp->snd_cwnd * (BETA_SCALE + (u32)beta)) / (2 * BETA_SCALE);
	else
		ca->w_max = tp->snd_cwnd;
	ca->loss_window = tp->snd_cwnd;
	u32 w = (tp->snd_cwnd * (u32)beta) / BETA_SCALE;
	return w > 2 ? w : 2;
}

void cubic_cong_avoid(struct sock *sk, u32 ack, u32 in_flight)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct cubic_state_block *ca = cubic_ca(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		if (hystart && after(ack, ca->round_end_seq))
			hystart_round_reset(sk);
		tcp_slow_start(tp);
	} else {
		cubic_update(ca, tp->snd_cwnd);
		tcp_cong_avoid_ai(tp, ca->acks_per_increment);
	}
}

void cubic_state(struct sock *sk, u8 new_state)
{
	if (new_state == TCP_CA_Loss) {
		cubic_reset(cubic_ca(sk));
		hystart_round_reset(sk);
	}
}

u32 cubic_undo_cwnd(struct sock *sk)
{
	u32 cwnd = tcp_sk(sk)->snd_cwnd, w_max = cubic_ca(sk)->w_max;
	return cwnd > w_max ? cwnd : w_max;
}

void cubic_acked(struct sock *sk, u32 cnt, s32 rtt_us)
{
	const struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	struct cubic_state_block *ca = cubic_ca(sk);

	if (icsk->ca_state == TCP_CA_Open) {
		// 15/16 of the old ratio plus 1/16 of this sample.
		cnt -= ca->delayed_ack_ratio >> ACK_RATIO_SHIFT;
		ca->delayed_ack_ratio = (u16)(ca->delayed_ack_ratio + cnt);
	}
	if (rtt_us < 0)
		return;
	// Samples right after a loss are discarded.
	if ((s32)(tcp_time_stamp() - ca->epoch_begin) < HZ)
		return;

	u32 delay = usecs_to_jiffies((unsigned int)rtt_us) << 3;
	if (delay == 0)
		delay = 1;
	if (ca->min_delay == 0 || ca->min_delay > delay)
		ca->min_delay = delay;

	if (hystart && tp->snd_cwnd <= tp->snd_ssthresh && tp->snd_cwnd >= (u32)hystart_low_window)
		hystart_update(sk, delay);
}

struct tcp_congestion_methods cubic_methods = {
	.init = cubic_init,
	.loss_ssthresh = cubic_ssthresh,
	.avoid_congestion = cubic_cong_avoid,
	.state_changed = cubic_state,
	.undo_window = cubic_undo_cwnd,
	.packets_acked = cubic_acked,
	.name = "cubic",
};

} // namespace

module_param_named(tcp_cubic_fast_convergence, "tcp_cubic.fast_convergence", fast_convergence, int, 0644);
module_param_named(tcp_cubic_beta, "tcp_cubic.beta", beta, int, 0644);
module_param_named(tcp_cubic_initial_ssthresh, "tcp_cubic.initial_ssthresh", initial_ssthresh, int, 0644);
module_param_named(tcp_cubic_bic_scale, "tcp_cubic.bic_scale", bic_scale, int, 0444);
module_param_named(tcp_cubic_tcp_friendliness, "tcp_cubic.tcp_friendliness", tcp_friendliness, int, 0644);
module_param_named(tcp_cubic_hystart, "tcp_cubic.hystart", hystart, int, 0644);
module_param_named(tcp_cubic_hystart_detect, "tcp_cubic.hystart_detect", hystart_detect, int, 0644);
module_param_named(tcp_cubic_hystart_low_window, "tcp_cubic.hystart_low_window", hystart_low_window, int, 0644);

extern "C" {

int cubic_register(void)
{
	// Values from the command line that would divide by zero.
	if (bic_scale <= 0 || beta < 0 || beta >= (int)BETA_SCALE) {
		printk(KERN_ERR "TCP cubic: beta %d or bic_scale %d out of range\n", beta, bic_scale);
		return -EINVAL;
	}
	friendliness_scale = 8 * (BETA_SCALE + (u32)beta) / 3 / (BETA_SCALE - (u32)beta);
	cubic_rtt_scale = (u32)bic_scale * 10;
	cubic_k_factor = div64_u64(1ull << (10 + 3 * TIME_SHIFT), (u64)bic_scale * 10);
	return tcp_register_congestion_control(&cubic_methods);
}

void cubic_unregister(void) { tcp_unregister_congestion_control(&cubic_methods); }

} // extern "C"

// Built in: registered before the default is chosen.
module_init(cubic_register);
