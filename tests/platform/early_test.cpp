// Early platform devices: requested ids from boot-option values, probing by
// class string in id order, names given before the bus has the devices.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "fake_printk.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/platform_device.h>

namespace {

std::vector<std::string> probed;
int refuse_id = 99;

int early_probe(platform_device *p)
{
	probed.push_back(dev_name(&p->dev));
	return p->id == refuse_id ? -EIO : 0;
}

} // namespace

TEST(early_platform, option_values_choose_the_requested_id)
{
	static platform_driver pdrv = {};
	pdrv.driver.name = "tmu";
	struct {
		const char *buf;
		int id;
	} cases[] = {
		{nullptr, EARLY_PLATFORM_ID_UNSET},
		{"tmu", -1},
		{"tmu.3", 3},
		{"tmu.", EARLY_PLATFORM_ID_ERROR},
		{"tmu.3x", EARLY_PLATFORM_ID_ERROR},
		{"tmux", EARLY_PLATFORM_ID_ERROR},
		{"other", EARLY_PLATFORM_ID_UNSET}, // not this driver's: unchanged
	};
	for (auto &c : cases) {
		early_platform_driver e = {"timer", &pdrv, {}, 0};
		early_platform_driver_register(&e, c.buf);
		EXPECT_EQ(e.requested_id, c.id) << (c.buf ? c.buf : "(none)");
		list_del(&e.list);
	}
}

TEST(early_platform, probing_takes_requested_ids_first_then_counts_up)
{
	static platform_driver pdrv = {};
	pdrv.probe = early_probe;
	pdrv.driver.name = "tmu";
	static platform_device devs[4];
	const int ids[] = {2, 0, 1, 5};
	platform_device *list[4];
	for (int i = 0; i < 4; i++) {
		devs[i] = {};
		devs[i].name = "tmu";
		devs[i].id = ids[i];
		list[i] = &devs[i];
	}
	early_platform_add_devices(list, 4);
	early_platform_add_devices(list, 1); // listed already: skipped
	early_platform_driver e = {"timer", &pdrv, {}, 0};
	early_platform_driver_register(&e, "tmu.2");
	probed.clear();
	refuse_id = 1;
	fake_printk_clear();
	EXPECT_EQ(early_platform_driver_probe("timer", 3), 3);
	EXPECT_EQ(probed, (std::vector<std::string>{"tmu.2", "tmu.0", "tmu.1", "tmu.5"}));
	EXPECT_NE(strstr(fake_printk_log, "<4>timer: unable to probe tmu.1 early.\n"), nullptr) << fake_printk_log;
	EXPECT_EQ(early_platform_driver_probe("serial", 3), 0);
	// A second round offers only the device whose probe failed.
	probed.clear();
	EXPECT_EQ(early_platform_driver_probe("timer", 3), 0);
	EXPECT_EQ(probed, std::vector<std::string>{"tmu.1"});

	// A value that did not parse is reported when the class is probed.
	early_platform_driver_register(&e, "tmu.x");
	fake_printk_clear();
	early_platform_driver_probe("timer", 1);
	EXPECT_NE(strstr(fake_printk_log, "<4>timer: unable to parse tmu parameter\n"), nullptr) << fake_printk_log;
	list_del(&e.list);
	early_platform_cleanup();
	for (auto &d : devs)
		EXPECT_EQ(d.dev.devres_head.next, nullptr);
}
