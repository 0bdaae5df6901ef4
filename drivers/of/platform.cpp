// The board's tree as platform devices: a device per available node under
// the SoC and local buses, with its register windows translated and its
// interrupts mapped; and drivers written against tree tables, wrapped
// into platform drivers named "of:" and their name.
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/ioport.h>
#include <orvane/kobject_uevent.h>
#include <orvane/atomic.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/irq.h>
#include "of_private.h"

namespace {

// Names of devices whose first address does not translate.
atomic_t bus_no_reg_magic = ATOMIC_INIT(0);

// "%llx.%s" from the first address when it translates, else the node's
// name and the next number; allocated, or null.
char *make_bus_id(struct of_node *np)
{
	const be32 *reg = (const be32 *)of_priv::get_known(np, of_priv::PROP_REG, nullptr);
	if (reg) {
		u64 addr = of_translate_address(np, reg);
		if (addr != OF_BAD_ADDR)
			return kasprintf(GFP_KERNEL, "%llx.%s", (unsigned long long)addr, np->name);
	}
	int magic = atomic_inc_return(&bus_no_reg_magic) - 1;
	return kasprintf(GFP_KERNEL, "%s.%d", np->name, magic);
}

// Wrappers of a tree driver's methods as platform driver methods.
of_platform_driver *to_of_driver(struct driver_desc *drv)
{
	return container_of(to_platform_driver(drv), of_platform_driver, platform_driver);
}

int of_platform_probe(struct platform_device *pdev)
{
	of_platform_driver *drv = to_of_driver(pdev->dev.driver);
	const of_match_entry *match = of_match_device(drv->driver.of_match_table, &pdev->dev);
	// Another driver may still take it.
	if (!match)
		return -EINVAL;
	return drv->probe(pdev, match);
}

void of_platform_shutdown(struct platform_device *pdev)
{
	to_of_driver(pdev->dev.driver)->shutdown(pdev);
}

bool fits(struct of_node *np, const of_match_entry *matches) { return of_match_node(matches, np) != nullptr; }

int bus_children(struct of_node *bus, const of_match_entry *matches, struct device *parent)
{
	int rc = 0;
	for (of_node *child = of_get_next_child(bus, nullptr); child; child = of_get_next_child(bus, child)) {
		struct platform_device *dev = of_platform_device_create(child, nullptr, parent);
		if (!dev)
			continue;
		if (fits(child, matches)) {
			rc = bus_children(child, matches, &dev->dev);
			if (rc) {
				of_node_put(child);
				break;
			}
		}
	}
	return rc;
}

// The tree bus type made by of_bus_type_setup.

ssize_t devspec_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", dev->archdata.of_node->full_name);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", dev->archdata.of_node->name);
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	// The alias, cut to leave room for the newline and the terminator.
	ssize_t len = of_device_modalias(dev, buf, PAGE_SIZE - 2);
	if (len < 0)
		return len;
	if (len > (ssize_t)PAGE_SIZE - 3)
		len = PAGE_SIZE - 3;
	buf[len] = '\n';
	buf[len + 1] = '\0';
	return len + 1;
}

struct device_attribute of_platform_device_attrs[] = {
	{{"devspec", nullptr, 0444}, devspec_show, nullptr},
	{{"name", nullptr, 0444}, name_show, nullptr},
	{{"modalias", nullptr, 0444}, modalias_show, nullptr},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

int of_bus_match(struct device *dev, struct driver_desc *drv)
{
	return drv->of_match_table && of_match_device(drv->of_match_table, dev) != nullptr;
}

of_platform_driver *of_driver_of(struct driver_desc *drv) { return container_of(drv, of_platform_driver, driver); }

int of_bus_probe(struct device *dev)
{
	of_platform_driver *drv = of_driver_of(dev->driver);
	if (!drv->probe)
		return -ENODEV;
	struct platform_device *ofdev = of_dev_get(to_platform_device(dev));
	const of_match_entry *match = of_match_device(drv->driver.of_match_table, dev);
	int error = match ? drv->probe(ofdev, match) : -ENODEV;
	if (error)
		of_dev_put(ofdev);
	return error;
}

int of_bus_remove(struct device *dev)
{
	if (dev->driver && of_driver_of(dev->driver)->remove)
		of_driver_of(dev->driver)->remove(to_platform_device(dev));
	return 0;
}

void of_bus_shutdown(struct device *dev)
{
	if (dev->driver && of_driver_of(dev->driver)->shutdown)
		of_driver_of(dev->driver)->shutdown(to_platform_device(dev));
}

int of_bus_suspend(struct device *dev, u32 state)
{
	if (dev->driver && of_driver_of(dev->driver)->suspend)
		return of_driver_of(dev->driver)->suspend(to_platform_device(dev), state);
	return 0;
}

int of_bus_resume(struct device *dev)
{
	if (dev->driver && of_driver_of(dev->driver)->resume)
		return of_driver_of(dev->driver)->resume(to_platform_device(dev));
	return 0;
}

} // namespace

