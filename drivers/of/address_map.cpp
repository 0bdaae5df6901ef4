// A node's register windows mapped, kept apart from the translation so
// that the flat-tree users of the translation do not pull the mapper in.
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/ioport.h>
#include <orvane/export.h>
#include <asm/io-map.h>

extern "C" void __iomem *of_iomap(struct of_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	return ioremap(res.start, (unsigned long)(res.end - res.start + 1));
}

EXPORT_SYMBOL(of_iomap);
