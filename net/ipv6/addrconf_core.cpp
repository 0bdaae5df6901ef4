// IPv6 address classification, shared by the IPv6 transports that modules
// bring.
#include <net/ipv6.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>

namespace {
// Sorts an IPv6 address into type bits with its scope packed into the same word. The top 32 bits
// settle most prefixes, and the lower words are read only for what is left. The tests depend on
// their order, as the later ones rely on the earlier prefixes being gone.
constexpr int scoped(int type, int scope) { return type | IPV6_ADDR_SCOPE_TYPE(scope); }
} // namespace

extern "C" int __ipv6_addr_type(const struct in6_addr *addr)
{
	const u32 w0 = be32_to_cpu(addr->s6_addr32[0]);

	// Prefixes 001 to 110: global unicast.
	if ((w0 & 0xE0000000) != 0x00000000 && (w0 & 0xE0000000) != 0xE0000000)
		return scoped(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);

	if ((w0 & 0xFF000000) == 0xFF000000) {
		// The scope is the low nibble of the second byte: ff05::2 gives 0xff050000 and scope 5.
		int scope = (w0 >> 16) & 0x0f;
		switch (scope) {
		case IPV6_ADDR_SCOPE_NODELOCAL:
			return scoped(IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK, scope);
		case IPV6_ADDR_SCOPE_LINKLOCAL:
			return scoped(IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL, scope);
		case IPV6_ADDR_SCOPE_SITELOCAL:
			return scoped(IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL, scope);
		default:
			return scoped(IPV6_ADDR_MULTICAST, scope);
		}
	}
	// Ten bits are compared, so fe80 through febf all match.
	if ((w0 & 0xFFC00000) == 0xFE800000)
		return scoped(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_LINKLOCAL);
	if ((w0 & 0xFFC00000) == 0xFEC00000)
		return scoped(IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_SITELOCAL);
	// Unique local addresses.
	if ((w0 & 0xFE000000) == 0xFC000000)
		return scoped(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);

	if (addr->s6_addr32[0] | addr->s6_addr32[1])
		return scoped(IPV6_ADDR_RESERVED, IPV6_ADDR_SCOPE_GLOBAL);
	if (addr->s6_addr32[2] == 0) {
		// The unspecified address is the one result that carries no scope bits.
		if (addr->s6_addr32[3] == 0)
			return IPV6_ADDR_ANY;
		if (addr->s6_addr32[3] == cpu_to_be32(1))
			return scoped(IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_LINKLOCAL);
		return scoped(IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
	}
	if (addr->s6_addr32[2] == cpu_to_be32(0x0000ffff))
		return scoped(IPV6_ADDR_MAPPED, IPV6_ADDR_SCOPE_GLOBAL);
	return scoped(IPV6_ADDR_RESERVED, IPV6_ADDR_SCOPE_GLOBAL);
}
EXPORT_SYMBOL(__ipv6_addr_type);
