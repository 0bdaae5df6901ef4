// include/orvane/of_device.h: devices described by the tree, as platform
// devices that carry their node, and the tree side of their matching,
// module alias and uevent variables.
#pragma once
#include <orvane/types.h>
#include <orvane/platform_device.h>

extern "C" {
struct of_node;
struct of_match_entry;
struct uevent_env;

// A tree device is a platform device whose device record holds its node.
#define of_device platform_device
#define to_of_device(d) to_platform_device(d)

static inline struct of_node *of_device_node(const struct device *dev) { return dev->archdata.of_node; }

const struct of_match_entry *of_match_device(const struct of_match_entry *matches, const struct device *dev);
struct platform_device *of_dev_get(struct platform_device *dev);
void of_dev_put(struct platform_device *dev);
int of_device_register(struct platform_device *ofdev);
void of_device_unregister(struct platform_device *ofdev);
// The full alias length; at most len bytes are written.
ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len);
// 0, -ENODEV (no device or node) or -ENOMEM.
int of_device_uevent_vars(struct device *dev, struct uevent_env *env);
}
