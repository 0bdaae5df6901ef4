// include/orvane/transport_class.h: transport classes, attribute containers
// whose companions carry the parameters of an interconnect.
#pragma once
#include <orvane/attribute_container.h>

extern "C" {

struct transport_class {
	// Embedded by value, so a pointer to this member leads back to the whole class through
	// class_to_transport_class.
	struct device_class cls;
	int (*setup)(struct transport_class *tc, struct device *dev, struct device *classdev);
	int (*configure)(struct transport_class *tc, struct device *dev, struct device *classdev);
	int (*remove)(struct transport_class *tc, struct device *dev, struct device *classdev);
};

struct transport_container {
	struct attribute_container ac;
	const struct attribute_group *statistics;
};

// A transport class without companions: its container only sees triggers.
struct anon_transport_class {
	struct transport_class tclass;
	// A bare attribute_container, not one inside a transport_container:
	// attribute_container_to_transport_container must not be applied to it, since no statistics
	// pointer follows.
	struct attribute_container container;
};

static inline struct transport_class *class_to_transport_class(struct device_class *cls)
{
	// Valid only for a cls that sits inside a transport_class; the cast checks nothing at run
	// time.
	return container_of(cls, struct transport_class, cls);
}

static inline struct transport_container *attribute_container_to_transport_container(struct attribute_container *ac)
{
	return container_of(ac, struct transport_container, ac);
}

// Registration can fail, and nodiscard makes the compiler warn when a caller drops the result.
[[nodiscard]] int transport_class_register(struct transport_class *tc);
void transport_class_unregister(struct transport_class *tc);
[[nodiscard]] int anon_transport_class_register(struct anon_transport_class *atc);
void anon_transport_class_unregister(struct anon_transport_class *atc);

// These five triggers return void, so a caller learns nothing of a failure from them.
void transport_setup_device(struct device *dev);
void transport_add_device(struct device *dev);
void transport_configure_device(struct device *dev);
void transport_remove_device(struct device *dev);
void transport_destroy_device(struct device *dev);
}
