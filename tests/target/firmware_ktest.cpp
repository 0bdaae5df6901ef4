// The firmware loader against its guest agent: with the uevent helper
// pointed at /tests/fw_helper, a request for the agent's image comes back
// whole and in one mapped range, and a name the agent refuses (one that
// climbs out of a directory) ends in -ENOENT with nothing left behind.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/firmware.h>
#include <orvane/kobject_uevent.h>
#include <orvane/printk.h>
#include <orvane/string.h>

namespace {

constexpr size_t image_bytes = 5000;

int check_image(const struct firmware *fw)
{
	if (fw->size != image_bytes || !fw->data)
		return -EINVAL;
	for (size_t i = 0; i < image_bytes; i++) {
		if (fw->data[i] != (u8)(i * 7 + 3))
			return -EIO;
	}
	return 0;
}

int run_requests(struct device *dev)
{
	const struct firmware *fw = nullptr;
	int err = request_firmware(&fw, "orvane-test.fw", dev);
	if (err) {
		printk("firmware_load: request answered %d\n", err);
		return err;
	}
	err = check_image(fw);
	release_firmware(fw);
	if (err) {
		printk("firmware_load: image check %d\n", err);
		return err;
	}
	fw = (const struct firmware *)1;
	err = request_firmware(&fw, "../orvane-test.fw", dev);
	if (err != -ENOENT || fw) {
		printk("firmware_load: refused name answered %d\n", err);
		return err ? err : -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" int firmware_load(void)
{
	char saved[UEVENT_HELPER_PATH_LEN];
	memcpy(saved, uevent_helper, sizeof(saved));
	strlcpy(uevent_helper, "/tests/fw_helper", sizeof(uevent_helper));
	uevent_helper_changed();
	struct device *dev = root_device_register("fwtest");
	int err = IS_ERR(dev) ? (int)PTR_ERR(dev) : run_requests(dev);
	if (!IS_ERR(dev))
		root_device_unregister(dev);
	memcpy(uevent_helper, saved, sizeof(saved));
	uevent_helper_changed();
	return err;
}
KTEST_LATE(firmware_load);
