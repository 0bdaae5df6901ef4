// SA lifetimes in time and volume, the inbound replay window, and the
// async events that report the replay counters to the key managers.
#include <net/xfrm.h>
#include <net/netlink.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/timer.h>
#include <orvane/time.h>
#include <orvane/jiffies.h>
#include <orvane/wait.h>
#include <orvane/string.h>
#include <orvane/export.h>

namespace {

constexpr s32 NO_DEADLINE = 0x7fffffff;
// The longest timer the wheel takes, in whole seconds.
constexpr u32 MAX_TIMER_TICKS = (u32)MAX_SCHEDULE_TIMEOUT - 1;

// Whether a set expiry at base + expires has passed; a later one lowers
// *next to the seconds left (sums modulo 2^32, read as signed).
bool deadline(u64 expires, u64 base, u32 now, s32 *next)
{
	if (!expires)
		return false;
	s32 t = (s32)((u32)expires + (u32)base - now);
	if (t <= 0)
		return true;
	if (t < *next)
		*next = t;
	return false;
}

u32 seconds_to_ticks(s32 secs)
{
	return (u32)secs >= MAX_TIMER_TICKS / HZ ? MAX_TIMER_TICKS : (u32)secs * HZ;
}

// Events are only worth building while someone listens for them.
bool xfrm_aevent_is_on(struct net_namespace *net)
{
	rcu_read_guard g;
	struct sock *nlsk = rcu_dereference(net->xfrm.nlsk);
	return nlsk && netlink_has_listeners(nlsk, XFRMGRP_AEVENTS);
}

} // namespace

// ---- lifetimes ---------------------------------------------------------------

void xfrm_state_lifetime_timer(unsigned long data)
{
	struct xfrm_state *x = (struct xfrm_state *)data;
	u32 now = get_seconds();
	s32 next = NO_DEADLINE;
	spin_guard g(&x->lock);

	if (x->km.state == XFRM_SA_DEAD)
		return;
	if (x->km.state != XFRM_SA_EXPIRED) {
		// A never used SA counts its use lifetime from now.
		u64 use_base = x->curlft.use_time ? x->curlft.use_time : now;
		const struct xfrm_lifetime_limits *l = &x->lft;
		bool expired = deadline(l->hard_add_expires_seconds, x->curlft.add_time, now, &next) ||
			       deadline(l->hard_use_expires_seconds, use_base, now, &next);
		if (!expired) {
			if (!x->km.dying) {
				// Both soft limits are looked at: each may set the next deadline.
				bool warn = deadline(l->soft_add_expires_seconds, x->curlft.add_time, now, &next);
				warn |= deadline(l->soft_use_expires_seconds, use_base, now, &next);
				x->km.dying = warn;
				if (warn)
					km_state_expired(x, 0, 0);
			}
			if (next != NO_DEADLINE)
				mod_timer(&x->timer, jiffies + seconds_to_ticks(next));
			return;
		}
	}

	// A larval SA that never got its SPI lingers expired for a while so
	// that lookups waiting for it see it fail, then goes quietly.
	if (x->km.state == XFRM_SA_ACQUIRING && !x->id.spi) {
		x->km.state = XFRM_SA_EXPIRED;
		wake_up(&x->net->xfrm.km_waitq);
		mod_timer(&x->timer, jiffies + seconds_to_ticks(2));
		return;
	}
	if (__xfrm_state_delete(x) == 0 && x->id.spi)
		km_state_expired(x, 1, 0);
}
EXPORT_SYMBOL(xfrm_state_lifetime_timer);

