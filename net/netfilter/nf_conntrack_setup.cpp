// The connection table's life: hash tables sized from memory or the
// "hashsize" parameter, resizing at run time, each namespace's start and
// stop, and the walk that kills connections matching a predicate.
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/vmalloc.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/hexdump.h>
#include <orvane/kstrtox.h>
#include <orvane/moduleparam.h>
#include <orvane/netdevice.h>
#include <orvane/sched.h>
#include <orvane/nsproxy.h>

#define NF_CONNTRACK_VERSION "0.5.0"
// One 4 KB page of the board's 4-byte chain heads.
#define HEADS_PER_PAGE 1024u
// The largest table: 1 GB of heads, so that its size in bytes and the
// page order that holds it stay within 32 bits.
#define HEADS_MAX ((1u << 30) / sizeof(struct hlist_nulls_head))

static unsigned int table_order(unsigned int size)
{
	unsigned long bytes = (unsigned long)size * sizeof(struct hlist_nulls_head);
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < bytes)
		order++;
	return order;
}

// "nf_conntrack_" and the namespace's address in hex digits, all of them,
// as "%p" prints it.
static char *ct_slab_name(const struct net_namespace *net)
{
	static constexpr char prefix[] = "nf_conntrack_";
	constexpr size_t digits = 2 * sizeof(void *);
	auto *name = (char *)kmalloc(sizeof(prefix) + digits, GFP_KERNEL);
	if (!name)
		return nullptr;
	memcpy(name, prefix, sizeof(prefix) - 1);
	char *d = name + sizeof(prefix) - 1;
	unsigned long v = (unsigned long)net;
	for (size_t i = digits; i--; v >>= 4)
		d[i] = hex_asc[v & 15];
	d[digits] = '\0';
	return name;
}

extern "C" void *nf_ct_alloc_hashtable(unsigned int *sizep, int *vmalloced)
{
	*vmalloced = 0;
	if (!*sizep || *sizep > HEADS_MAX)
		return nullptr;
	unsigned int size = (*sizep + HEADS_PER_PAGE - 1) / HEADS_PER_PAGE * HEADS_PER_PAGE;
	*sizep = size;
	unsigned long bytes = (unsigned long)size * sizeof(struct hlist_nulls_head);
	unsigned int order = table_order(size);
	// A cleared table is one of empty chains of either kind: a nulls head
	// of 0 ends in its own bucket's marker. Only the table's own pages
	// are cleared, not the rest of the block.
	void *hash = order < MAX_ORDER ? (void *)__get_free_pages(GFP_KERNEL | __GFP_NOWARN, order) : nullptr;
	if (!hash) {
		printk(KERN_WARNING "nf_conntrack: falling back to vmalloc.\n");
		*vmalloced = 1;
		hash = vmalloc(bytes);
		if (!hash)
			return nullptr;
	}
	memset(hash, 0, bytes);
	return hash;
}

extern "C" void nf_ct_free_hashtable(void *hash, int vmalloced, unsigned int size)
{
	if (vmalloced)
		vfree(hash);
	else
		free_pages((unsigned long)hash, table_order(size));
}

extern "C" int nf_conntrack_set_hashsize(const char *val, const struct module_param_entry *)
{
	if (current->namespaces && current->namespaces->net_ns != &init_net)
		return -EOPNOTSUPP;
	char *end;
	unsigned long asked = simple_strtoul(val, &end, 0);
	bool bad = end == val || (*end && *end != '\n') || asked > (1ul << 30);
	// Before start-up the number only waits to be used.
	if (!nf_conntrack_htable_size) {
		if (bad)
			return -EINVAL;
		nf_conntrack_htable_size = (unsigned int)asked;
		return 0;
	}
	if (bad || !asked)
		return -EINVAL;
	unsigned int hashsize = (unsigned int)asked;
	int vmalloced;
	struct hlist_nulls_head *hash =
		(struct hlist_nulls_head *)nf_ct_alloc_hashtable(&hashsize, &vmalloced);
	if (!hash)
		return -ENOMEM;

	// Same seed: every record moves to the head of its new bucket.
	spin_lock_bh(&nf_conntrack_lock);
	for (unsigned int i = 0; i < init_net.ct.htable_size; i++) {
		while (!hlist_nulls_empty(&init_net.ct.hash[i])) {
			struct nf_conntrack_tuple_hash *h = hlist_nulls_entry(
				init_net.ct.hash[i].first, struct nf_conntrack_tuple_hash, hnnode);
			hlist_nulls_del_init_rcu(&h->hnnode);
			u32 slot = nf_ct_hash_tuple(&h->tuple, hashsize);
			hlist_nulls_add_head_rcu(&h->hnnode, &hash[slot], slot);
		}
	}
	struct hlist_nulls_head *old_hash = init_net.ct.hash;
	int old_vmalloced = init_net.ct.hash_vmalloc;
	unsigned int old_size = init_net.ct.htable_size;
	nf_conntrack_htable_size = init_net.ct.htable_size = hashsize;
	init_net.ct.hash = hash;
	init_net.ct.hash_vmalloc = vmalloced;
	spin_unlock_bh(&nf_conntrack_lock);
	// Lock-free lookups may still walk the old buckets.
	synchronize_net();
	nf_ct_free_hashtable(old_hash, old_vmalloced, old_size);
	return 0;
}
__module_param_call(nf_conntrack_hashsize, "nf_conntrack.hashsize", nf_conntrack_set_hashsize, param_get_uint,
		    &nf_conntrack_htable_size, 0600, 0);

