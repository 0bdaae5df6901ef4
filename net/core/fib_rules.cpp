// The policy rule framework: per namespace one ordered rule list for each
// registered family, the lookup walk over it, jump targets kept resolved
// while rules come and go, rules that follow their input device by name,
// and the routing-netlink rule messages (new, delete, dump).
//
// Lists change under RTNL only; lookups read them without a lock, so a
// rule is published only once it is whole and freed only a grace period
// after it was unlinked.
#include <net/fib_rules.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <orvane/rtnetlink.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/abi/socket.h>

namespace {

// ---- Lists that lookups read while RTNL holders change them ----

// The new entry is whole before the pointer that makes it reachable.
void rule_list_add(struct list_head *n, struct list_head *prev)
{
	struct list_head *next = prev->next;
	n->next = next;
	n->prev = prev;
	rcu_assign_pointer(prev->next, n);
	next->prev = n;
}

// A reader standing on e still finds its way on through e->next.
void rule_list_del(struct list_head *e)
{
	e->next->prev = e->prev;
	WRITE_ONCE(e->prev->next, e->next);
	e->prev = LIST_POISON2;
}

// ---- Families ----

struct policy_rule_methods *lookup_rules_ops(struct net_namespace *net, int family)
{
	rcu_read_guard rcu;
	struct policy_rule_methods *ops;
	list_for_each_entry (ops, &net->rules_ops, list) {
		if (ops->family == family)
			return try_module_get(ops->owner) ? ops : nullptr;
	}
	return nullptr;
}

void rules_ops_put(struct policy_rule_methods *ops) { module_put(ops->owner); }

void fib_rules_put_rcu(struct rcu_callback *head) { kfree(container_of(head, struct policy_rule_methods, rcu)); }

// ---- Lookup ----

bool fib_rule_match(struct policy_rule *rule, struct policy_rule_methods *ops, struct flow_key *fl, int flags)
{
	bool ret = false;
	if (rule->ifindex && rule->ifindex != fl->iif)
		goto out;
	if ((rule->mark ^ fl->mark) & rule->mark_mask)
		goto out;
	ret = ops->match(rule, fl, flags) != 0;
out:
	return (rule->flags & FIB_RULE_INVERT) ? !ret : ret;
}

// ---- Messages ----

u32 frh_get_table(const struct fib_rule_hdr *frh, struct nla **tb)
{
	return tb[FRA_TABLE] ? nla_get_u32(tb[FRA_TABLE]) : frh->table;
}

// Room for every attribute the framework may write (the jump target
// included), plus the family's share.
size_t fib_rule_nlmsg_size(struct policy_rule_methods *ops, struct policy_rule *rule)
{
	size_t payload = NLMSG_ALIGN(sizeof(struct fib_rule_hdr)) + nla_total_size(IFNAMSIZ) // FRA_IFNAME
			 + nla_total_size(4)  // FRA_PRIORITY
			 + nla_total_size(4)  // FRA_TABLE
			 + nla_total_size(4)  // FRA_FWMARK
			 + nla_total_size(4)  // FRA_FWMASK
			 + nla_total_size(4); // FRA_GOTO
	if (ops->nlmsg_payload)
		payload += ops->nlmsg_payload(rule);
	return payload;
}

int fib_nl_fill_rule(struct skbuff *skb, struct policy_rule *rule, u32 pid, u32 seq, int type, int flags,
		     struct policy_rule_methods *ops)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct fib_rule_hdr), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	memset(frh, 0, sizeof(*frh));
	frh->family = ops->family;
	frh->table = rule->table;
	frh->action = rule->action;
	frh->flags = rule->flags;
	if (rule->action == FR_ACT_GOTO && !rule->ctarget)
		frh->flags |= FIB_RULE_UNRESOLVED;
	if (nla_put_u32(skb, FRA_TABLE, rule->table) < 0)
		goto failure;
	if (rule->ifname[0]) {
		if (nla_put_string(skb, FRA_IFNAME, rule->ifname) < 0)
			goto failure;
		if (rule->ifindex == -1)
			frh->flags |= FIB_RULE_IIF_DETACHED;
	}
	if (rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref) < 0)
		goto failure;
	if (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark) < 0)
		goto failure;
	if ((rule->mark_mask || rule->mark) && nla_put_u32(skb, FRA_FWMASK, rule->mark_mask) < 0)
		goto failure;
	if (rule->target && nla_put_u32(skb, FRA_GOTO, rule->target) < 0)
		goto failure;
	if (ops->fill(rule, skb, frh) < 0)
		goto failure;
	return nlmsg_end(skb, nlh);

failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void notify_rule_change(int event, struct policy_rule *rule, struct policy_rule_methods *ops,
			struct netlink_msg_header *nlh, u32 pid)
{
	struct net_namespace *net = ops->fro_net;
	int err = -ENOBUFS;
	struct skbuff *skb = nlmsg_new(fib_rule_nlmsg_size(ops, rule), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_nl_fill_rule(skb, rule, pid, nlh->nlmsg_seq, event, 0, ops);
	if (err < 0) {
		// The size above covers every attribute: a family that writes
		// more than it announced is wrong.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, pid, ops->nlgroup, nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, ops->nlgroup, err);
}

// A non-zero prefix length needs its address, exactly one address long.
int validate_addr(u8 prefix_len, const struct nla *addr, const struct policy_rule_methods *ops)
{
	if (!prefix_len)
		return 0;
	if (!addr || prefix_len > ops->addr_size * 8 || nla_len(addr) != ops->addr_size)
		return -EINVAL;
	return 0;
}

// What new and delete share: the length, the family (its module held on
// success) and the attributes under the family's policy.
int rule_request_parse(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **tb,
		       struct policy_rule_methods **opsp)
{
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(struct fib_rule_hdr)))
		return -EINVAL;
	auto *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	struct policy_rule_methods *ops = lookup_rules_ops(sock_net(skb->sk), frh->family);
	if (!ops)
		return -EAFNOSUPPORT;
	int err = nlmsg_parse(nlh, sizeof(*frh), tb, FRA_MAX, ops->policy);
	if (!err)
		err = validate_addr(frh->src_len, tb[FRA_SRC], ops);
	if (!err)
		err = validate_addr(frh->dst_len, tb[FRA_DST], ops);
	if (err) {
		rules_ops_put(ops);
		return err;
	}
	*opsp = ops;
	return 0;
}

struct policy_rule *first_rule_with_pref(struct policy_rule_methods *ops, u32 pref)
{
	struct policy_rule *r;
	list_for_each_entry (r, &ops->rules_list, list) {
		if (r->pref == pref)
			return r;
	}
	return nullptr;
}

