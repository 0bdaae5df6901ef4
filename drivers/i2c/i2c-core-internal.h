// drivers/i2c/i2c-core-internal.h: what the core's files share.
#pragma once
#include <orvane/i2c.h>
#include <orvane/printk.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>

// Messages carry the device's driver and name in front.
#define i2c_dev_log(level, dev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(dev), dev_name(dev), ##__VA_ARGS__)

// A caller that must not sleep: inside an interrupt or a lock, or with
// interrupts off.
static inline bool i2c_cannot_sleep(void) { return preempt_count() != 0 || irqs_disabled(); }

// Ticks of one poll period for a timeout in microseconds: rounded up, at
// least one.
static inline u32 i2c_poll_period(u32 timeout_us)
{
	u32 t = timeout_us / 1000 + (timeout_us % 1000 ? 1 : 0);
	return t ? t : 1;
}

extern "C" {
// The placeholder driver's name, which adapter removal unregisters last.
extern const char i2c_dummy_name[];
}