extern "C" void need_conntrack(void) {}

// The first connection after the cursor for which iter holds, with a
// reference; the unconfirmed ones are only marked dying.
static struct nf_conn *get_next_corpse(struct net_namespace *net, int (*iter)(struct nf_conn *ct, void *data),
				       void *data, unsigned int *bucket)
{
	struct nf_conntrack_tuple_hash *h;
	struct hlist_nulls_node *n;
	spin_lock_bh(&nf_conntrack_lock);
	for (; *bucket < net->ct.htable_size; (*bucket)++) {
		hlist_nulls_for_each_entry (h, n, &net->ct.hash[*bucket], hnnode) {
			struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
			if (iter(ct, data)) {
				atomic_inc(&ct->ct_general.use);
				spin_unlock_bh(&nf_conntrack_lock);
				return ct;
			}
		}
	}
	hlist_nulls_for_each_entry (h, n, &net->ct.unconfirmed, hnnode) {
		struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
		if (iter(ct, data))
			nf_ct_set_status(ct, CT_DYING);
	}
	spin_unlock_bh(&nf_conntrack_lock);
	return nullptr;
}

extern "C" void nf_ct_iterate_cleanup(struct net_namespace *net, int (*iter)(struct nf_conn *ct, void *data),
				      void *data)
{
	unsigned int bucket = 0;
	struct nf_conn *ct;
	while ((ct = get_next_corpse(net, iter, data, &bucket))) {
		nf_ct_kill(ct);
		nf_ct_put(ct);
	}
}

static int kill_all(struct nf_conn *ct, void *)
{
	nf_ct_set_status(ct, CT_DYING);
	return 1;
}

static int kill_any(struct nf_conn *, void *) { return 1; }

extern "C" void nf_conntrack_flush_report(struct net_namespace *net, u32, int)
{
	nf_ct_iterate_cleanup(net, kill_all, nullptr);
}

static void kill_dying(struct net_namespace *net)
{
	for (;;) {
		struct nf_conn *victim = nullptr;
		spin_lock_bh(&nf_conntrack_lock);
		struct nf_conntrack_tuple_hash *h;
		struct hlist_nulls_node *n;
		hlist_nulls_for_each_entry (h, n, &net->ct.dying, hnnode) {
			struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
			if (timer_pending(&ct->timeout)) {
				victim = ct;
				atomic_inc(&ct->ct_general.use);
				break;
			}
		}
		spin_unlock_bh(&nf_conntrack_lock);
		if (!victim)
			return;
		nf_ct_dying_kill(victim);
		nf_ct_put(victim);
	}
}

// Sizes the table from memory unless "hashsize" was given.
static void size_table(void)
{
	if (!nf_conntrack_htable_size) {
		u64 ram = (u64)totalram_pages << PAGE_SHIFT;
		unsigned int buckets = ram > (1ull << 30) ? 16384 : (unsigned int)(ram / 65536);
		if (buckets < 32)
			buckets = 32;
		nf_conntrack_htable_size = buckets;
		nf_conntrack_max = 4 * buckets;
	} else {
		// A table too large to allocate fails later; the limit must not wrap.
		u64 max = 8ull * nf_conntrack_htable_size;
		nf_conntrack_max = max > INT_MAX ? INT_MAX : (int)max;
	}
	printk("nf_conntrack version %s (%u buckets, %d max)\n", NF_CONNTRACK_VERSION, nf_conntrack_htable_size,
	       nf_conntrack_max);
}