int xfrm_state_check_expire(struct xfrm_state *x)
{
	if (!x->curlft.use_time)
		x->curlft.use_time = get_seconds();
	if (x->km.state != XFRM_SA_VALID)
		return -EINVAL;
	if (x->curlft.bytes >= x->lft.hard_byte_limit || x->curlft.packets >= x->lft.hard_packet_limit) {
		// The timer deletes it and reports the hard expiry.
		x->km.state = XFRM_SA_EXPIRED;
		mod_timer(&x->timer, jiffies);
		return -EINVAL;
	}
	if (!x->km.dying &&
	    (x->curlft.bytes >= x->lft.soft_byte_limit || x->curlft.packets >= x->lft.soft_packet_limit)) {
		x->km.dying = 1;
		km_state_expired(x, 0, 0);
	}
	return 0;
}
EXPORT_SYMBOL(xfrm_state_check_expire);

// ---- replay window -------------------------------------------------------------

int xfrm_replay_verify(struct xfrm_state *x, struct skbuff *, __be32 net_seq)
{
	u32 seq = be32_to_cpu(net_seq);
	if (!seq)
		return -EINVAL;
	if (seq > x->replay.seq)
		return 0;
	u32 diff = x->replay.seq - seq;
	// The bitmap is one word: a larger window still covers only 32.
	u32 window = x->props.replay_window < 32 ? x->props.replay_window : 32;
	if (diff >= window) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	if (x->replay.bitmap & (1u << diff)) {
		x->stats.replay++;
		return -EINVAL;
	}
	return 0;
}
EXPORT_SYMBOL(xfrm_replay_verify);

void xfrm_replay_accept(struct xfrm_state *x, __be32 net_seq)
{
	u32 seq = be32_to_cpu(net_seq);
	if (seq > x->replay.seq) {
		u32 diff = seq - x->replay.seq;
		if (diff < x->props.replay_window)
			x->replay.bitmap = (diff < 32 ? x->replay.bitmap << diff : 0) | 1;
		else
			x->replay.bitmap = 1;
		x->replay.seq = seq;
	} else {
		u32 diff = x->replay.seq - seq;
		// Only the word's 32 sequence numbers have a bit.
		if (diff < 32)
			x->replay.bitmap |= 1u << diff;
	}
	if (xfrm_aevent_is_on(x->net))
		xfrm_replay_event(x, XFRM_AEV_UPDATE);
}
EXPORT_SYMBOL(xfrm_replay_accept);

// ---- async events --------------------------------------------------------------

void xfrm_replay_event(struct xfrm_state *x, int event)
{
	switch (event) {
	case XFRM_AEV_UPDATE:
		// Below the threshold only a timeout owed earlier is sent.
		if (x->replay_maxdiff && x->replay.seq - x->preplay.seq < x->replay_maxdiff &&
		    x->replay.oseq - x->preplay.oseq < x->replay_maxdiff) {
			if (!(x->xflags & XFRM_XFLAG_TIME_DEFER))
				return;
			event = XFRM_AEV_TIMEOUT;
		}
		break;
	case XFRM_AEV_TIMEOUT:
		if (x->replay.seq == x->preplay.seq && x->replay.bitmap == x->preplay.bitmap &&
		    x->replay.oseq == x->preplay.oseq) {
			x->xflags |= XFRM_XFLAG_TIME_DEFER;
			return;
		}
		break;
	}

	x->preplay = x->replay;
	struct xfrm_km_event c = { .data = (u32)event, .seq = 0, .pid = 0, .event = XFRMNL_NEWAE, .net = x->net };
	km_state_notify(x, &c);

	if (x->replay_maxage && !mod_timer(&x->rtimer, jiffies + x->replay_maxage))
		x->xflags &= ~XFRM_XFLAG_TIME_DEFER;
}
EXPORT_SYMBOL(xfrm_replay_event);

void xfrm_replay_timer(unsigned long data)
{
	struct xfrm_state *x = (struct xfrm_state *)data;
	spin_guard g(&x->lock);
	if (x->km.state != XFRM_SA_VALID)
		return;
	if (xfrm_aevent_is_on(x->net))
		xfrm_replay_event(x, XFRM_AEV_TIMEOUT);
	else
		x->xflags |= XFRM_XFLAG_TIME_DEFER;
}
EXPORT_SYMBOL(xfrm_replay_timer);
