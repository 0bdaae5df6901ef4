// Pluggable congestion control: the registry of algorithms (the first one
// is the default), the per-socket choice with its permission and module
// references, the settings' lists, the window-growth primitives algorithms
// share, and Reno, which is always there.
#include <net/tcp.h>
#include <net/inet_connection_sock.h>
#include <net/sock.h>
#include <orvane/abi/capability.h>
#include <orvane/bug.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/kernel.h>
#include <orvane/kmod.h>
#include <orvane/list.h>
#include <orvane/netdevice.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

// Changes are serialised by the lock; sockets walk the list without it,
// since records are only appended, moved to the front, or removed by their
// own module when it goes.
DEFINE_SPINLOCK(tcp_cc_list_lock);
LIST_HEAD(tcp_cc_list);

struct tcp_congestion_methods *find_locked(const char *name)
{
	struct tcp_congestion_methods *ca;
	list_for_each_entry(ca, &tcp_cc_list, list) {
		if (strcmp(ca->name, name) == 0)
			return ca;
	}
	return nullptr;
}

// Names front to back, one space apart, cut to the room left.
void list_names(char *buf, size_t maxlen, unsigned long need_flags)
{
	struct tcp_congestion_methods *ca;
	size_t offs = 0;
	if (maxlen)
		*buf = '\0';
	list_for_each_entry(ca, &tcp_cc_list, list) {
		if ((ca->flags & need_flags) != need_flags)
			continue;
		if (offs >= maxlen)
			break;
		offs += (size_t)snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ", ca->name);
	}
}

// The next space-separated name of *cursor, skipping empty words; null at
// the end.
char *next_name(char **cursor)
{
	char *name;
	while ((name = strsep(cursor, " ")) != nullptr) {
		if (*name)
			return name;
	}
	return nullptr;
}

} // namespace

