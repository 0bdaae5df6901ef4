// The helper registry: helpers found by the port a new connection is sent
// to, their extension on connections, and their removal from every
// namespace.
#include <net/netfilter/nf_conntrack_helper.h>
#include <net/net_namespace.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/module.h>
#include <orvane/rcupdate.h>
#include <orvane/rtnetlink.h>
#include <orvane/string.h>

extern "C" {
unsigned int nf_ct_helper_buckets = 1; // rounded up by the allocation
}

namespace {

// Held by registration and removal around the change to both the table and helper_count;
// helper_find runs without it.
DEFINE_MUTEX(helper_mutex);
struct hlist_head *helper_hash;
int helper_vmalloc;
unsigned int helper_count;

unsigned int helper_hash_of(const struct nf_conntrack_tuple *tuple)
{
	// Family and protocol fill the low bits and the port value, as stored, is folded over them.
	// Family 2, protocol 6 and a stored port of 0x1500 give 0x0206 ^ 0x1500 = 0x1706, which is
	// bucket 774 of 1024.
	return ((((u32)tuple->src.l3num << 8) | tuple->dst.protonum) ^ (u16)tuple->src.u.all) % nf_ct_helper_buckets;
}

struct nf_conntrack_helper *helper_find(const struct nf_conntrack_tuple *tuple)
{
	// With no helper registered the table is not touched, so a lookup is valid even before
	// nf_conntrack_helper_start has allocated it.
	if (!READ_ONCE(helper_count))
		return nullptr;
	struct nf_conntrack_helper *h;
	hlist_for_each_entry (h, &helper_hash[helper_hash_of(tuple)], hnode)
		if (h->tuple.src.u.all == tuple->src.u.all && h->tuple.src.l3num == tuple->src.l3num &&
		    h->tuple.dst.protonum == tuple->dst.protonum)
			return h;
	return nullptr;
}

// The area moved: the first expectation's back link must follow it.
void helper_ext_move(void *new_block, void *)
{
	// The first node's pprev holds the address of the list head, which lies inside the block. Left
	// alone, it would make a later unlink of that node write into the old area. Nodes further down
	// point at each other and need no change.
	auto *help = (struct nf_conn_helper_ext *)new_block;
	if (help->expectations.first)
		help->expectations.first->pprev = &help->expectations.first;
}

// With flags at 0, other kinds reserve no room for this block, so adding it may move the area.
// Registration fills in alloc_size.
struct nf_ct_ext_kind helper_extend = {
	.destroy = nullptr,
	.move = helper_ext_move,
	.id = NF_CT_EXT_HELPER,
	.flags = 0,
	.len = sizeof(struct nf_conn_helper_ext),
	.align = alignof(struct nf_conn_helper_ext),
	.alloc_size = 0,
};

// Detaches a connection from the helper going away.
void unhelp(struct nf_conntrack_tuple_hash *h, const struct nf_conntrack_helper *me)
{
	struct nf_conn_helper_ext *help = nfct_help(nf_ct_tuplehash_to_ctrack(h));
	if (help && help->helper == me)
		help->helper = nullptr;
}

// Under nf_conntrack_lock.
void unregister_in(struct net_namespace *net, struct nf_conntrack_helper *me)
{
	if (!net->ct.expect_hash || !net->ct.hash)
		return; // not tracked
	// Expectations go before the connections are detached: the match reads the master's helper,
	// which unhelp sets to null.
	for (unsigned int i = 0; i < nf_ct_expect_hsize; i++) {
		struct nf_conntrack_expect *exp;
		struct hlist_node *next;
		hlist_for_each_entry_safe (exp, next, &net->ct.expect_hash[i], hnode) {
			struct nf_conn_helper_ext *help = nfct_help(exp->master);
			if (help->helper == me || exp->helper == me)
				nf_ct_expect_kill(exp);
		}
	}
	struct nf_conntrack_tuple_hash *h;
	struct hlist_nulls_node *n;
	// Unconfirmed connections are on a list of their own, so both places are walked. Meeting a
	// connection twice does no harm, as its helper is null by then.
	hlist_nulls_for_each_entry (h, n, &net->ct.unconfirmed, hnnode)
		unhelp(h, me);
	for (unsigned int i = 0; i < net->ct.htable_size; i++)
		hlist_nulls_for_each_entry (h, n, &net->ct.hash[i], hnnode)
			unhelp(h, me);
}

} // namespace

extern "C" {

struct nf_conn_helper_ext *nf_ct_helper_ext_add(struct nf_conn *ct, gfp_t gfp)
{
	auto *help = (struct nf_conn_helper_ext *)__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, gfp);
	if (help)
		INIT_HLIST_HEAD(&help->expectations);
	return help;
}
EXPORT_SYMBOL(nf_ct_helper_ext_add);

