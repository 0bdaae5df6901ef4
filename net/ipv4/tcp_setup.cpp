// net/ipv4/tcp_setup.cpp: bringing TCP up. The socket hash tables sized
// from memory (or "thash_entries="), the memory and table limits that
// follow from them, the control socket of every namespace for the
// stateless replies, and the default congestion control.
#include <orvane/bootmem.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/inet_common.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <orvane/timer.h>

namespace {

// Requested established buckets; 0 sizes the table from memory.
unsigned long thash_entries;

constexpr unsigned int EHASH_LOCKS = 256;
constexpr unsigned long EHASH_DEFAULT_LIMIT = 512 * 1024;
constexpr unsigned long BHASH_LIMIT = 64 * 1024;
// Above 512 MB a bucket per 8 KB of memory, below it per 32 KB.
constexpr unsigned long LARGE_MEMORY_PAGES = 128 * 1024;

// The pages TCP may use in all and the per-socket buffer limits.
void tcp_size_memory_limits(void)
{
	unsigned long nr = totalram_pages - totalhigh_pages;
	unsigned long low = nr < 65536 ? nr : 65536;
	u64 limit = ((u64)(low >> 8) * (nr >> 8)) >> 1;
	if (limit < 128)
		limit = 128;
	if (limit > 715827882)
		limit = 715827882;
	int l = (int)limit;
	sysctl_tcp_mem[0] = l / 4 * 3;
	sysctl_tcp_mem[1] = l;
	sysctl_tcp_mem[2] = l / 4 * 6;

	// 1/128 of the pressure threshold, in bytes, at most 4 MB.
	u64 share = limit * 32 < 4194304 ? limit * 32 : 4194304;
	sysctl_tcp_wmem[0] = 4096;
	sysctl_tcp_wmem[1] = 16384;
	sysctl_tcp_wmem[2] = (int)(share > 65536 ? share : 65536);
	sysctl_tcp_rmem[0] = 4096;
	sysctl_tcp_rmem[1] = 87380;
	sysctl_tcp_rmem[2] = (int)(share > 87380 ? share : 87380);
}

int tcp_ipv4_net_init(struct net_namespace *net)
{
	return inet_ctl_sock_create(&net->ipv4.tcp_sock, PF_INET, SOCK_RAW, IPPROTO_TCP, net);
}

void tcp_ipv4_net_exit(struct net_namespace *net)
{
	sk_release_kernel(net->ipv4.tcp_sock);
	net->ipv4.tcp_sock = nullptr;
}

void tcp_ipv4_net_exit_batch(struct list_head *)
{
	inet_twsk_purge(&tcp_hashinfo, &tcp_death_row, AF_INET);
}

constinit pernet_methods tcp_sk_ops = {
	.list = {},
	.init = tcp_ipv4_net_init,
	.exit = tcp_ipv4_net_exit,
	.exit_batch = tcp_ipv4_net_exit_batch,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

int thash_entries_setup(char *str)
{
	if (!str)
		return 0;
	thash_entries = simple_strtoul(str, &str, 0);
	return 1;
}

void tcp_init_tables(void)
{
	atomic_set(&tcp_sockets_allocated, 0);
	atomic_set(&tcp_orphan_count, 0);

	tcp_hashinfo.bind_bucket_cachep =
		kmem_cache_create("tcp_bind_bucket", sizeof(struct bind_bucket), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!tcp_hashinfo.bind_bucket_cachep)
		panic("tcp_init: Cannot alloc tcp_bind_bucket cache.");

	int scale = totalram_pages >= LARGE_MEMORY_PAGES ? 13 : 15;
	unsigned int shift = 0, mask = 0;
	// A chain head of 0 is an empty chain ending in its own bucket's
	// marker: the established table comes cleared; a bind bucket is
	// cleared and its lock set up at its first use.
	tcp_hashinfo.ehash = (struct established_bucket *)boot_hash_table_alloc(
		"TCP established", sizeof(struct established_bucket), thash_entries, scale, 0, nullptr, &mask,
		thash_entries ? 0 : EHASH_DEFAULT_LIMIT);
	tcp_hashinfo.ehash_mask = mask;

	tcp_hashinfo.ehash_locks = (spinlock_t *)kmalloc(EHASH_LOCKS * sizeof(spinlock_t), GFP_KERNEL);
	if (!tcp_hashinfo.ehash_locks)
		panic("TCP: failed to alloc ehash_locks");
	for (unsigned int i = 0; i < EHASH_LOCKS; i++)
		spin_lock_init(&tcp_hashinfo.ehash_locks[i]);
	tcp_hashinfo.ehash_locks_mask = EHASH_LOCKS - 1;

	tcp_hashinfo.bhash = (struct bind_hash_bucket *)boot_hash_table_alloc(
		"TCP bind", sizeof(struct bind_hash_bucket), tcp_hashinfo.ehash_mask + 1, scale, HASH_NOZERO, &shift,
		nullptr, BHASH_LIMIT);
	tcp_hashinfo.bhash_size = 1u << shift;
	if (inet_bhash_owe_setup(&tcp_hashinfo))
		panic("TCP: failed to alloc the bind table's record");

	u32 cnt = tcp_hashinfo.ehash_mask + 1;
	tcp_death_row.sysctl_max_tw_buckets = (int)(cnt / 2);
	// A timer needs its base before its first arming.
	setup_timer(&tcp_death_row.twcal_timer, inet_twdr_twcal_tick, (unsigned long)&tcp_death_row);
	setup_timer(&tcp_death_row.tw_timer, inet_twdr_hangman, (unsigned long)&tcp_death_row);
	sysctl_tcp_max_orphans = (int)(cnt / 2);
	sysctl_max_syn_backlog = (int)(cnt / 256 > 128 ? cnt / 256 : 128);

	tcp_size_memory_limits();

	printk("<6>TCP: Hash tables configured (established %u bind %u)\n", cnt, tcp_hashinfo.bhash_size);
	// Reno is built in and its name free at boot.
	(void)tcp_register_congestion_control(&tcp_reno);
}

void tcp_ipv4_init(void)
{
	inet_hashinfo_init(&tcp_hashinfo);
	if (register_pernet_subsys(&tcp_sk_ops))
		panic("Failed to create the TCP control socket.\n");
}

int tcp_cc_default_init(void) { return tcp_cc_set_default("cubic"); }

} // extern "C"
