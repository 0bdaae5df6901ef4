// include/orvane/of_platform.h: turning the board's tree into platform
// devices, and drivers written against tree matching.
#pragma once
#include <orvane/types.h>
#include <orvane/of_device.h>

extern "C" {
struct of_node;
struct of_match_entry;

struct of_platform_driver {
	int (*probe)(struct platform_device *dev, const struct of_match_entry *match);
	int (*remove)(struct platform_device *dev);
	int (*suspend)(struct platform_device *dev, u32 state);
	int (*resume)(struct platform_device *dev);
	void (*shutdown)(struct platform_device *dev);
	struct driver_desc driver; // driver.of_match_table: the driver's table
	struct platform_driver platform_driver;
};

// The bus walker's table value that asks for no deep probe: refused.
#define OF_NO_DEEP_PROBE ((const struct of_match_entry *)~0ul)

// A device with resources, not yet registered, or null.
struct platform_device *of_device_alloc(struct of_node *np, const char *bus_id, struct device *parent);
// A registered device, or null (node not available, no memory, add failed).
struct platform_device *of_platform_device_create(struct of_node *np, const char *bus_id, struct device *parent);
// Referenced, or null.
struct platform_device *of_find_device_by_node(struct of_node *np);

int of_register_platform_driver(struct of_platform_driver *drv);
void of_unregister_platform_driver(struct of_platform_driver *drv);
int of_register_driver(struct of_platform_driver *drv, struct bus_type *bus);
void of_unregister_driver(struct of_platform_driver *drv);

// Creates devices for the nodes under root (null: "/") that fit matches,
// and every available child of such bus nodes: 0 or the first error.
int of_platform_bus_probe(struct of_node *root, const struct of_match_entry *matches, struct device *parent);
// Makes bus a tree bus type named name and registers it.
int of_bus_type_setup(struct bus_type *bus, const char *name);
}
