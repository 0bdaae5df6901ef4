// Stand-ins for the hook core's socket-option registry.
#include <orvane/netfilter.h>
#include <orvane/errno.h>

static nf_sockopt_entry *nf_tables_test_opts; // the one range registered

// Keeps the range.
extern "C" int nf_register_sockopt(struct nf_sockopt_entry *reg) { return nf_tables_test_opts = reg, 0; }
// Forgets it.
extern "C" void nf_unregister_sockopt(struct nf_sockopt_entry *) { nf_tables_test_opts = nullptr; }
// Hands a set option in the range to it.
extern "C" int nf_setsockopt(struct sock *sk, u8 pf, int opt, const_io_buf v, unsigned int len)
{
	nf_sockopt_entry *r = nf_tables_test_opts;
	return r && r->pf == pf && opt >= r->set_optmin && opt < r->set_optmax ? r->set(sk, opt, v, len) : -ENOPROTOOPT;
}
// Hands a get option in the range to it.
extern "C" int nf_getsockopt(struct sock *sk, u8 pf, int opt, io_buf v, int *len)
{
	nf_sockopt_entry *r = nf_tables_test_opts;
	return r && r->pf == pf && opt >= r->get_optmin && opt < r->get_optmax ? r->get(sk, opt, v, len) : -ENOPROTOOPT;
}
