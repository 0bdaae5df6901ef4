// include/orvane/attribute_container.h: containers that give every device
// they match a companion class device carrying their attributes.
#pragma once
#include <orvane/device.h>

extern "C" {

// The container only receives trigger calls and makes no companions.
#define ATTRIBUTE_CONTAINER_NO_CLASSDEVS 0x1u

struct attribute_container {
	struct list_head node;        // on the global container list
	struct klist containers;      // companion records; pins their devices
	struct device_class *cls;     // class of the companions
	const struct attribute_group *grp;
	struct device_attribute **attrs; // null-terminated; never with grp
	int (*match)(struct attribute_container *cont, struct device *dev);
	unsigned long flags;
};

static inline int attribute_container_no_classdevs(const struct attribute_container *cont)
{
	return (cont->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS) != 0;
}

typedef int (*container_companion_fn)(struct attribute_container *cont, struct device *dev,
				      struct device *classdev);

int attribute_container_register(struct attribute_container *cont);
// 0, or -EBUSY while companions remain.
[[nodiscard]] int attribute_container_unregister(struct attribute_container *cont);
struct attribute_container *attribute_container_classdev_to_container(struct device *classdev);
// No reference is taken on the answer.
struct device *attribute_container_find_class_device(struct attribute_container *cont, struct device *dev);

// Creates the companions of every matching container: with fn, fn is
// called for each new companion; without, the companion is added with its
// attributes.
void container_companions_add(struct device *dev, container_companion_fn fn);
// fn for each companion of dev (classdev null for a container without).
void container_companions_trigger(struct device *dev, container_companion_fn fn);
// fn for each container matching dev.
void container_trigger_matching(struct device *dev, int (*fn)(struct attribute_container *, struct device *));
// Takes dev's companions off their containers: fn for each, or without fn
// removes their attributes and unregisters them.
void container_companions_remove(struct device *dev, container_companion_fn fn);

// The container's attributes on a companion already added; the first error.
int attribute_container_add_attrs(struct device *classdev);
void attribute_container_remove_attrs(struct device *classdev);
}
