// The clients of the I2C controller's tree children: the board's clock is
// found by its node, and the children the boot refused left no client.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/i2c.h>
#include <orvane/of.h>
#include <orvane/string.h>

static int of_i2c_lookup(void)
{
	struct of_node *np = of_find_compatible_node(nullptr, nullptr, "dallas,ds1338");
	struct i2c_client *c = np ? of_find_i2c_device_by_node(np) : nullptr;
	printk(KERN_INFO "of_i2c_lookup: node %s, client %s\n", np ? np->full_name : "-",
	       c ? dev_name(&c->dev) : "-");
	int ok = c && c->addr == 0x68 && !strcmp(c->name, "ds1338") && c->dev.archdata.of_node == np;
	if (c)
		put_device(&c->dev);
	of_node_put(np);

	// Refused children: no client carries their nodes.
	struct of_node *bad = of_find_compatible_node(nullptr, nullptr, "acme,farchip");
	struct i2c_client *none = bad ? of_find_i2c_device_by_node(bad) : nullptr;
	if (none)
		put_device(&none->dev);
	of_node_put(bad);
	return ok && bad && !none ? 0 : -ENODEV;
}
KTEST_LATE(of_i2c_lookup);