int fib_nl_newrule(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct net_namespace *net = sock_net(skb->sk);
	struct nla *tb[FRA_MAX + 1];
	struct policy_rule_methods *ops;
	int err = rule_request_parse(skb, nlh, tb, &ops);
	if (err)
		return err;
	auto *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	bool unresolved = false;
	struct policy_rule *r, *last = nullptr;

	auto *rule = (struct policy_rule *)kzalloc(ops->rule_size, GFP_KERNEL);
	if (!rule) {
		err = -ENOMEM;
		goto errout;
	}
	rule->fr_net = net;

	if (tb[FRA_PRIORITY])
		rule->pref = nla_get_u32(tb[FRA_PRIORITY]);
	if (tb[FRA_IFNAME]) {
		rule->ifindex = -1;
		nla_strlcpy(rule->ifname, tb[FRA_IFNAME], IFNAMSIZ);
		if (struct net_device *dev = __dev_get_by_name(net, rule->ifname))
			rule->ifindex = dev->ifindex;
	}
	if (tb[FRA_FWMARK]) {
		rule->mark = nla_get_u32(tb[FRA_FWMARK]);
		if (rule->mark)
			rule->mark_mask = 0xffffffff;
	}
	if (tb[FRA_FWMASK])
		rule->mark_mask = nla_get_u32(tb[FRA_FWMASK]);
	rule->action = frh->action;
	rule->flags = frh->flags;
	rule->table = frh_get_table(frh, tb);
	if (!rule->pref && ops->default_pref)
		rule->pref = ops->default_pref(ops);

	err = -EINVAL;
	if (tb[FRA_GOTO]) {
		if (rule->action != FR_ACT_GOTO)
			goto errout_free;
		rule->target = nla_get_u32(tb[FRA_GOTO]);
		// Jumps only go forward, so a walk cannot loop.
		if (rule->target <= rule->pref)
			goto errout_free;
		rule->ctarget = first_rule_with_pref(ops, rule->target);
		unresolved = !rule->ctarget;
	} else if (rule->action == FR_ACT_GOTO) {
		goto errout_free;
	}

	err = ops->configure(rule, skb, frh, tb);
	if (err < 0)
		goto errout_free;

	// Equal preferences keep their arrival order.
	list_for_each_entry (r, &ops->rules_list, list) {
		if (r->pref > rule->pref)
			break;
		last = r;
	}
	fib_rule_get(rule);
	rule_list_add(&rule->list, last ? &last->list : &ops->rules_list);

	// Jumps waiting for this preference land on the first rule that has
	// it; jumps already resolved stay where they are.
	if (ops->unresolved_rules) {
		list_for_each_entry (r, &ops->rules_list, list) {
			if (r->action == FR_ACT_GOTO && !r->ctarget && r->target == rule->pref) {
				rcu_assign_pointer(r->ctarget, rule);
				if (--ops->unresolved_rules == 0)
					break;
			}
		}
	}
	if (rule->action == FR_ACT_GOTO)
		ops->nr_goto_rules++;
	if (unresolved)
		ops->unresolved_rules++;

	notify_rule_change(RTM_NEWRULE, rule, ops, nlh, NETLINK_CB(skb)->portid);
	if (ops->flush_cache)
		ops->flush_cache(ops);
	rules_ops_put(ops);
	return 0;

errout_free:
	kfree(rule);
errout:
	rules_ops_put(ops);
	return err;
}

// Whether the rule agrees with every selector the request gives.
bool rule_selected(const struct policy_rule *rule, const struct fib_rule_hdr *frh, struct nla **tb)
{
	if (frh->action && frh->action != rule->action)
		return false;
	// A table above 255 travels in FRA_TABLE alone, with 0 in the body.
	if ((frh->table || tb[FRA_TABLE]) && frh_get_table(frh, tb) != rule->table)
		return false;
	if (tb[FRA_PRIORITY] && rule->pref != nla_get_u32(tb[FRA_PRIORITY]))
		return false;
	if (tb[FRA_IFNAME] && nla_strcmp(tb[FRA_IFNAME], rule->ifname))
		return false;
	if (tb[FRA_FWMARK] && rule->mark != nla_get_u32(tb[FRA_FWMARK]))
		return false;
	if (tb[FRA_FWMASK] && rule->mark_mask != nla_get_u32(tb[FRA_FWMASK]))
		return false;
	return true;
}

int fib_nl_delrule(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct nla *tb[FRA_MAX + 1];
	struct policy_rule_methods *ops;
	int err = rule_request_parse(skb, nlh, tb, &ops);
	if (err)
		return err;
	auto *frh = (struct fib_rule_hdr *)nlmsg_data(nlh);
	struct policy_rule *rule, *tmp;

	err = -ENOENT;
	list_for_each_entry (rule, &ops->rules_list, list) {
		if (!rule_selected(rule, frh, tb) || !ops->compare(rule, frh, tb))
			continue;
		if (rule->flags & FIB_RULE_PERMANENT) {
			err = -EPERM;
			break;
		}
		rule_list_del(&rule->list);
		if (rule->action == FR_ACT_GOTO) {
			ops->nr_goto_rules--;
			if (!rule->ctarget)
				ops->unresolved_rules--;
		}
		// Jumps to this rule move to the next rule of its preference,
		// or wait unresolved until one is added.
		if (ops->nr_goto_rules > 0) {
			struct policy_rule *next = first_rule_with_pref(ops, rule->pref);
			list_for_each_entry (tmp, &ops->rules_list, list) {
				if (tmp->ctarget == rule) {
					rcu_assign_pointer(tmp->ctarget, next);
					if (!next)
						ops->unresolved_rules++;
				}
			}
		}
		synchronize_rcu();
		notify_rule_change(RTM_DELRULE, rule, ops, nlh, NETLINK_CB(skb)->portid);
		fib_rule_put(rule);
		if (ops->flush_cache)
			ops->flush_cache(ops);
		err = 0;
		break;
	}
	rules_ops_put(ops);
	return err;
}

