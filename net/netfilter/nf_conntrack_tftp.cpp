// The TFTP helper: a read or write request to a TFTP port makes the
// tracker expect the server's answer, which comes from a port of its own.
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/abi/in.h>
#include <orvane/byteorder.h>
#include <orvane/abi/socket.h>
#include <orvane/errno.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

// Keeps one helper per configured port and address family, and registers them with the connection
// tracker at init. The tracker then calls tftp_help for packets of matching connections; it reads
// the opcode and, for a read or write request, sets up one expectation, through the NAT hook when
// the connection is translated and directly otherwise. The ports array and its count ports_c drive
// registration and removal alike, so the count must not change between init and fini.
#define TFTP_PORT 69
#define TFTP_MAX_PORTS 8
#define TFTP_OPCODE_READ 1
#define TFTP_OPCODE_WRITE 2

extern "C" {
unsigned int (*nf_nat_tftp_hook)(struct skbuff *skb, enum ip_conntrack_info ctinfo,
				  struct nf_conntrack_expect *exp);
EXPORT_SYMBOL(nf_nat_tftp_hook);
}

namespace {

unsigned short ports[TFTP_MAX_PORTS];
unsigned int ports_c;
const struct param_array_desc ports_desc = {
	TFTP_MAX_PORTS, &ports_c, param_set_ushort, param_get_ushort, sizeof(unsigned short), ports,
};

struct nf_conntrack_helper tftp[TFTP_MAX_PORTS][2];
// One outstanding expectation per connection in class 0, the class tftp_help passes to
// nf_ct_expect_init; expect_class_max = 0 below says that no higher class exists.
const struct nf_conntrack_expect_limits tftp_exp_policy = {.max_expected = 1, .timeout = 5 * 60};

int tftp_help(struct skbuff *skb, unsigned int protoff, struct nf_conn *ct, enum ip_conntrack_info ctinfo)
{
	__be16 opcode;
	// The UDP header is 8 bytes, so the opcode is the first two bytes of payload. A packet too
	// short to hold it is accepted without an expectation.
	if (skb_copy_bits(skb, (int)protoff + 8, &opcode, sizeof(opcode)) < 0)
		return VERDICT_ACCEPT;
	u16 op = be16_to_cpu(opcode);
	if (op != TFTP_OPCODE_READ && op != TFTP_OPCODE_WRITE)
		return VERDICT_ACCEPT;
	struct nf_conntrack_expect *exp = nf_ct_expect_alloc(ct);
	if (!exp)
		return VERDICT_DROP;
	// From the server, any port, to the client's port.
	const struct nf_conntrack_tuple *t = &ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	// The null source port is the wildcard. The reply tuple already holds the addresses as the
	// server's answer will carry them, so its source is the server and its destination the
	// client's side.
	nf_ct_expect_init(exp, 0, (u8)nf_ct_l3num(ct), &t->src.u3, &t->dst.u3, IPPROTO_UDP, nullptr,
			  &t->dst.u.all);
	int ret = VERDICT_ACCEPT;
	// Read once, so that the pointer tested is also the pointer called even if the hook is cleared
	// meanwhile.
	auto nat = READ_ONCE(nf_nat_tftp_hook);
	if (nat && (ct->status & CT_NAT_MASK))
		ret = (int)nat(skb, ctinfo, exp);
	else if (nf_ct_expect_related(exp) != 0)
		ret = VERDICT_DROP;
	// Drops the reference from nf_ct_expect_alloc on success and failure alike.
	nf_ct_expect_put(exp);
	return ret;
}

// Unregisters the first n helpers, in pairs per port.
void unregister_first(unsigned int n)
{
	// Index k maps to port k / 2 and family k % 2, the order in which init registers: k = 3 is
	// tftp[1][1], the second port's IPv6 helper.
	for (unsigned int k = 0; k < n; k++)
		nf_conntrack_helper_unregister(&tftp[k / 2][k % 2]);
}

} // namespace

__module_param_call(tftp_ports, "nf_conntrack_tftp.ports", param_array_set, param_array_get, &ports_desc, 0400, 0);

extern "C" {

int nf_conntrack_tftp_init(void)
{
	// With no port given as a parameter the default is stored and counted, so fini later removes
	// its two helpers too.
	if (ports_c == 0)
		ports[ports_c++] = TFTP_PORT;
	for (unsigned int i = 0; i < ports_c; i++) {
		for (unsigned int j = 0; j < 2; j++) {
			struct nf_conntrack_helper *h = &tftp[i][j];
			memset(h, 0, sizeof(*h));
			h->tuple.src.l3num = j ? AF_INET6 : AF_INET;
			h->tuple.dst.protonum = IPPROTO_UDP;
			h->tuple.src.u.all = cpu_to_be16(ports[i]);
			h->expect_policy = &tftp_exp_policy;
			h->expect_class_max = 0;
			h->me = nullptr;
			h->help = tftp_help;
			// The index keeps names apart: ports 69 and 6969 give "tftp" and "tftp-1".
			if (ports[i] == TFTP_PORT)
				snprintf(h->name, sizeof(h->name), "tftp");
			else
				snprintf(h->name, sizeof(h->name), "tftp-%u", i);
			int ret = nf_conntrack_helper_register(h);
			if (ret) {
				printk("nf_ct_tftp: failed to register helper for pf: %u port: %u\n", h->tuple.src.l3num,
				       ports[i]);
				// The helpers registered so far number 2 * i + j: a failure at i = 1, j = 1 takes
				// out three and leaves the failed one alone.
				unregister_first(2 * i + j);
				return ret;
			}
		}
	}
	return 0;
}

void nf_conntrack_tftp_fini(void) { unregister_first(2 * ports_c); }

} // extern "C"