extern "C" {

int tcp_register_congestion_control(struct tcp_congestion_methods *ca)
{
	if (!ca->loss_ssthresh || !ca->avoid_congestion) {
		printk(KERN_ERR "TCP %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}
	int ret = 0;
	spin_lock(&tcp_cc_list_lock);
	if (find_locked(ca->name)) {
		printk(KERN_NOTICE "TCP %s already registered\n", ca->name);
		ret = -EEXIST;
	} else {
		list_add_tail(&ca->list, &tcp_cc_list);
		printk(KERN_INFO "TCP %s registered\n", ca->name);
	}
	spin_unlock(&tcp_cc_list_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(tcp_register_congestion_control);

// Sockets still using the record hold a reference on its module, so the
// module stays until they are done.
void tcp_unregister_congestion_control(struct tcp_congestion_methods *ca)
{
	spin_lock(&tcp_cc_list_lock);
	list_del(&ca->list);
	spin_unlock(&tcp_cc_list_lock);
}
EXPORT_SYMBOL_GPL(tcp_unregister_congestion_control);

struct tcp_congestion_methods *tcp_cc_find(const char *name) { return find_locked(name); }

void tcp_cc_assign_default(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	// A socket that chose while closed keeps its choice.
	if (icsk->ca_ops == &tcp_init_cc_methods) {
		struct tcp_congestion_methods *ca;
		list_for_each_entry(ca, &tcp_cc_list, list) {
			if (try_module_get(ca->owner)) {
				icsk->ca_ops = ca;
				break;
			}
		}
	}
	if (icsk->ca_ops->init)
		icsk->ca_ops->init(sk);
}

void tcp_cc_release(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (icsk->ca_ops->release)
		icsk->ca_ops->release(sk);
	module_put(icsk->ca_ops->owner);
}

int tcp_cc_set_for_socket(struct sock *sk, const char *name)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_congestion_methods *ca = tcp_cc_find(name);
	if (ca == icsk->ca_ops)
		return 0;
	if (!ca && capable(CAP_NET_ADMIN)) {
		request_module("tcp_%s", name);
		ca = tcp_cc_find(name);
	}
	if (!ca)
		return -ENOENT;
	if (!(ca->flags & TCP_CONG_NON_RESTRICTED) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (!try_module_get(ca->owner))
		return -EBUSY;
	tcp_cc_release(sk);
	icsk->ca_ops = ca;
	if (sk->state != TCP_CLOSE && ca->init)
		ca->init(sk);
	return 0;
}

int tcp_cc_set_default(const char *name)
{
	int ret = -ENOENT;
	spin_lock(&tcp_cc_list_lock);
	struct tcp_congestion_methods *ca = find_locked(name);
	if (!ca && capable(CAP_NET_ADMIN)) {
		spin_unlock(&tcp_cc_list_lock);
		request_module("tcp_%s", name);
		spin_lock(&tcp_cc_list_lock);
		ca = find_locked(name);
	}
	if (ca) {
		// The default is always allowed.
		ca->flags |= TCP_CONG_NON_RESTRICTED;
		list_move(&ca->list, &tcp_cc_list);
		ret = 0;
	}
	spin_unlock(&tcp_cc_list_lock);
	return ret;
}

void tcp_cc_get_default(char *name)
{
	// Reno is registered at start-up and never leaves.
	if (WARN_ON(list_empty(&tcp_cc_list))) {
		memset(name, 0, TCP_CA_NAME_MAX);
		return;
	}
	const struct tcp_congestion_methods *ca = list_first_entry(&tcp_cc_list, struct tcp_congestion_methods, list);
	strncpy(name, ca->name, TCP_CA_NAME_MAX);
}

void tcp_cc_list_available(char *buf, size_t len) { list_names(buf, len, 0); }

void tcp_cc_list_allowed(char *buf, size_t len) { list_names(buf, len, TCP_CONG_NON_RESTRICTED); }

int tcp_cc_set_allowed(char *val)
{
	size_t len = strlen(val) + 1;
	auto *saved = static_cast<char *>(kmalloc(len, GFP_USER));
	if (!saved)
		return -ENOMEM;
	memcpy(saved, val, len);
	int ret = 0;
	char *cursor = saved, *name;
	struct tcp_congestion_methods *ca;

	spin_lock(&tcp_cc_list_lock);
	// All or nothing: every name must be known before anything changes.
	while ((name = next_name(&cursor)) != nullptr) {
		if (!find_locked(name)) {
			ret = -ENOENT;
			goto out;
		}
	}
	list_for_each_entry(ca, &tcp_cc_list, list)
		ca->flags &= ~TCP_CONG_NON_RESTRICTED;
	memcpy(saved, val, len);
	cursor = saved;
	while ((name = next_name(&cursor)) != nullptr) {
		ca = find_locked(name);
		WARN_ON(!ca);
		if (ca)
			ca->flags |= TCP_CONG_NON_RESTRICTED;
	}
out:
	spin_unlock(&tcp_cc_list_lock);
	kfree(saved);
	return ret;
}

int tcp_is_cwnd_limited(const struct sock *sk, u32 in_flight)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (in_flight >= tp->snd_cwnd)
		return 1;
	u32 left = tp->snd_cwnd - in_flight;
	// What is left is less than one offload packet could carry.
	u32 gso = (u32)sk->gso_type << NETIF_F_GSO_SHIFT;
	if (gso && ((u32)sk->route_caps & gso) == gso && left * (u32)sysctl_tcp_tso_win_divisor < tp->snd_cwnd &&
	    left * tp->send_mss < sk->gso_max_size && left < sk->gso_max_segs)
		return 1;
	return left <= tp->reordering;
}
EXPORT_SYMBOL_GPL(tcp_is_cwnd_limited);

void tcp_slow_start(struct tcp_control_block *tp)
{
	if (sysctl_tcp_abc && tp->bytes_acked < tp->send_mss)
		return;
	u32 cnt;
	if (sysctl_tcp_max_ssthresh > 0 && tp->snd_cwnd > (u32)sysctl_tcp_max_ssthresh)
		cnt = (u32)sysctl_tcp_max_ssthresh >> 1; // limited slow start
	else
		cnt = tp->snd_cwnd;
	if (sysctl_tcp_abc > 1 && tp->bytes_acked >= 2 * tp->send_mss)
		cnt <<= 1;
	tp->bytes_acked = 0;

	tp->snd_cwnd_cnt += cnt;
	while (tp->snd_cwnd_cnt >= tp->snd_cwnd) {
		tp->snd_cwnd_cnt -= tp->snd_cwnd;
		if (tp->snd_cwnd < tp->snd_cwnd_clamp)
			tp->snd_cwnd++;
	}
}
EXPORT_SYMBOL_GPL(tcp_slow_start);

void tcp_cong_avoid_ai(struct tcp_control_block *tp, u32 w)
{
	if (tp->snd_cwnd_cnt >= w) {
		if (tp->snd_cwnd < tp->snd_cwnd_clamp)
			tp->snd_cwnd++;
		tp->snd_cwnd_cnt = 0;
	} else {
		tp->snd_cwnd_cnt++;
	}
}
EXPORT_SYMBOL_GPL(tcp_cong_avoid_ai);

void tcp_reno_cong_avoid(struct sock *sk, u32, u32 in_flight)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		tcp_slow_start(tp);
	} else if (sysctl_tcp_abc) {
		// One segment per window of acknowledged bytes.
		if (tp->bytes_acked >= tp->snd_cwnd * tp->send_mss) {
			tp->bytes_acked -= tp->snd_cwnd * tp->send_mss;
			if (tp->snd_cwnd < tp->snd_cwnd_clamp)
				tp->snd_cwnd++;
		}
	} else {
		tcp_cong_avoid_ai(tp, tp->snd_cwnd);
	}
}
EXPORT_SYMBOL_GPL(tcp_reno_cong_avoid);

u32 tcp_reno_ssthresh(struct sock *sk)
{
	u32 half = tcp_sk(sk)->snd_cwnd >> 1;
	return half > 2 ? half : 2;
}
EXPORT_SYMBOL_GPL(tcp_reno_ssthresh);

u32 tcp_reno_min_cwnd(const struct sock *sk) { return tcp_sk(sk)->snd_ssthresh / 2; }
EXPORT_SYMBOL_GPL(tcp_reno_min_cwnd);

struct tcp_congestion_methods tcp_reno = {
	.flags = TCP_CONG_NON_RESTRICTED,
	.loss_ssthresh = tcp_reno_ssthresh,
	.min_window = tcp_reno_min_cwnd,
	.avoid_congestion = tcp_reno_cong_avoid,
	.name = "reno",
};

// What a new socket starts with until it is established; never registered.
struct tcp_congestion_methods tcp_init_cc_methods = {
	.loss_ssthresh = tcp_reno_ssthresh,
	.min_window = tcp_reno_min_cwnd,
	.avoid_congestion = tcp_reno_cong_avoid,
};

} // extern "C"
