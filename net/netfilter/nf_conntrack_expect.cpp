// Expectations: the tuples helpers register for the secondary connections
// of their masters, per-namespace hash, limits, timers and the listing
// /proc/net/nf_conntrack_expect.
#include <net/netfilter/nf_conntrack_helper.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/net_namespace.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/jhash.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/random.h>
#include <orvane/rcupdate.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {
// Keeps each registered expectation on two lists, a per-namespace hash chain for matching and its
// master's list for limits and cleanup. Registration checks for clashes and limits, links the
// entry and starts its timer; a later packet takes it, or the timer, an eviction or the end of the
// master removes it. Changes to the lists run under nf_conntrack_lock, while the listing and
// nf_ct_expect_find_get walk the chains under RCU. The creator, the table and the timer each hold
// a reference. The initial namespace must start first, because it sets the sizes and creates the
// slab cache shared by the others.
unsigned int nf_ct_expect_hsize;
// Compared with each namespace's own expect_count, so it caps one namespace and not their sum.
unsigned int nf_ct_expect_limit;
}
// Zero, the default, lets the start of the initial namespace derive the size from the connection
// table.
module_param_named(expect_hashsize, "nf_conntrack.expect_hashsize", nf_ct_expect_hsize, uint, 0400);

namespace {

struct kmem_cache *expect_cachep;
// Apart from the connection seed, drawn on the first hashing.
u32 expect_hash_rnd;
bool expect_hash_rnd_drawn;

// Leaves out the source address and port, since an expectation may leave them open and must still
// land in the packet's chain. The final product scales the hash to the table without a division: h
// = 0x80000000 with 128 chains gives 64.
unsigned int expect_hash(const struct nf_conntrack_tuple *tuple)
{
	// Lookups return before hashing while expect_count is zero, so the first draw happens in a
	// registration, under nf_conntrack_lock. Changing the seed later would strand entries in
	// chains where no lookup finds them.
	if (unlikely(!expect_hash_rnd_drawn)) {
		get_random_bytes(&expect_hash_rnd, sizeof(expect_hash_rnd));
		expect_hash_rnd_drawn = true;
	}
	u32 h = jhash2(tuple->dst.u3.all, 4,
		       ((((u32)tuple->dst.protonum ^ tuple->src.l3num) << 16) | (u16)tuple->dst.u.all) ^ expect_hash_rnd);
	return (unsigned int)(((u64)h * nf_ct_expect_hsize) >> 32);
}

// Does t fall under the pattern of tuple e with source mask m?
bool tuple_mask_cmp(const struct nf_conntrack_tuple *t, const struct nf_conntrack_tuple *e,
		    const struct nf_conntrack_tuple_pattern *m)
{
	// A zero mask word accepts any source word; a set bit demands equality. Destination, protocol
	// and family are compared without a mask.
	for (int i = 0; i < 4; i++)
		if ((t->src.u3.all[i] ^ e->src.u3.all[i]) & m->src_u3.all[i])
			return false;
	if ((t->src.u.all ^ e->src.u.all) & m->src_port)
		return false;
	return t->src.l3num == e->src.l3num && nf_ct_tuple_dst_equal(t, e);
}

// Same master, class, tuple and mask: a repeated request, which registration answers by refreshing
// the waiting entry instead of reporting a clash.
bool same_expect(const struct nf_conntrack_expect *a, const struct nf_conntrack_expect *b)
{
	return a->master == b->master && a->class_ == b->class_ && nf_ct_tuple_equal(&a->tuple, &b->tuple) &&
	       memcmp(&a->mask.src_u3, &b->mask.src_u3, sizeof(a->mask.src_u3)) == 0 &&
	       a->mask.src_port == b->mask.src_port;
}

// Could one tuple fulfil both? Only what both masks fix is compared.
bool expect_clash(const struct nf_conntrack_expect *a, const struct nf_conntrack_expect *b)
{
	// If a accepts any source port (mask 0) and b only one (mask 0xffff), the joint mask is 0 and
	// the ports are not compared. With equal destinations and compatible addresses the two clash,
	// since a packet from b's port would fit both.
	struct nf_conntrack_tuple_pattern both;
	for (int i = 0; i < 4; i++)
		both.src_u3.all[i] = a->mask.src_u3.all[i] & b->mask.src_u3.all[i];
	both.src_port = a->mask.src_port & b->mask.src_port;
	return tuple_mask_cmp(&a->tuple, &b->tuple, &both);
}

// Readers may stand on the node: keep its next link.
void hlist_unlink_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

// The caller must know that help->helper is set; class_ is used as an index without a range check.
const struct nf_conntrack_expect_limits *policy_of(const struct nf_conntrack_expect *exp,
						   const struct nf_conn_helper_ext *help)
{
	return &help->helper->expect_policy[exp->class_];
}

// Runs after a grace period, so a reader that found the entry before its unlinking can finish with
// it.
void free_expect_rcu(struct rcu_callback *head)
{
	kmem_cache_free(expect_cachep, container_of(head, struct nf_conntrack_expect, rcu));
}

void expect_timed_out(unsigned long data)
{
	struct nf_conntrack_expect *exp = (struct nf_conntrack_expect *)data;
	// The timer is no longer pending here, so a concurrent nf_ct_expect_kill or nf_ct_expect_take
	// fails in del_timer and leaves the removal to this function. Unlinking drops the table's
	// reference, the put below the timer's.
	spin_lock_bh(&nf_conntrack_lock);
	nf_ct_unlink_expect(exp);
	spin_unlock_bh(&nf_conntrack_lock);
	nf_ct_expect_put(exp);
}

// Restarts a pending timer; false when it has already fired.
bool refresh_timer(struct nf_conntrack_expect *exp, const struct nf_conn_helper_ext *help)
{
	// Must not rearm a timer that has fired, because its callback is about to unlink the entry.
	return mod_timer_pending(&exp->timeout, jiffies + policy_of(exp, help)->timeout * HZ);
}

// The last of the master's list of this class is its oldest.
void evict_oldest(struct nf_conn_helper_ext *help, unsigned int class_)
{
	// New entries go to the head, so the last match is the earliest registered; a refresh does not
	// move an entry. If its timer has already fired, the kill fails and the class count stays as
	// it was.
	struct nf_conntrack_expect *exp, *last = nullptr;
	hlist_for_each_entry (exp, &help->expectations, lnode)
		if (exp->class_ == class_)
			last = exp;
	if (last)
		nf_ct_expect_kill(last);
}

} // namespace

