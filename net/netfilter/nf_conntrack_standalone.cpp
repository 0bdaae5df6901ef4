// Connection tracking as each namespace shows it: the per-namespace start
// and stop run for every namespace by the network core, the connection and
// statistics listings under /proc/net, and the tracking settings under
// /proc/sys/net/netfilter (the global limit also as
// /proc/sys/net/nf_conntrack_max in the initial namespace).
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <net/net_namespace.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/sysctl.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/jiffies.h>
#include <orvane/errno.h>

namespace {

// Lists a namespace's connections and counters under /proc/net and exposes its settings through
// sysctl. A listing walks the hash table bucket by bucket under the RCU read lock, keeping its
// place in ct_iter_state, and takes a reference on a connection only while printing it. The
// per-namespace start brings up the connection table first, then the proc files, then the sysctls
// that point into it; the stop goes the other way, so the table outlives its readers.
struct ct_iter_state {
	// Must stay first: the seq_file_net helpers treat the private area as a seq_net_private.
	struct seq_net_private p;
	unsigned int bucket;
};

// The first record of the first non-empty bucket.
struct hlist_nulls_node *ct_get_first(struct seq_file *seq)
{
	struct net_namespace *net = seq_file_net(seq);
	auto *st = (struct ct_iter_state *)seq->private_data;
	// Size and table are read again at each step, because nf_conntrack_set_hashsize can swap them
	// during a walk.
	for (st->bucket = 0; st->bucket < READ_ONCE(net->ct.htable_size); st->bucket++) {
		struct hlist_nulls_node *n = rcu_dereference(READ_ONCE(net->ct.hash)[st->bucket].first);
		// An empty bucket's head is itself an end marker, not a null pointer.
		if (!is_a_nulls(n))
			return n;
	}
	return nullptr;
}

// A chain ends in its own bucket's marker; another bucket's means the
// record moved while we walked, so the current chain starts over.
struct hlist_nulls_node *ct_get_next(struct seq_file *seq, struct hlist_nulls_node *head)
{
	struct net_namespace *net = seq_file_net(seq);
	auto *st = (struct ct_iter_state *)seq->private_data;
	head = rcu_dereference(head->next);
	// Loops over empty buckets too. In bucket 5, marker 5 moves on to bucket 6, while marker 9
	// leaves the cursor at 5 and reads that chain again from its head.
	while (is_a_nulls(head)) {
		if (likely(hlist_nulls_ended_in(head, st->bucket)))
			st->bucket++;
		if (st->bucket >= READ_ONCE(net->ct.htable_size))
			return nullptr;
		head = rcu_dereference(READ_ONCE(net->ct.hash)[st->bucket].first);
	}
	return head;
}

// Counts from the start of the table each time, so resuming at pos 1000 steps over 1000 records.
// Reply records count too, although ct_seq_show prints nothing for them. A position past the end
// gives null.
struct hlist_nulls_node *ct_get_idx(struct seq_file *seq, loff_t pos)
{
	struct hlist_nulls_node *head = ct_get_first(seq);
	while (head && pos) {
		head = ct_get_next(seq, head);
		pos--;
	}
	return head;
}

void *ct_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(rcu_read_side)
{
	// Taken even when no record is found, since seq_file calls stop after start in either case.
	rcu_read_lock();
	return ct_get_idx(seq, *pos);
}

void *ct_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return ct_get_next(seq, (struct hlist_nulls_node *)v);
}

void ct_seq_stop(struct seq_file *, void *) RELEASE_SHARED(rcu_read_side) { rcu_read_unlock(); }

// Prints the connection, in the order of its fields; stops at the first
// print that does not fit (the stream repeats the record in a larger
// buffer).
void ct_print(struct seq_file *s, const struct nf_conn *ct)
{
	const struct nf_conntrack_l3proto *l3proto = __nf_ct_l3proto_find(nf_ct_l3num(ct));
	const struct nf_conntrack_l4proto *l4proto = __nf_ct_l4proto_find(nf_ct_l3num(ct), nf_ct_protonum(ct));
	// The signed 32-bit difference survives a jiffies wrap: expiry 0x10 with jiffies at 0xfffffff0
	// gives 32 ticks left. Without a pending timer the time shows as 0.
	long secs = timer_pending(&ct->timeout) ? (long)(s32)(ct->timeout.expiry - (u32)jiffies) / HZ : 0;
	if (seq_printf(s, "%-8s %u %-8s %u %ld ", l3proto->name, nf_ct_l3num(ct), l4proto->name, nf_ct_protonum(ct),
		       secs))
		return;
	// Optional hook; UDP has no state to print and leaves it null.
	if (l4proto->print_conntrack && l4proto->print_conntrack(s, ct))
		return;
	if (print_tuple(s, &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple, l3proto, l4proto))
		return;
	if (seq_print_acct(s, ct, IP_CT_DIR_ORIGINAL))
		return;
	if (!(ct->status & CT_SEEN_REPLY) && seq_puts(s, "[UNREPLIED] "))
		return;
	if (print_tuple(s, &ct->tuplehash[IP_CT_DIR_REPLY].tuple, l3proto, l4proto))
		return;
	if (seq_print_acct(s, ct, IP_CT_DIR_REPLY))
		return;
	if ((ct->status & CT_ASSURED) && seq_puts(s, "[ASSURED] "))
		return;
	if (seq_printf(s, "mark=%u ", ct->mark))
		return;
	// The count includes the reference ct_seq_show holds while printing.
	seq_printf(s, "use=%u\n", (unsigned int)atomic_read(&ct->ct_general.use));
}