extern "C" {

struct platform_device *of_device_alloc(struct of_node *np, const char *bus_id, struct device *parent)
{
	// The counting keeps what it works out for the first few windows and
	// interrupts: only a node with more is read again for the rest.
	constexpr int kept = 4;
	struct resource regs[kept], temp_res;
	const be32 *first = nullptr;
	int num_reg = of_address_to_resource_from(np, 0, &regs[0], &first) == 0;
	while (num_reg && of_address_to_resource(np, num_reg, num_reg < kept ? &regs[num_reg] : &temp_res) == 0)
		num_reg++;
	// A first window in memory made from the first cells of "reg" starts at
	// their translation, which the name is made from: it is not translated
	// again. The record keeps its own copy of the name it is added under.
	char *name;
	if (bus_id)
		name = kasprintf(GFP_KERNEL, "%s", bus_id);
	else if (num_reg && (regs[0].flags & IORESOURCE_MEM) &&
		 first == of_priv::get_known(np, of_priv::PROP_REG, nullptr))
		name = kasprintf(GFP_KERNEL, "%llx.%s", (unsigned long long)regs[0].start, np->name);
	else
		name = make_bus_id(np);
	struct platform_device *dev = name ? platform_device_alloc(name, -1) : nullptr;
	kfree(name);
	if (!dev)
		return nullptr;
	unsigned int virqs[kept];
	int num_irq = 0;
	// Before the first interrupt's controller has an interrupt host nothing
	// would map, and asking would only report each node's failure. The
	// first interrupt is mapped from the look-up that found its controller.
	of_irq_spec spec;
	if (!of_irq_map_one(np, 0, &spec)) {
		unsigned int virq = VIRQ_NONE;
		if (irq_find_host(spec.controller))
			virq = irq_create_of_mapping(spec.controller, spec.specifier, spec.size);
		of_node_put(spec.controller);
		for (; virq; virq = irq_of_parse_and_map(np, ++num_irq))
			if (num_irq < kept)
				virqs[num_irq] = virq;
	}
	if (num_reg || num_irq) {
		auto *res = (struct resource *)kzalloc(sizeof(struct resource) * (num_reg + num_irq), GFP_KERNEL);
		if (!res) {
			platform_device_put(dev);
			return nullptr;
		}
		dev->num_resources = (u32)(num_reg + num_irq);
		dev->resource = res;
		for (int i = 0; i < num_reg; i++) {
			if (i < kept)
				res[i] = regs[i];
			else
				WARN_ON(of_address_to_resource(np, i, &res[i]));
		}
		struct resource *irqs = res + num_reg;
		for (int i = 0; i < num_irq; i++) {
			if (i < kept)
				of_irq_resource_set(np, virqs[i], &irqs[i]);
			else
				WARN_ON(!of_irq_to_resource(np, i, &irqs[i]));
		}
	}
	dev->dev.archdata.of_node = of_node_get(np);
	dev->dev.parent = parent;
	if (dev_set_name(&dev->dev, "%s", dev->name)) {
		platform_device_put(dev);
		return nullptr;
	}
	return dev;
}

struct platform_device *of_platform_device_create(struct of_node *np, const char *bus_id, struct device *parent)
{
	if (!of_device_is_available(np))
		return nullptr;
	struct platform_device *dev = of_device_alloc(np, bus_id, parent);
	if (!dev)
		return nullptr;
	dev->dev.coherent_dma_mask = 0xffffffffull;
	*dev->dev.dma_mask = 0xffffffffull;
	dev->dev.bus = &platform_bus_type;
	// Its windows are claimed in the resource tree like any platform
	// device's; with id -1 the name stays as the node gave it.
	if (platform_device_add(dev)) {
		platform_device_put(dev);
		return nullptr;
	}
	return dev;
}

}