extern "C" {

struct nf_conntrack_expect *nf_ct_expect_alloc(struct nf_conn *me)
{
	auto *exp = (struct nf_conntrack_expect *)kmem_cache_alloc(expect_cachep, GFP_ATOMIC);
	if (!exp)
		return nullptr;
	memset(exp, 0, sizeof(*exp));
	init_timer(&exp->timeout);
	// No reference on the master is taken here, yet unlinking reads it again, so it must outlive
	// the entry's time in the table.
	exp->master = me;
	// This reference is the creator's, who drops it with nf_ct_expect_put whether or not
	// registration succeeds.
	atomic_set(&exp->use, 1);
	return exp;
}
EXPORT_SYMBOL(nf_ct_expect_alloc);

// A null saddr or src leaves its mask zero and so matches any source; daddr and dst are required.
void nf_ct_expect_init(struct nf_conntrack_expect *exp, unsigned int class_, u8 family,
		       const union nf_inet_addr *saddr, const union nf_inet_addr *daddr, u8 proto, const __be16 *src,
		       const __be16 *dst)
{
	unsigned int len = family == AF_INET ? 4 : 16;
	exp->flags = 0;
	exp->class_ = class_;
	exp->expectfn = nullptr;
	exp->helper = nullptr;
	// An IPv4 address fills only 4 of the 16 bytes. The rest must be zero, because hashing and
	// comparing cover all four words.
	memset(&exp->tuple, 0, sizeof(exp->tuple));
	memset(&exp->mask, 0, sizeof(exp->mask));
	exp->tuple.src.l3num = family;
	exp->tuple.dst.protonum = proto;
	if (saddr) {
		memcpy(&exp->tuple.src.u3, saddr, len);
		memset(&exp->mask.src_u3, 0xff, len);
	}
	if (src) {
		exp->tuple.src.u.all = *src;
		exp->mask.src_port = 0xffff;
	}
	memcpy(&exp->tuple.dst.u3, daddr, len);
	exp->tuple.dst.u.all = *dst;
}
EXPORT_SYMBOL(nf_ct_expect_init);

void nf_ct_expect_put(struct nf_conntrack_expect *exp)
{
	if (atomic_dec_and_test(&exp->use))
		call_rcu(&exp->rcu, free_expect_rcu);
}
EXPORT_SYMBOL(nf_ct_expect_put);

// Needs nf_conntrack_lock and a timer that is stopped or has fired. It drops only the table's
// reference; the timer's stays with the caller to drop or hand on.
void nf_ct_unlink_expect(struct nf_conntrack_expect *exp)
{
	struct net_namespace *net = nf_ct_net(exp->master);
	struct nf_conn_helper_ext *help = nfct_help(exp->master);
	BUG_ON(!help);
	BUG_ON(timer_pending(&exp->timeout));
	hlist_unlink_rcu(&exp->hnode);
	atomic_dec(&net->ct.expect_count);
	__hlist_del(&exp->lnode);
	// The master's list is not walked by the RCU readers here, so this node can be reset at once,
	// unlike hnode, whose next link must survive.
	INIT_HLIST_NODE(&exp->lnode);
	help->expecting[exp->class_]--;
	nf_ct_expect_put(exp);
	NF_CT_STAT_INC(net, expect_delete);
}
EXPORT_SYMBOL(nf_ct_unlink_expect);

void nf_ct_unexpect_related(struct nf_conntrack_expect *exp)
{
	spin_lock_bh(&nf_conntrack_lock);
	nf_ct_expect_kill(exp);
	spin_unlock_bh(&nf_conntrack_lock);
}
EXPORT_SYMBOL(nf_ct_unexpect_related);

// Whoever wins del_timer owns the removal, so an entry is never unlinked twice. Takes no lock
// itself; nf_ct_unexpect_related shows the locking it needs.
bool nf_ct_expect_kill(struct nf_conntrack_expect *exp)
{
	if (!del_timer(&exp->timeout))
		return false; // its timer is already removing it
	nf_ct_unlink_expect(exp);
	nf_ct_expect_put(exp); // the timer's
	return true;
}
EXPORT_SYMBOL(nf_ct_expect_kill);

void nf_ct_remove_expectations(struct nf_conn *ct)
{
	struct nf_conn_helper_ext *help = nfct_help(ct);
	if (!help)
		return;
	struct nf_conntrack_expect *exp;
	struct hlist_node *next;
	// The safe walk is needed because a kill resets the node's next link.
	hlist_for_each_entry_safe (exp, next, &help->expectations, lnode)
		nf_ct_expect_kill(exp);
}
EXPORT_SYMBOL(nf_ct_remove_expectations);

// Takes no reference, so the result holds only within the caller's RCU section or lock. Inactive
// entries are returned too, unlike in nf_ct_expect_take.
struct nf_conntrack_expect *__nf_ct_expect_find(struct net_namespace *net, const struct nf_conntrack_tuple *tuple)
{
	if (!atomic_read(&net->ct.expect_count))
		return nullptr;
	struct nf_conntrack_expect *exp;
	hlist_for_each_entry (exp, &net->ct.expect_hash[expect_hash(tuple)], hnode)
		if (tuple_mask_cmp(tuple, &exp->tuple, &exp->mask))
			return exp;
	return nullptr;
}
EXPORT_SYMBOL(__nf_ct_expect_find);

struct nf_conntrack_expect *nf_ct_expect_find_get(struct net_namespace *net, const struct nf_conntrack_tuple *tuple)
{
	rcu_read_lock();
	struct nf_conntrack_expect *exp = __nf_ct_expect_find(net, tuple);
	// The count may already be zero while the entry waits for its grace period; such an entry must
	// not be revived.
	if (exp && !atomic_inc_not_zero(&exp->use))
		exp = nullptr;
	rcu_read_unlock();
	return exp;
}
EXPORT_SYMBOL(nf_ct_expect_find_get);

// The caller must hold nf_conntrack_lock, as this may unlink, and must put the entry it gets. Only
// the first active match is considered: if its master is unconfirmed or its timer has fired, the
// result is null.
struct nf_conntrack_expect *nf_ct_expect_take(struct net_namespace *net, const struct nf_conntrack_tuple *tuple)
{
	if (!atomic_read(&net->ct.expect_count))
		return nullptr;
	struct nf_conntrack_expect *exp = nullptr, *i;
	hlist_for_each_entry (i, &net->ct.expect_hash[expect_hash(tuple)], hnode) {
		if (!(i->flags & EXPECT_INACTIVE) && tuple_mask_cmp(tuple, &i->tuple, &i->mask)) {
			exp = i;
			break;
		}
	}
	if (!exp)
		return nullptr;
	// Before the master's first packet has left, the peer cannot know of it.
	if (!nf_ct_is_confirmed(exp->master))
		return nullptr;
	if (exp->flags & EXPECT_PERMANENT) {
		// A permanent entry stays in the table for further connections, so the caller gets a
		// reference of its own.
		atomic_inc(&exp->use);
		return exp;
	}
	if (del_timer(&exp->timeout)) {
		nf_ct_unlink_expect(exp); // the timer's reference is the caller's
		return exp;
	}
	return nullptr;
}

// Returns 0 also when an equal entry was merely refreshed; expect itself is then not in the table.
int nf_ct_expect_related_report(struct nf_conntrack_expect *expect, u32, int)
{
	struct nf_conn *master = expect->master;
	struct net_namespace *net = nf_ct_net(master);
	int ret = 0;
	spin_lock_bh(&nf_conntrack_lock);
	struct nf_conn_helper_ext *help = nfct_help(master);
	if (!help || !help->helper) {
		ret = -ESHUTDOWN;
		goto out;
	}
	{
		unsigned int h = expect_hash(&expect->tuple);
		struct nf_conntrack_expect *i;
		struct hlist_node *next;
		// One chain is enough: entries that could clash have equal destinations and therefore
		// equal hashes.
		hlist_for_each_entry_safe (i, next, &net->ct.expect_hash[h], hnode) {
			// When the equal entry's timer has already fired, the refresh fails and the walk goes
			// on, so the new entry can take its place.
			if (same_expect(i, expect)) {
				// One already waits: it lives on with a fresh timeout.
				if (refresh_timer(i, nfct_help(i->master)))
					goto out;
			} else if (expect_clash(i, expect)) {
				ret = -EBUSY;
				goto out;
			}
		}
		const struct nf_conntrack_expect_limits *p = policy_of(expect, help);
		// A max_expected of 0 means no limit for the class. With a limit of 1 and one entry
		// waiting, eviction brings the count to 0 and the new one fits; if the oldest could not be
		// killed, the count is still 1 and -EMFILE follows.
		if (p->max_expected && help->expecting[expect->class_] >= p->max_expected) {
			evict_oldest(help, expect->class_);
			if (help->expecting[expect->class_] >= p->max_expected) {
				ret = -EMFILE;
				goto out;
			}
		}
		if ((unsigned int)atomic_read(&net->ct.expect_count) >= nf_ct_expect_limit) {
			if (net_ratelimit())
				printk(KERN_WARNING "nf_conntrack: expectation table full\n");
			ret = -EMFILE;
			goto out;
		}
		atomic_inc(&expect->use); // the table's
		hlist_add_head(&expect->lnode, &help->expectations);
		help->expecting[expect->class_]++;
		smp_wmb(); // the record is whole before readers of the chain see it
		hlist_add_head(&expect->hnode, &net->ct.expect_hash[h]);
		atomic_inc(&net->ct.expect_count);
		setup_timer(&expect->timeout, expect_timed_out, (unsigned long)expect);
		expect->timeout.expiry = jiffies + p->timeout * HZ;
		add_timer(&expect->timeout);
		// Counting after add_timer is sound because the callback must first get nf_conntrack_lock,
		// which is still held here.
		atomic_inc(&expect->use); // the timer's
		NF_CT_STAT_INC(net, expect_create);
	}
out:
	spin_unlock_bh(&nf_conntrack_lock);
	return ret;
}
EXPORT_SYMBOL(nf_ct_expect_related_report);

} // extern "C"

