// net/xfrm/xfrm_user.h: the netlink configuration interface's own parts:
// the record writers the requests and the events share (xfrm_user_msg.cpp),
// the key manager it registers, and its input routine (xfrm_user.cpp).
#pragma once
#include <net/xfrm.h>
#include <net/netlink.h>

extern "C" {

// Writes x's user record (xfrmu_sa_info) at dst, which may be 4-aligned.
void xfrm_user_copy_state(void *dst, const struct xfrm_state *x);
// Writes xp's user record (xfrmu_policy_info) for direction dir at dst.
void xfrm_user_copy_policy(void *dst, const struct xfrm_policy *xp, int dir);
// Appends one NEWSA message with x's full record; -EMSGSIZE when it does
// not fit (the buffer is left as it was).
int xfrm_user_put_state(struct skbuff *skb, struct xfrm_state *x, u32 portid, u32 seq, int flags);
// Appends one NEWPOLICY message with xp's full record for dir; -EMSGSIZE.
int xfrm_user_put_policy(struct skbuff *skb, struct xfrm_policy *xp, int dir, u32 portid, u32 seq, int flags);
// Appends the replay-state message of x for c; x->lock held; -EMSGSIZE.
int xfrm_user_put_aevent(struct skbuff *skb, struct xfrm_state *x, const struct xfrm_km_event *c);

// Policy record and template checks shared by the requests and the
// socket-policy compiler: 0 or -EINVAL.
int xfrm_user_verify_policy(const struct xfrmu_policy_info *p);
int xfrm_user_verify_templates(const struct xfrmu_template *ut, int nr, u16 family);
// Fills xp from p (main type) and its nr templates.
void xfrm_user_fill_policy(struct xfrm_policy *xp, const struct xfrmu_policy_info *p,
			   const struct xfrmu_template *ut, int nr);

// Sends a finished event message to one group of the namespace's socket.
int xfrm_user_broadcast(struct net_namespace *net, struct skbuff *skb, u32 group);

// The "netlink" key manager.
extern struct xfrm_key_manager xfrm_user_km;

// The kernel socket's input routine.
void xfrm_user_input(struct skbuff *skb);
extern struct pernet_methods xfrm_user_net_ops;
int xfrm_user_init(void);
}