int ct_seq_show(struct seq_file *s, void *v)
{
	auto *hash = hlist_nulls_entry((struct hlist_nulls_node *)v, struct nf_conntrack_tuple_hash, hnnode);
	// Once per connection, at its original record.
	if (hash->tuple.dst.dir != IP_CT_DIR_ORIGINAL)
		return 0;
	struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(hash);
	// The slab cache is SLAB_DESTROY_BY_RCU, so memory reached here may belong to a connection
	// already being freed. A count of zero must not be raised again; the record is skipped and the
	// listing goes on.
	if (unlikely(!atomic_inc_not_zero(&ct->ct_general.use)))
		return 0;
	ct_print(s, ct);
	// This may drop the last reference, so ct must not be used afterwards.
	nf_ct_put(ct);
	return 0;
}

constinit const struct seq_iter_ops ct_seq_ops = {
	.start = ct_seq_start,
	.stop = ct_seq_stop,
	.next = ct_seq_next,
	.show = ct_seq_show,
};

int ct_open(struct inode *inode, struct file *file)
{
	// The size covers the whole iterator state, not just its seq_net_private part; seq_release_net
	// undoes this open.
	return seq_open_net(inode, file, &ct_seq_ops, sizeof(struct ct_iter_state));
}

constinit const struct file_operations ct_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ct_open,
	.release = seq_release_net,
};

// One processor: the header and one line.
int ct_cpu_seq_show(struct seq_file *seq, void *)
{
	auto *net = (struct net_namespace *)seq->private_data;
	const struct nf_ct_stat *st = net->ct.stat;
	seq_puts(seq, "entries  searched found new invalid ignore delete delete_list insert insert_failed drop "
		      "early_drop icmp_error  expect_new expect_create expect_delete\n");
	// Values are in hex and must keep the order of the header's 16 columns. The first is the live
	// connection count, the rest come from the namespace's statistics.
	seq_printf(seq,
		   "%08x  %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x  %08x %08x %08x \n",
		   (unsigned int)atomic_read(&net->ct.count), st->searched, st->found, st->new_, st->invalid,
		   st->ignore, st->delete_, st->delete_list, st->insert, st->insert_failed, st->drop, st->early_drop,
		   st->icmp_error, st->expect_new, st->expect_create, st->expect_delete);
	return 0;
}

int ct_cpu_seq_open(struct inode *inode, struct file *file) { return single_open_net(inode, file, ct_cpu_seq_show); }

constinit const struct file_operations ct_cpu_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ct_cpu_seq_open,
	.release = single_release_net,
};

// Bounds for nf_conntrack_log_invalid; proc_dointvec_minmax refuses a write outside 0 to 255.
int log_invalid_proto_min = 0;
int log_invalid_proto_max = 255;

const struct sysctl_path_entry net_path[] = {{"net", 0}, {}};
const struct sysctl_path_entry net_netfilter_path[] = {{"net", 0}, {"netfilter", 0}, {}};

