// TFTP NAT: the server answers from a new port to the client's translated
// address; the data connection is bound to follow its master.
#include <net/netfilter/nf_nat.h>
#include <orvane/bug.h>
#include <orvane/netfilter.h>
#include <orvane/rcupdate.h>

static unsigned int tftp_nat_help(struct skbuff *, enum ip_conntrack_info, struct nf_conntrack_expect *exp)
{
	const struct nf_conn *ct = exp->master;
	exp->saved_proto = ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.src.u.udp.port;
	exp->dir = IP_CT_DIR_REPLY;
	exp->expectfn = nf_nat_follow_master;
	if (nf_ct_expect_related_report(exp, 0, 0) != 0)
		return VERDICT_DROP;
	return VERDICT_ACCEPT;
}

extern "C" int nf_nat_tftp_init(void)
{
	BUG_ON(nf_nat_tftp_hook != nullptr);
	rcu_assign_pointer(nf_nat_tftp_hook, tftp_nat_help);
	return 0;
}

extern "C" void nf_nat_tftp_fini(void)
{
	rcu_assign_pointer(nf_nat_tftp_hook, nullptr);
	synchronize_rcu();
}
