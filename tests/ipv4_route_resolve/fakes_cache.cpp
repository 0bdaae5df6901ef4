// A stand-in for the route cache the resolver inserts into (written
// alongside): one small table of chains, insertion at the head, deletion,
// the statistics, the entry methods and the tunables at their defaults.
#include "fixture.h"
#include <algorithm>
#include <orvane/jiffies.h>

// The entry's own references go with it.
static void fake_route_destroy(struct dst *dst)
{
	auto *rt = reinterpret_cast<ip_dst *>(dst);
	if (rt->idev)
		in_dev_put(rt->idev);
}

extern "C" {
static route_hash_bucket fake_buckets[16];
struct route_hash_bucket *route_hash_table = fake_buckets;
unsigned int route_hash_mask = 15;
unsigned int route_hash_log = 4;
struct route_cache_stats rt_cache_stat;
struct dst_methods ipv4_route_methods = {
	.family = 2,
	.protocol = 0x0800,
	.gc_thresh = ~0U,
	.destroy = fake_route_destroy,
	.update_pmtu = ip_route_update_pmtu,
};
struct dst_methods ipv4_dst_blackhole_methods = {
	.family = 2,
	.protocol = 0x0800,
	.destroy = fake_route_destroy,
};
int ip_rt_min_pmtu = 552;
int ip_rt_mtu_expires = 600000;
int ip_rt_min_advmss = 256;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = 20;
int ip_rt_redirect_silence = 20480;
int ip_rt_error_cost = 1000;
int ip_rt_error_burst = 5000;

int fake_insert_error;
std::vector<ip_dst *> fake_inserted;
int fake_deletes;

unsigned int route_hash(__be32 daddr, __be32 saddr, int idx, int genid)
{
	return ((daddr ^ saddr ^ (u32)idx ^ (u32)genid) * 2654435761U >> 16) & route_hash_mask;
}

bool rt_is_expired(struct ip_dst *rth)
{
	return rth->rt_genid != rt_genid(dev_net(rth->dst.dev)) ||
	       (rth->dst.expires && time_after_eq(jiffies, rth->dst.expires));
}

int route_cache_insert(unsigned int hash, struct ip_dst *rt, struct ip_dst **rp, struct skbuff *skb)
{
	if (fake_insert_error) {
		dst_release(&rt->dst);
		__dst_free(&rt->dst);
		return fake_insert_error;
	}
	rt->dst.next = route_hash_table[hash].chain ? &route_hash_table[hash].chain->dst : nullptr;
	route_hash_table[hash].chain = rt;
	fake_inserted.push_back(rt);
	if (rp)
		*rp = rt;
	else
		skb->dst = &rt->dst;
	return 0;
}

void route_cache_delete(unsigned int hash, struct ip_dst *rt)
{
	fake_deletes++;
	dst_release(&rt->dst);
	for (ip_dst **p = &route_hash_table[hash].chain; *p; p = (ip_dst **)&(*p)->dst.next)
		if (*p == rt) {
			*p = (ip_dst *)rt->dst.next;
			break;
		}
	fake_inserted.erase(std::remove(fake_inserted.begin(), fake_inserted.end(), rt), fake_inserted.end());
	__dst_free(&rt->dst);
}

// Empties the table: unused entries are destroyed now, the others go to
// the destination collector.
void fake_cache_clear(void)
{
	for (auto &b : fake_buckets) {
		while (ip_dst *rt = b.chain) {
			b.chain = (ip_dst *)rt->dst.next;
			if (atomic_read(&rt->dst.__refcnt) == 0)
				dst_destroy(&rt->dst);
			else
				__dst_free(&rt->dst);
		}
	}
	fake_inserted.clear();
	fake_deletes = 0;
	fake_insert_error = 0;
	rt_cache_stat = {};
}
}
