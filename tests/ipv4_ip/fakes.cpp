// Stand-ins for the neighbours of the IPv4 packet path that are written
// alongside it (route cache, reassembly, options, ICMP, the statistics
// tables): each records what it was asked and answers what the test set.
#include "ip_fixture.h"
#include <cstdlib>

namespace ipt {
fake_state fk;
}
using ipt::fk;

extern "C" {
int snmp_mib_init(struct snmp_mib_pair *mib, size_t size)
{
	mib->copy[0] = static_cast<unsigned long *>(calloc(1, size));
	mib->copy[1] = static_cast<unsigned long *>(calloc(1, size));
	return 0;
}

int ip_route_input(struct skbuff *skb, __be32, __be32, u8, struct net_device *)
{
	fk.route_input_calls++;
	if (fk.route_input_err)
		return fk.route_input_err;
	skb->dst = dst_clone(&fk.input_route->dst);
	return 0;
}

int ip_route_output_flow(struct net_namespace *, struct ip_dst **rp, struct flow_key *flp, struct sock *, int)
{
	fk.last_flow = *flp;
	if (!fk.output_route)
		return -ENETUNREACH;
	dst_clone(&fk.output_route->dst);
	*rp = fk.output_route;
	return 0;
}

int ip_route_output_key(struct net_namespace *net, struct ip_dst **rp, struct flow_key *flp)
{
	return ip_route_output_flow(net, rp, flp, nullptr, 0);
}

void ip_route_send_redirect(struct skbuff *) { fk.redirects++; }

void icmp_send(struct skbuff *, int type, int code, __be32 info)
{
	fk.icmps.push_back({ type, code, be32_to_cpu(info) });
}

void icmp_count_out(struct net_namespace *, unsigned char type) { fk.icmp_out.push_back(type); }

int ip_defrag(struct skbuff *skb, u32 user)
{
	fk.defrag_users.push_back(user);
	if (fk.defrag_result)
		kfree_skb(skb);
	return fk.defrag_result;
}

int ip_options_parse(struct net_namespace *, struct ip_option_set *, struct skbuff *) { return fk.options_parse_err; }
int ip_options_source_route_input(struct skbuff *) { return 0; }
void ip_options_write(struct skbuff *, struct ip_option_set *, __be32, struct ip_dst *, int) { fk.options_written++; }
void ip_options_strip_uncopied(struct skbuff *) { fk.options_stripped++; }
void ip_options_forward(struct skbuff *) { fk.options_forwarded++; }
int ip_options_reply(struct ip_option_set *dopt, struct skbuff *)
{
	dopt->optlen = 0;
	dopt->srr = 0;
	return 0;
}
}

// The net.core debug-message switch (its sysctl table is not linked here).
