// Stand-in until the SoC helpers land: the soc node's bus frequency and the
// register block's base, read from the tree on each call.
#include <asm/fsl_soc.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/byteorder.h>

extern "C" {

u32 fsl_get_sys_freq(void)
{
	struct of_node *soc = of_find_node_by_type(nullptr, "soc");
	if (!soc)
		return ~0u;
	u32 freq = ~0u;
	int len = 0;
	const be32 *p = (const be32 *)of_get_property(soc, "clock-frequency", &len);
	if (p && len == 4 && be32_to_cpu(*p))
		freq = be32_to_cpu(*p);
	else if ((p = (const be32 *)of_get_property(soc, "bus-frequency", &len)) && len == 4)
		freq = be32_to_cpu(*p);
	of_node_put(soc);
	return freq;
}

u64 get_immrbase(void)
{
	struct of_node *soc = of_find_node_by_type(nullptr, "soc");
	if (!soc)
		return ~0ull;
	u64 base = ~0ull;
	int len = 0;
	const be32 *cells = (const be32 *)of_get_property(soc, "#address-cells", &len);
	u32 child = cells && len == 4 ? be32_to_cpu(*cells) : 2;
	const be32 *ranges = (const be32 *)of_get_property(soc, "ranges", &len);
	if (ranges && len >= (int)(4 * (child + 1)))
		base = of_translate_address(soc, ranges + child);
	of_node_put(soc);
	return base;
}

}
