// drivers/of/of_i2c.cpp: the clients an I2C controller's tree node
// describes as its children, and finding a client by its node.
#include <orvane/i2c.h>
#include <orvane/of.h>
#include <orvane/of_irq.h>
#include <orvane/kmod.h>
#include <orvane/printk.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <asm/irq.h>

extern "C" {

void of_i2c_register_devices(struct i2c_adapter *adap)
{
	struct of_node *parent = adap->dev.archdata.of_node;
	if (!parent)
		return;
	struct device *dev = &adap->dev;
	for (struct of_node *child = of_get_next_child(parent, nullptr); child;
	     child = of_get_next_child(parent, child)) {
		// An empty record: the client takes a copy of it.
		static const struct dev_archdata empty_archdata {};
		struct i2c_board_record info {};
		if (of_modalias_node(child, nullptr, info.type, sizeof(info.type)) < 0) {
			printk(KERN_ERR "%s %s: of_i2c: modalias failure on %s\n", dev_driver_string(dev), dev_name(dev),
			       child->full_name);
			continue;
		}
		int len = 0;
		const be32 *reg = (const be32 *)of_get_property(child, "reg", &len);
		if (!reg || len < 4) {
			printk(KERN_ERR "%s %s: of_i2c: invalid reg on %s\n", dev_driver_string(dev), dev_name(dev),
			       child->full_name);
			continue;
		}
		u32 addr = be32_to_cpu(*reg);
		if (addr > 0x3ff) {
			printk(KERN_ERR "%s %s: of_i2c: invalid addr=%x on %s\n", dev_driver_string(dev), dev_name(dev),
			       addr, child->full_name);
			continue;
		}
		info.addr = (u16)addr;
		info.irq = (int)irq_of_parse_and_map(child, 0);
		info.of_node = of_node_get(child);
		info.archdata = &empty_archdata;
		(void)request_module("%s%s", "i2c:", info.type);
		if (!i2c_new_device(adap, &info)) {
			printk(KERN_ERR "%s %s: of_i2c: Failure registering %s\n", dev_driver_string(dev), dev_name(dev),
			       child->full_name);
			of_node_put(child);
			if (info.irq)
				irq_dispose_mapping((unsigned int)info.irq);
		}
	}
}
EXPORT_SYMBOL(of_i2c_register_devices);

static int node_matches(struct device *dev, void *data) { return dev->archdata.of_node == data; }

struct i2c_client *of_find_i2c_device_by_node(struct of_node *node)
{
	struct device *dev = bus_find_device(&i2c_bus_type, nullptr, node, node_matches);
	if (!dev)
		return nullptr;
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		put_device(dev);
	return client;
}
EXPORT_SYMBOL(of_find_i2c_device_by_node);

}