static int start_globals(void)
{
	size_table();
	int ret = nf_conntrack_proto_start();
	if (ret < 0)
		return ret;
	ret = nf_conntrack_helper_start();
	if (ret < 0) {
		nf_conntrack_proto_fini();
		return ret;
	}
	atomic_set(&nf_conntrack_untracked.ct_general.use, 1);
	nf_conntrack_untracked.ct_net = &init_net;
	nf_conntrack_untracked.status = CT_CONFIRMED;
	return 0;
}

static void stop_globals(void)
{
	nf_conntrack_helper_stop();
	nf_conntrack_proto_fini();
}

extern "C" int nf_conntrack_net_start(struct net_namespace *net)
{
	bool initial = net_eq(net, &init_net);
	int ret;
	if (initial && (ret = start_globals()) < 0)
		return ret;
	struct nf_ct_netns *c = &net->ct;
	atomic_set(&c->count, 0);
	INIT_HLIST_NULLS_HEAD(&c->unconfirmed, 1u << 30);
	INIT_HLIST_NULLS_HEAD(&c->dying, (1u << 30) + 1);
	c->sysctl_checksum = 1;
	c->sysctl_log_invalid = 0;
	ret = -ENOMEM;
	c->stat = (struct nf_ct_stat *)kzalloc(sizeof(*c->stat), GFP_KERNEL);
	if (!c->stat)
		goto err_stat;
	c->slabname = ct_slab_name(net);
	if (!c->slabname)
		goto err_slabname;
	c->nf_conntrack_cachep = kmem_cache_create(c->slabname, sizeof(struct nf_conn), 0, SLAB_DESTROY_BY_RCU, nullptr);
	if (!c->nf_conntrack_cachep) {
		printk(KERN_ERR "Unable to create nf_conn slab cache\n");
		goto err_cache;
	}
	c->htable_size = nf_conntrack_htable_size;
	c->hash = (struct hlist_nulls_head *)nf_ct_alloc_hashtable(&c->htable_size, &c->hash_vmalloc);
	if (!c->hash) {
		printk(KERN_ERR "Unable to create nf_conntrack_hash\n");
		goto err_hash;
	}
	ret = nf_conntrack_expect_net_start(net);
	if (ret < 0)
		goto err_expect;
	ret = nf_ct_acct_net_start(net);
	if (ret < 0)
		goto err_acct;
	if (initial)
		nf_conntrack_core_publish();
	return 0;

err_acct:
	nf_conntrack_expect_net_stop(net);
err_expect:
	nf_ct_free_hashtable(c->hash, c->hash_vmalloc, c->htable_size);
	c->hash = nullptr;
err_hash:
	kmem_cache_destroy(c->nf_conntrack_cachep);
	c->nf_conntrack_cachep = nullptr;
err_cache:
	kfree(c->slabname);
	c->slabname = nullptr;
err_slabname:
	kfree(c->stat);
	c->stat = nullptr;
err_stat:
	if (initial)
		stop_globals();
	return ret;
}

extern "C" void nf_conntrack_net_stop(struct net_namespace *net)
{
	bool initial = net_eq(net, &init_net);
	if (initial)
		WRITE_ONCE(ip_ct_attach, nullptr);
	synchronize_net();
	// Packets still holding connections release them in their own time.
	for (;;) {
		nf_ct_iterate_cleanup(net, kill_any, nullptr);
		kill_dying(net);
		if (atomic_read(&net->ct.count) == 0)
			break;
		yield();
	}
	struct nf_ct_netns *c = &net->ct;
	nf_ct_free_hashtable(c->hash, c->hash_vmalloc, c->htable_size);
	c->hash = nullptr;
	nf_ct_acct_net_stop(net);
	nf_conntrack_expect_net_stop(net);
	kmem_cache_destroy(c->nf_conntrack_cachep);
	c->nf_conntrack_cachep = nullptr;
	kfree(c->slabname);
	c->slabname = nullptr;
	kfree(c->stat);
	c->stat = nullptr;
	if (initial) {
		WRITE_ONCE(nf_ct_destroy, nullptr);
		while (atomic_read(&nf_conntrack_untracked.ct_general.use) > 1)
			yield();
		stop_globals();
	}
}
