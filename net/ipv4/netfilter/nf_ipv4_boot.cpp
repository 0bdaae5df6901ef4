// The IPv4 packet filter comes up in one fixed order, each part after
// those it builds on: the family glue, tracking tables per namespace, the
// TFTP helper, defragmentation, IPv4 tracking, the rule tables, NAT and its
// table, TFTP NAT. A part that fails leaves out what needs it.
#include <net/netfilter/nf_nat.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/netfilter/ip_tables.h>
#include <orvane/init.h>
#include <orvane/printk.h>

namespace {

struct boot_step {
	const char *name;
	int (*start)(void);
};

constexpr boot_step steps[] = {
	{"family glue", nf_ip_glue_init},
	{"tracking", nf_conntrack_pernet_register},
	{"TFTP helper", nf_conntrack_tftp_init},
	{"defragmentation", nf_defrag_ipv4_init},
	{"IPv4 tracking", nf_conntrack_l3proto_ipv4_init},
	{"rule tables", ip_tables_init},
	{"NAT", nf_nat_init},
	{"NAT table", nf_nat_rule_init},
	{"TFTP NAT", nf_nat_tftp_init},
};

} // namespace

// Every step needs the ones before it, so the first failure ends the
// sequence and undoes nothing: what came up keeps working.
static int nf_ipv4_boot(void)
{
	for (const boot_step &s : steps) {
		int err = s.start();
		if (err < 0) {
			printk(KERN_ERR "netfilter: IPv4 %s failed to start (%d)\n", s.name, err);
			return err;
		}
	}
	return 0;
}
module_init(nf_ipv4_boot);