// ---- /proc/net/nf_conntrack_expect ----

namespace {

struct expect_iter {
	struct seq_net_private p;
	unsigned int bucket;
};

// Stays on the bucket it found; next_of steps past it once the chain ends.
struct hlist_node *first_from(struct net_namespace *net, struct expect_iter *it)
{
	for (; it->bucket < nf_ct_expect_hsize; it->bucket++) {
		struct hlist_node *n = READ_ONCE(net->ct.expect_hash[it->bucket].first);
		if (n)
			return n;
	}
	return nullptr;
}

struct hlist_node *next_of(struct net_namespace *net, struct expect_iter *it, struct hlist_node *n)
{
	n = READ_ONCE(n->next);
	if (n)
		return n;
	it->bucket++;
	return first_from(net, it);
}

// Chain by chain; the read-side section opened here closes in stop.
void *expect_seq_start(struct seq_file *seq, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	auto *it = (struct expect_iter *)seq->private_data;
	struct net_namespace *net = seq_file_net(seq);
	rcu_read_lock();
	it->bucket = 0;
	struct hlist_node *n = first_from(net, it);
	// Each start walks again from the first bucket and skips *pos entries, so entries added or
	// removed between two reads can shift the position.
	for (loff_t i = *pos; n && i > 0; i--)
		n = next_of(net, it, n);
	return n;
}

void *expect_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return next_of(seq_file_net(seq), (struct expect_iter *)seq->private_data, (struct hlist_node *)v);
}