// Looks up by the reply tuple, whose source is the port the connection is sent to. Finding no
// helper is a success: an existing block stays with a null helper and none is added. Any failure
// to add the block is reported as -ENOMEM.
int __nf_ct_try_assign_helper(struct nf_conn *ct, gfp_t flags)
{
	// The section spans both lookup and store. Removal waits for such sections before it walks the
	// connections, so the walk sees a pointer stored here.
	rcu_read_lock();
	struct nf_conntrack_helper *helper = helper_find(&ct->tuplehash[IP_CT_DIR_REPLY].tuple);
	struct nf_conn_helper_ext *help = nfct_help(ct);
	int ret = 0;
	if (!helper) {
		if (help)
			help->helper = nullptr;
		goto out;
	}
	if (!help) {
		help = nf_ct_helper_ext_add(ct, flags);
		if (!help) {
			ret = -ENOMEM;
			goto out;
		}
	} else {
		// A reused block may hold the former helper's data; a new one arrives zeroed. The
		// expectation list is left as it is.
		memset(&help->help, 0, sizeof(help->help));
	}
	help->helper = helper;
out:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(__nf_ct_try_assign_helper);

void nf_ct_helper_destroy(struct nf_conn *ct)
{
	struct nf_conn_helper_ext *help = nfct_help(ct);
	if (!help)
		return;
	rcu_read_lock();
	// Read once, because unhelp may clear the field between the test and the call.
	struct nf_conntrack_helper *helper = READ_ONCE(help->helper);
	if (helper && helper->destroy)
		helper->destroy(ct);
	rcu_read_unlock();
}

// Buckets are chosen by tuple, so a search by name has to scan the whole table. It takes no lock
// itself.
struct nf_conntrack_helper *__nf_conntrack_helper_find_byname(const char *name)
{
	for (unsigned int i = 0; i < nf_ct_helper_buckets; i++) {
		struct nf_conntrack_helper *h;
		hlist_for_each_entry (h, &helper_hash[i], hnode)
			if (strcmp(h->name, name) == 0)
				return h;
	}
	return nullptr;
}
EXPORT_SYMBOL(__nf_conntrack_helper_find_byname);

// Duplicates are not refused. A new entry goes to the head of its bucket, so of two helpers with
// equal tuples the later one is found.
int nf_conntrack_helper_register(struct nf_conntrack_helper *me)
{
	BUG_ON(!me->expect_policy);
	BUG_ON(me->expect_class_max >= NF_CT_MAX_EXPECT_CLASSES);
	// The name must end within its field, since the search by name uses strcmp.
	BUG_ON(strnlen(me->name, NF_CT_HELPER_NAME_LEN) >= NF_CT_HELPER_NAME_LEN);
	mutex_lock(&helper_mutex);
	hlist_add_head(&me->hnode, &helper_hash[helper_hash_of(&me->tuple)]);
	WRITE_ONCE(helper_count, helper_count + 1);
	mutex_unlock(&helper_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_conntrack_helper_register);

void nf_conntrack_helper_unregister(struct nf_conntrack_helper *me)
{
	mutex_lock(&helper_mutex);
	__hlist_del(&me->hnode);
	// Just pprev is poisoned; next stays intact so that a reader standing on this entry can walk
	// on.
	me->hnode.pprev = (struct hlist_node **)LIST_POISON2;
	WRITE_ONCE(helper_count, helper_count - 1);
	mutex_unlock(&helper_mutex);
	// Packets that found it are done with it before it is detached.
	synchronize_rcu();

	// RTNL keeps the namespace list stable. Taking it may sleep, so it comes before the spinlock.
	rtnl_lock();
	spin_lock_bh(&nf_conntrack_lock);
	struct net_namespace *net;
	for_each_net (net)
		unregister_in(net, me);
	spin_unlock_bh(&nf_conntrack_lock);
	rtnl_unlock();
	// Packets that read a connection's helper before it was detached
	// finish with it before the caller may free it.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_conntrack_helper_unregister);

int nf_conntrack_helper_start(void)
{
	helper_hash = (struct hlist_head *)nf_ct_alloc_hashtable(&nf_ct_helper_buckets, &helper_vmalloc);
	if (!helper_hash)
		return -ENOMEM;
	int err = nf_ct_extend_register(&helper_extend);
	if (err < 0) {
		nf_ct_free_hashtable(helper_hash, helper_vmalloc, nf_ct_helper_buckets);
		helper_hash = nullptr;
		return err;
	}
	return 0;
}

// Helpers must be unregistered first, because the table is freed without being emptied.
void nf_conntrack_helper_stop(void)
{
	nf_ct_extend_unregister(&helper_extend);
	nf_ct_free_hashtable(helper_hash, helper_vmalloc, nf_ct_helper_buckets);
	helper_hash = nullptr;
}

} // extern "C"