namespace {
int match_node(struct device *dev, void *data) { return dev->archdata.of_node == data; }
} // namespace

extern "C" {

struct platform_device *of_find_device_by_node(struct of_node *np)
{
	struct device *dev = bus_find_device(&platform_bus_type, nullptr, np, match_node);
	return dev ? to_platform_device(dev) : nullptr;
}

int of_register_platform_driver(struct of_platform_driver *drv)
{
	struct platform_driver *pd = &drv->platform_driver;
	pd->driver = drv->driver;
	size_t len = strlen(drv->driver.name) + 5;
	char *name = (char *)kmalloc(len, GFP_KERNEL);
	if (!name)
		return -ENOMEM;
	snprintf(name, len, "of:%s", drv->driver.name);
	pd->driver.name = name;
	pd->probe = drv->probe ? of_platform_probe : nullptr;
	pd->remove = drv->remove;
	pd->suspend = drv->suspend;
	pd->resume = drv->resume;
	pd->shutdown = drv->shutdown ? of_platform_shutdown : nullptr;
	int ret = platform_driver_register(pd);
	if (ret) {
		kfree(name);
		pd->driver.name = nullptr;
	}
	return ret;
}

void of_unregister_platform_driver(struct of_platform_driver *drv)
{
	platform_driver_unregister(&drv->platform_driver);
	kfree((void *)drv->platform_driver.driver.name);
	drv->platform_driver.driver.name = nullptr;
}

int of_register_driver(struct of_platform_driver *drv, struct bus_type *bus)
{
	if (bus == &platform_bus_type)
		return of_register_platform_driver(drv);
	drv->driver.bus = bus;
	return driver_register(&drv->driver);
}

void of_unregister_driver(struct of_platform_driver *drv)
{
	if (drv->driver.bus && drv->driver.bus != &platform_bus_type)
		driver_unregister(&drv->driver);
	else
		of_unregister_platform_driver(drv);
}

int of_platform_bus_probe(struct of_node *root, const struct of_match_entry *matches, struct device *parent)
{
	if (WARN_ON(!matches || matches == OF_NO_DEEP_PROBE))
		return -EINVAL;
	root = root ? of_node_get(root) : of_find_node_by_path("/");
	if (!root)
		return -EINVAL;
	int rc = 0;
	if (fits(root, matches)) {
		struct platform_device *dev = of_platform_device_create(root, nullptr, parent);
		if (dev)
			rc = bus_children(root, matches, &dev->dev);
	} else {
		for (of_node *child = of_get_next_child(root, nullptr); child;
		     child = of_get_next_child(root, child)) {
			if (!fits(child, matches))
				continue;
			struct platform_device *dev = of_platform_device_create(child, nullptr, parent);
			if (!dev)
				continue;
			rc = bus_children(child, matches, &dev->dev);
			if (rc) {
				of_node_put(child);
				break;
			}
		}
	}
	of_node_put(root);
	return rc;
}

int of_bus_type_setup(struct bus_type *bus, const char *name)
{
	bus->name = name;
	bus->match = of_bus_match;
	bus->probe = of_bus_probe;
	bus->remove = of_bus_remove;
	bus->suspend = of_bus_suspend;
	bus->resume = of_bus_resume;
	bus->shutdown = of_bus_shutdown;
	bus->dev_attrs = of_platform_device_attrs;
	return bus_register(bus);
}

}

EXPORT_SYMBOL(of_device_alloc);
EXPORT_SYMBOL(of_platform_device_create);
EXPORT_SYMBOL(of_find_device_by_node);
EXPORT_SYMBOL(of_register_platform_driver);
EXPORT_SYMBOL(of_unregister_platform_driver);
EXPORT_SYMBOL(of_register_driver);
EXPORT_SYMBOL(of_unregister_driver);
EXPORT_SYMBOL(of_platform_bus_probe);
EXPORT_SYMBOL(of_bus_type_setup);