// Closes the read-side section start opened.
void expect_seq_stop(struct seq_file *, void *) NO_THREAD_SAFETY_ANALYSIS { rcu_read_unlock(); }

int expect_seq_show(struct seq_file *s, void *v)
{
	auto *exp = hlist_entry((struct hlist_node *)v, struct nf_conntrack_expect, hnode);
	// Whole seconds are shown, rounded down: with HZ at 100, 250 jiffies left print as 2. A timer
	// that has fired prints 0, one without a function a dash.
	if (exp->timeout.function)
		seq_printf(s, "%ld ",
			   timer_pending(&exp->timeout) ? (long)(exp->timeout.expiry - jiffies) / HZ : 0L);
	else
		seq_printf(s, "- ");
	seq_printf(s, "l3proto = %u proto=%u ", exp->tuple.src.l3num, exp->tuple.dst.protonum);
	print_tuple(s, &exp->tuple, __nf_ct_l3proto_find(exp->tuple.src.l3num),
		    __nf_ct_l4proto_find(exp->tuple.src.l3num, exp->tuple.dst.protonum));
	const char *delim = "";
	if (exp->flags & EXPECT_PERMANENT) {
		seq_printf(s, "PERMANENT");
		delim = ",";
	}
	if (exp->flags & EXPECT_INACTIVE)
		seq_printf(s, "%sINACTIVE", delim);
	return seq_putc(s, '\n');
}

