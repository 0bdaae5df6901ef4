// include/orvane/video_output.h: the "video_output" class, one device per
// display connector with its "state" attribute.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>

extern "C" {
struct output_device;

struct output_properties {
	int (*set_state)(struct output_device *od);
	int (*get_status)(struct output_device *od);
};

struct output_device {
	int request_state;
	const struct output_properties *props;
	struct device dev;
};

struct output_device *video_output_register(const char *name, struct device *parent, void *devdata,
					    const struct output_properties *op);
void video_output_unregister(struct output_device *od);
// Start-up: registers the class.
int video_output_class_init(void);
}
