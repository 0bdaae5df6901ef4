// The 8250 driver's tests run over the real serial core and terminal core:
// the VFS, the driver model and the "tty" class are booted before any
// test, as the board's start-up does before the driver comes.
#include "s8250_fakes.h"
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include "tty_boot.h"
#include <orvane/device.h>
#include <orvane/fs.h>
#include <orvane/tty.h>

namespace {
struct TtyBoot : ::testing::Environment {
	void SetUp() override { tty_test_boot(); }
};
const auto *boot = ::testing::AddGlobalTestEnvironment(new TtyBoot);

int same_devt(struct device *dev, void *data) { return dev->devt == *(u32 *)data; }
} // namespace

void s8250_fakes_reset()
{
	fake_sysrq_keys.clear();
	fake_sysrq_ttys.clear();
}

bool s8250_has_device(unsigned line)
{
	u32 devt = MKDEV(4, 64 + line);
	struct device *dev = class_find_device(tty_class, nullptr, &devt, same_devt);
	if (dev)
		put_device(dev);
	return dev != nullptr;
}

extern "C" {
// The ioremap stand-in maps into test buffers: nothing to undo.
void iounmap(volatile void *) {}
}