// Positional, in the order start, stop, next, show.
constinit const struct seq_iter_ops expect_seq_ops = {expect_seq_start, expect_seq_stop, expect_seq_next,
						      expect_seq_show};

int expect_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &expect_seq_ops, sizeof(struct expect_iter));
}

constinit const struct file_operations expect_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = expect_open,
	.release = seq_release_net,
};

} // namespace

extern "C" {

int nf_conntrack_expect_net_start(struct net_namespace *net)
{
	bool initial = net_eq(net, &init_net);
	if (initial) {
		if (!nf_ct_expect_hsize) {
			// A connection table of 16384 chains gives 64 here and a limit of 256; one below 256
			// chains gives 1 and a limit of 4.
			nf_ct_expect_hsize = net->ct.htable_size / 256;
			if (!nf_ct_expect_hsize)
				nf_ct_expect_hsize = 1;
		}
		u64 limit = 4ull * nf_ct_expect_hsize;
		nf_ct_expect_limit = limit > UINT_MAX ? UINT_MAX : (unsigned int)limit;
	}
	atomic_set(&net->ct.expect_count, 0);
	// Rounds nf_ct_expect_hsize up to whole pages of chains; the limit
	// keeps the size asked for.
	net->ct.expect_hash =
		(struct hlist_head *)nf_ct_alloc_hashtable(&nf_ct_expect_hsize, &net->ct.expect_vmalloc);
	if (!net->ct.expect_hash)
		return -ENOMEM;
	if (initial) {
		expect_cachep = kmem_cache_create("nf_conntrack_expect", sizeof(struct nf_conntrack_expect), 0, 0,
						  nullptr);
		if (!expect_cachep)
			goto err_cache;
	}
	if (!proc_net_fops_create(net, "nf_conntrack_expect", 0440, &expect_file_ops))
		goto err_proc;
	return 0;

// Falls through to free the hash as well. Only the initial namespace created the cache, so a
// failure in another must leave it alone.
err_proc:
	if (initial) {
		kmem_cache_destroy(expect_cachep);
		expect_cachep = nullptr;
	}
err_cache:
	nf_ct_free_hashtable(net->ct.expect_hash, net->ct.expect_vmalloc, nf_ct_expect_hsize);
	net->ct.expect_hash = nullptr;
	return -ENOMEM;
}

void nf_conntrack_expect_net_stop(struct net_namespace *net)
{
	// Goes first, so that no new listing starts on a table about to be freed.
	proc_net_remove(net, "nf_conntrack_expect");
	if (net_eq(net, &init_net)) {
		// Pending callbacks still free into the cache, so it may be destroyed only after they have
		// run. Other namespaces use the same cache and must be stopped before the initial one.
		rcu_barrier(); // the frees still waiting for a grace period
		kmem_cache_destroy(expect_cachep);
		expect_cachep = nullptr;
	}
	nf_ct_free_hashtable(net->ct.expect_hash, net->ct.expect_vmalloc, nf_ct_expect_hsize);
	net->ct.expect_hash = nullptr;
}

} // extern "C"
