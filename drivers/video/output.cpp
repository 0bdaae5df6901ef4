// drivers/video/output.cpp: the "video_output" class, one device per display
// connector; its "state" attribute reads the connector's status and asks
// the display driver for a new state.
#include <orvane/video_output.h>
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/ctype.h>
#include <orvane/kernel.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Publishes devices whose state attribute is served by callbacks in a caller-supplied
// output_properties. Registration allocates one record with the generic device embedded in it; the
// attribute handlers and the release get from the device back to the record with container_of. A
// read calls get_status, a write stores the request in the record and then calls set_state. The
// record belongs to the device's reference count, and the class release frees it.
struct output_device *to_output(struct device *dev) { return container_of(dev, struct output_device, dev); }

ssize_t state_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct output_device *od = to_output(dev);
	if (!od->props)
		return 0;
	return sprintf(buf, "%.8x\n", od->props->get_status(od));
}

// One number, optionally followed by a single white-space character.
ssize_t state_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct output_device *od = to_output(dev);
	char *end;
	unsigned long request = simple_strtoul(buf, &end, 0);
	size_t size = (size_t)(end - buf);
	if (!size)
		return -EINVAL; // no number at all
	// "1\n" parses to size 1, takes the newline and matches count 2. "1 2" stops at 2 of 3 bytes
	// and is refused.
	if (size < count && isspace((unsigned char)*end))
		size++;
	if (size != count)
		return -EINVAL;
	if (od->props) {
		// set_state gets just the record, so the request has to be stored first.
		od->request_state = (int)request;
		od->props->set_state(od);
	}
	return (ssize_t)count;
}

struct device_attribute video_output_attrs[] = {
	{{"state", nullptr, (umode_t)0644}, state_show, state_store},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

void video_output_release(struct device *dev) { kfree(to_output(dev)); }

struct device_class video_output_class = {
	.name = "video_output",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = video_output_attrs,
	.dev_release = video_output_release,
};

} // namespace

extern "C" {

int video_output_class_init(void) { return class_register(&video_output_class); }
core_initcall(video_output_class_init);

struct output_device *video_output_register(const char *name, struct device *parent, void *devdata,
					    const struct output_properties *op)
{
	struct output_device *od = (struct output_device *)kzalloc(sizeof(*od), GFP_KERNEL);
	if (!od)
		return (struct output_device *)ERR_PTR(-ENOMEM);
	// The pointer alone is kept, so op must stay valid as long as the device can be read or
	// written.
	od->props = op;
	od->dev.dev_class = &video_output_class;
	od->dev.parent = parent;
	dev_set_drvdata(&od->dev, devdata);
	int err = dev_set_name(&od->dev, "%s", name);
	if (err) {
		// device_register has not run yet, so the record is freed directly here.
		kfree(od);
		return (struct output_device *)ERR_PTR(err);
	}
	err = device_register(&od->dev);
	if (err) {
		// The last reference frees the record through the class release.
		put_device(&od->dev);
		return (struct output_device *)ERR_PTR(err);
	}
	return od;
}
EXPORT_SYMBOL(video_output_register);

void video_output_unregister(struct output_device *od)
{
	if (!od)
		return;
	// Drops the registration's reference; od may be gone when this returns.
	device_unregister(&od->dev);
}
EXPORT_SYMBOL(video_output_unregister);
}
