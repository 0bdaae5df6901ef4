// include/orvane/firmware.h: firmware images that drivers ask user space
// for by name, through a "firmware" class device per request.
#pragma once
#include <orvane/types.h>
#include <orvane/completion.h>
#include <orvane/sysfs.h>
#include <orvane/timer.h>

extern "C" {

struct device;
struct module;
struct page;

struct firmware {
	size_t size;
	const u8 *data;
	struct page **pages; // null for built-in data
};

// Status bits of a request.
enum {
	FW_STATUS_LOADING = 0,
	FW_STATUS_DONE = 1,
	FW_STATUS_ABORT = 2,
};

// One request in flight, the driver data of its "firmware" class device.
struct firmware_request {
	char *fw_id;
	struct completion completion;
	struct bin_attribute attr_data;
	struct firmware *fw;
	unsigned long status;
	struct page **pages;
	int nr_pages;
	int page_array_size;
	struct timer timeout;
};

// 0 with *fw set, or -EINVAL, -ENOMEM, -ENOENT, a registration error;
// *fw is null on failure.
int request_firmware(const struct firmware **fw, const char *name, struct device *device);
// Runs the request in a thread "firmware/<name>" and calls cont once, with
// the image or null; the image is released when cont returns.
int request_firmware_nowait(struct module *module, int uevent, const char *name, struct device *device,
			    void *context, void (*cont)(const struct firmware *fw, void *context));
void release_firmware(const struct firmware *fw);
int _request_firmware(const struct firmware **fw, const char *name, struct device *device, int uevent);

// The class and its "timeout" file; run among the start-up calls.
int firmware_class_init(void);
void firmware_class_exit(void);
}
