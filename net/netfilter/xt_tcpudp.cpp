// The built-in "tcp", "udp" and "udplite" matches of IPv4 and IPv6: port
// ranges, TCP flags and one TCP option.
#include <net/netfilter/x_tables.h>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/module.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/byteorder.h>

namespace {

// Each packet callback fetches its header through skb_header_pointer, then tests both ports with
// port_match and, for TCP, the flags and at most one option. False means no match; hotdrop is also
// set when the header cannot be read. Port ranges include both ends: port 85 in 80..90 gives true,
// and false when inverted. The check callbacks refuse a rule that carries inversion bits outside
// the mask for its match. The init and exit functions hand over the same table, built at compile
// time for both address families.
bool port_match(u16 lo, u16 hi, u16 port, bool invert) { return (port >= lo && port <= hi) != invert; }

// Whether the option list holds option; a short list sets hot-drop.
bool tcp_find_option(u8 option, const struct skbuff *skb, unsigned int thoff, unsigned int optlen, bool invert,
		     bool *hotdrop)
{
	u8 copy[40];
	if (optlen == 0)
		return invert;
	// Options start after the 20 fixed header bytes. The largest data offset gives 15 * 4 - 20 =
	// 40 bytes, which is what copy holds.
	const u8 *buf = (const u8 *)skb_header_pointer(skb, thoff + 20, optlen, copy);
	if (!buf) {
		*hotdrop = true;
		return false;
	}
	// Kinds 0 and 1 take one byte; other kinds carry their length in the next byte. A zero length,
	// or a length byte beyond the list, steps by 1 so that the walk ends. The bytes 2 4 5 180 1 3
	// are visited at 0, 4 and 5.
	for (unsigned int i = 0; i < optlen;) {
		if (buf[i] == option)
			return !invert;
		if (buf[i] < 2)
			i++;
		else
			i += i + 1 < optlen && buf[i + 1] ? buf[i + 1] : 1;
	}
	return invert;
}

bool tcp_mt(const struct skbuff *skb, const struct xt_match_args *par)
{
	auto *info = (const struct xt_tcp *)par->matchinfo;
	if (par->fragoff != 0) {
		// A fragment at offset 8 could rewrite the flags: drop it.
		if (par->fragoff == 1)
			*par->hotdrop = true;
		return false;
	}
	u8 copy[20];
	const u8 *th = (const u8 *)skb_header_pointer(skb, par->thoff, sizeof(copy), copy);
	if (!th) {
		*par->hotdrop = true;
		return false;
	}
	u16 sport = get_unaligned_be16(&th[0]), dport = get_unaligned_be16(&th[2]);
	if (!port_match(info->spts[0], info->spts[1], sport, info->invflags & XT_TCP_INV_SRCPT))
		return false;
	if (!port_match(info->dpts[0], info->dpts[1], dport, info->invflags & XT_TCP_INV_DSTPT))
		return false;
	// Fails when the comparison result equals the inversion. With mask 0x12 and compare 0x02,
	// flags 0x02 match and 0x12 do not; inversion swaps the two.
	if (((th[13] & info->flg_mask) == info->flg_cmp) == !!(info->invflags & XT_TCP_INV_FLAGS))
		return false;
	if (info->option) {
		unsigned int doff = th[12] >> 4;
		if (doff < 5) {
			*par->hotdrop = true;
			return false;
		}
		if (!tcp_find_option(info->option, skb, par->thoff, doff * 4 - 20, info->invflags & XT_TCP_INV_OPTION,
				     par->hotdrop))
			return false;
	}
	return true;
}

bool tcp_mt_check(const struct xt_match_check_args *par)
{
	auto *info = (const struct xt_tcp *)par->matchinfo;
	return !(info->invflags & ~XT_TCP_INV_MASK);
}

bool udp_mt(const struct skbuff *skb, const struct xt_match_args *par)
{
	auto *info = (const struct xt_udp *)par->matchinfo;
	// A later fragment carries no UDP header, so there are no ports to compare.
	if (par->fragoff != 0)
		return false;
	u8 copy[8];
	const u8 *uh = (const u8 *)skb_header_pointer(skb, par->thoff, sizeof(copy), copy);
	if (!uh) {
		*par->hotdrop = true;
		return false;
	}
	u16 sport = get_unaligned_be16(&uh[0]), dport = get_unaligned_be16(&uh[2]);
	return port_match(info->spts[0], info->spts[1], sport, info->invflags & XT_UDP_INV_SRCPT) &&
	       port_match(info->dpts[0], info->dpts[1], dport, info->invflags & XT_UDP_INV_DSTPT);
}

bool udp_mt_check(const struct xt_match_check_args *par)
{
	auto *info = (const struct xt_udp *)par->matchinfo;
	return !(info->invflags & ~XT_UDP_INV_MASK);
}

constexpr struct xt_match tcpudp_match(const char *name, u16 family, u16 proto, u32 size, bool tcp)
{
	struct xt_match m{};
	for (int i = 0; name[i]; i++)
		m.name[i] = name[i];
	m.match = tcp ? tcp_mt : udp_mt;
	m.checkentry = tcp ? tcp_mt_check : udp_mt_check;
	m.matchsize = size;
	m.proto = proto;
	m.family = family;
	return m;
}

struct xt_match tcpudp_mt_reg[] = {
	tcpudp_match("tcp", NFPROTO_IPV4, 6, sizeof(struct xt_tcp), true),
	tcpudp_match("tcp", NFPROTO_IPV6, 6, sizeof(struct xt_tcp), true),
	tcpudp_match("udp", NFPROTO_IPV4, 17, sizeof(struct xt_udp), false),
	tcpudp_match("udp", NFPROTO_IPV6, 17, sizeof(struct xt_udp), false),
	tcpudp_match("udplite", NFPROTO_IPV4, 136, sizeof(struct xt_udp), false),
	tcpudp_match("udplite", NFPROTO_IPV6, 136, sizeof(struct xt_udp), false),
};

} // namespace

extern "C" int xt_tcpudp_init(void) { return xt_register_matches(tcpudp_mt_reg, ARRAY_SIZE(tcpudp_mt_reg)); }
extern "C" void xt_tcpudp_fini(void) { xt_unregister_matches(tcpudp_mt_reg, ARRAY_SIZE(tcpudp_mt_reg)); }
subsys_initcall(xt_tcpudp_init);