// The global limit as the initial namespace shows it under /proc/sys/net.
struct sysctl_table nf_ct_netfilter_table[] = {
	{0, "nf_conntrack_max", &nf_conntrack_max, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};
// Set only while the initial namespace's settings are registered.
struct sysctl_table_header *nf_ct_netfilter_header;

// Copied per namespace; the entries named by the indexes get the
// namespace's fields.
enum { CT_SYSCTL_COUNT = 1, CT_SYSCTL_BUCKETS, CT_SYSCTL_CHECKSUM, CT_SYSCTL_LOG_INVALID };
// The enum's indexes must match the order here: entry 0 is the global limit, so COUNT starts at 1.
// Null data pointers are filled in by ct_sysctl_start on the copy. The two limits keep their
// global addresses, so a write in one namespace changes them for all.
const struct sysctl_table nf_ct_sysctl_table[] = {
	{0, "nf_conntrack_max", &nf_conntrack_max, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{0, "nf_conntrack_count", nullptr, sizeof(int), 0444, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	 nullptr},
	{0, "nf_conntrack_buckets", nullptr, sizeof(unsigned int), 0444, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{0, "nf_conntrack_checksum", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	 nullptr},
	{0, "nf_conntrack_log_invalid", nullptr, sizeof(unsigned int), 0644, nullptr, nullptr, proc_dointvec_minmax,
	 nullptr, &log_invalid_proto_min, &log_invalid_proto_max},
	{0, "nf_conntrack_expect_max", &nf_ct_expect_limit, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 nullptr, nullptr, nullptr},
	{},
};

// Registers the global limit once, for the initial namespace, then a private copy of the table for
// each one. Failure undoes what was registered and returns -ENOMEM.
int ct_sysctl_start(struct net_namespace *net)
{
	bool initial = net_eq(net, &init_net);
	if (initial) {
		nf_ct_netfilter_header = register_net_sysctl_table(&init_net, net_path, nf_ct_netfilter_table);
		if (!nf_ct_netfilter_header)
			goto err_global;
	}
	{
		// The copy includes the empty entry that ends the table. The enclosing block keeps the
		// jumps to the labels below from crossing this initialisation, which C++ forbids.
		auto *table = (struct sysctl_table *)kmemdup(nf_ct_sysctl_table, sizeof(nf_ct_sysctl_table), GFP_KERNEL);
		if (!table)
			goto err_dup;
		table[CT_SYSCTL_COUNT].data = &net->ct.count;
		table[CT_SYSCTL_BUCKETS].data = &net->ct.htable_size;
		table[CT_SYSCTL_CHECKSUM].data = &net->ct.sysctl_checksum;
		table[CT_SYSCTL_LOG_INVALID].data = &net->ct.sysctl_log_invalid;
		// On success the copy must live as long as the registration; ct_sysctl_stop finds it again
		// through the header.
		net->ct.sysctl_header = register_net_sysctl_table(net, net_netfilter_path, table);
		if (net->ct.sysctl_header)
			return 0;
		kfree(table);
	}
err_dup:
	if (initial) {
		unregister_net_sysctl_table(nf_ct_netfilter_header);
		nf_ct_netfilter_header = nullptr;
	}
err_global:
	printk("nf_conntrack: can't register to sysctl.\n");
	return -ENOMEM;
}

void ct_sysctl_stop(struct net_namespace *net)
{
	// Fetched before unregistering, which gives up the header. The table itself is freed only
	// after that, since its entries are reachable until then.
	struct sysctl_table *table = net->ct.sysctl_header->caller_table;
	unregister_net_sysctl_table(net->ct.sysctl_header);
	net->ct.sysctl_header = nullptr;
	kfree(table);
	if (net_eq(net, &init_net)) {
		unregister_net_sysctl_table(nf_ct_netfilter_header);
		nf_ct_netfilter_header = nullptr;
	}
}

// With no id and a size of 0, the network core allocates no storage for this subsystem; its state
// lives in net->ct.
struct pernet_methods nf_conntrack_net_ops = {
	.list = {},
	.init = nf_conntrack_pernet_start,
	.exit = nf_conntrack_pernet_stop,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

int nf_conntrack_pernet_start(struct net_namespace *net)
{
	int ret = nf_conntrack_net_start(net);
	if (ret < 0)
		return ret;
	// The connection list is readable by owner and group only, the statistics below by everyone.
	if (!proc_net_fops_create(net, "nf_conntrack", 0440, &ct_file_ops))
		goto err_proc;
	if (!proc_create("nf_conntrack", 0444, net->proc_net_stat, &ct_cpu_seq_fops))
		goto err_proc_stat;
	if (ct_sysctl_start(net) < 0)
		goto err_sysctl;
	return 0;

// Each label undoes one step and falls into the next, in reverse order of the setup.
// ct_sysctl_start has already cleaned up after itself.
err_sysctl:
	remove_proc_entry("nf_conntrack", net->proc_net_stat);
err_proc_stat:
	proc_net_remove(net, "nf_conntrack");
err_proc:
	nf_conntrack_net_stop(net);
	return -ENOMEM;
}

// Removes the sysctls and proc files before the table, because both refer to fields that
// nf_conntrack_net_stop tears down.
void nf_conntrack_pernet_stop(struct net_namespace *net)
{
	ct_sysctl_stop(net);
	remove_proc_entry("nf_conntrack", net->proc_net_stat);
	proc_net_remove(net, "nf_conntrack");
	nf_conntrack_net_stop(net);
}

// Registering runs the start for namespaces that already exist, then for each one created later;
// unregistering runs the stop for those still present.
int nf_conntrack_pernet_register(void) { return register_pernet_subsys(&nf_conntrack_net_ops); }

void nf_conntrack_pernet_unregister(void) { unregister_pernet_subsys(&nf_conntrack_net_ops); }

}