// One family's rules from position cb->args[1] on; false when the buffer
// filled first (cb->args[1] then says where to go on).
bool dump_rules(struct skbuff *skb, struct netlink_dump_state *cb, struct policy_rule_methods *ops)
{
	long idx = 0;
	bool done = true;
	struct policy_rule *rule;
	rcu_read_guard rcu;
	list_for_each_entry (rule, &ops->rules_list, list) {
		if (idx >= cb->args[1] && fib_nl_fill_rule(skb, rule, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
							 RTM_NEWRULE, NLM_F_MULTI, ops) < 0) {
			done = false;
			break;
		}
		idx++;
	}
	cb->args[1] = idx;
	return done;
}

int fib_nl_dumprule(struct skbuff *skb, struct netlink_dump_state *cb)
{
	struct net_namespace *net = sock_net(skb->sk);
	int family = 0;
	if (nlmsg_len(cb->nlh) >= (int)sizeof(struct rtgenmsg))
		family = ((struct rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;

	if (family) {
		struct policy_rule_methods *ops = lookup_rules_ops(net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		dump_rules(skb, cb, ops);
		rules_ops_put(ops);
		return skb->len;
	}

	long idx = 0;
	struct policy_rule_methods *ops;
	rcu_read_guard rcu;
	list_for_each_entry (ops, &net->rules_ops, list) {
		if (idx < cb->args[0] || !try_module_get(ops->owner)) {
			idx++;
			continue;
		}
		bool done = dump_rules(skb, cb, ops);
		rules_ops_put(ops);
		if (!done)
			break;
		cb->args[1] = 0;
		idx++;
	}
	cb->args[0] = idx;
	return skb->len;
}

// ---- Devices ----

void attach_rules(struct list_head *rules, struct net_device *dev)
{
	struct policy_rule *rule;
	list_for_each_entry (rule, rules, list) {
		if (rule->ifindex == -1 && strcmp(dev->name, rule->ifname) == 0)
			rule->ifindex = dev->ifindex;
	}
}

void detach_rules(struct list_head *rules, struct net_device *dev)
{
	struct policy_rule *rule;
	list_for_each_entry (rule, rules, list) {
		if (rule->ifindex == dev->ifindex)
			rule->ifindex = -1;
	}
}

int fib_rules_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *dev = (struct net_device *)ptr;
	struct net_namespace *net = dev_net(dev);
	struct policy_rule_methods *ops;
	rtnl_assert_held("net/core/fib_rules", 699);
	switch (event) {
	case NETDEV_REGISTER:
		list_for_each_entry (ops, &net->rules_ops, list)
			attach_rules(&ops->rules_list, dev);
		break;
	case NETDEV_UNREGISTER:
		list_for_each_entry (ops, &net->rules_ops, list)
			detach_rules(&ops->rules_list, dev);
		break;
	}
	return NOTIFY_DONE;
}

constinit struct notifier fib_rules_notifier = {
	.notifier_call = fib_rules_event,
};

// ---- Namespaces ----

int fib_rules_net_init(struct net_namespace *net)
{
	INIT_LIST_HEAD(&net->rules_ops);
	spin_lock_init(&net->rules_mod_lock);
	return 0;
}

constinit struct pernet_methods fib_rules_net_ops = {
	.init = fib_rules_net_init,
};

} // namespace

extern "C" {

void fib_rule_put_rcu(struct rcu_callback *head) { kfree(container_of(head, struct policy_rule, rcu)); }
EXPORT_SYMBOL(fib_rule_put_rcu);

struct policy_rule_methods *fib_rules_register(const struct policy_rule_methods *tmpl, struct net_namespace *net)
{
	auto *ops = (struct policy_rule_methods *)kmalloc(sizeof(*tmpl), GFP_KERNEL);
	if (!ops)
		return (struct policy_rule_methods *)ERR_PTR(-ENOMEM);
	memcpy(ops, tmpl, sizeof(*tmpl));
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;

	int err = 0;
	if (ops->rule_size < (int)sizeof(struct policy_rule) || !ops->match || !ops->configure || !ops->compare ||
	    !ops->fill || !ops->action) {
		err = -EINVAL;
	} else {
		spin_guard g(&net->rules_mod_lock);
		struct policy_rule_methods *o;
		list_for_each_entry (o, &net->rules_ops, list) {
			if (o->family == ops->family) {
				err = -EEXIST;
				break;
			}
		}
		if (!err)
			rule_list_add(&ops->list, net->rules_ops.prev);
	}
	if (err) {
		kfree(ops);
		return (struct policy_rule_methods *)ERR_PTR(err);
	}
	return ops;
}
EXPORT_SYMBOL_GPL(fib_rules_register);

void fib_rules_cleanup_ops(struct policy_rule_methods *ops)
{
	struct policy_rule *rule, *tmp;
	list_for_each_entry_safe (rule, tmp, &ops->rules_list, list) {
		rule_list_del(&rule->list);
		fib_rule_put(rule);
	}
}
EXPORT_SYMBOL_GPL(fib_rules_cleanup_ops);

void fib_rules_unregister(struct policy_rule_methods *ops)
{
	struct net_namespace *net = ops->fro_net;
	{
		spin_guard g(&net->rules_mod_lock);
		rule_list_del(&ops->list);
		fib_rules_cleanup_ops(ops);
	}
	call_rcu(&ops->rcu, fib_rules_put_rcu);
}
EXPORT_SYMBOL_GPL(fib_rules_unregister);

int fib_default_rule_add(struct policy_rule_methods *ops, u32 pref, u32 table, u32 flags)
{
	auto *r = (struct policy_rule *)kzalloc(ops->rule_size, GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	atomic_set(&r->refcnt, 1);
	r->action = FR_ACT_TO_TBL;
	r->pref = pref;
	r->table = table;
	r->flags = flags;
	r->fr_net = ops->fro_net;
	// Only while the list is not yet visible: no ordering against readers.
	list_add_tail(&r->list, &ops->rules_list);
	return 0;
}
EXPORT_SYMBOL(fib_default_rule_add);

int fib_rules_lookup(struct policy_rule_methods *ops, struct flow_key *fl, int flags, struct policy_rule_lookup *arg)
{
	rcu_read_guard rcu;
	struct list_head *pos = rcu_dereference(ops->rules_list.next);
	while (pos != &ops->rules_list) {
		struct policy_rule *rule = list_entry(pos, struct policy_rule, list);
		pos = rcu_dereference(pos->next);
		if (!fib_rule_match(rule, ops, fl, flags))
			continue;
		if (rule->action == FR_ACT_GOTO) {
			// The target is tested next and the walk goes on from it;
			// an unresolved jump is passed over.
			if (struct policy_rule *target = rcu_dereference(rule->ctarget))
				pos = &target->list;
			continue;
		}
		if (rule->action == FR_ACT_NOP)
			continue;
		int err = ops->action(rule, fl, flags, arg);
		if (err != -EAGAIN) {
			fib_rule_get(rule);
			arg->rule = rule;
			return err;
		}
	}
	return -ESRCH;
}
EXPORT_SYMBOL_GPL(fib_rules_lookup);

int fib_rules_init(void)
{
	rtnl_register(PF_UNSPEC, RTM_NEWRULE, fib_nl_newrule, nullptr);
	rtnl_register(PF_UNSPEC, RTM_DELRULE, fib_nl_delrule, nullptr);
	rtnl_register(PF_UNSPEC, RTM_GETRULE, nullptr, fib_nl_dumprule);

	int err = register_pernet_subsys(&fib_rules_net_ops);
	if (err < 0)
		goto fail;
	err = register_netdevice_notifier(&fib_rules_notifier);
	if (err < 0)
		goto fail_unregister;
	return 0;

fail_unregister:
	unregister_pernet_subsys(&fib_rules_net_ops);
fail:
	rtnl_unregister(PF_UNSPEC, RTM_GETRULE);
	rtnl_unregister(PF_UNSPEC, RTM_DELRULE);
	rtnl_unregister(PF_UNSPEC, RTM_NEWRULE);
	return err;
}

} // extern "C"

subsys_initcall(fib_rules_init);
