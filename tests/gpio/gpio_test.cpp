// The line table over model controllers: ranges fixed and dynamic, the
// request rules, directions, values and the debug listing.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/gpio.h>
#include <orvane/device.h>
#include <orvane/module.h>
#include <orvane/seq_file.h>
#include <orvane/errno.h>

namespace {

// A controller of up to 32 lines: a value and a direction bit per line.
struct ModelChip {
	// Must stay the first member: model_of casts the chip pointer that a callback receives
	// straight back to the ModelChip.
	struct gpiochip chip{};
	u32 values = 0, outputs = 0;
	int requests = 0, frees = 0;
	// What m_request returns; a test sets an error here to make the controller refuse a line.
	int request_result = 0;
};

ModelChip *model_of(struct gpiochip *c) { return reinterpret_cast<ModelChip *>(c); }
int m_request(struct gpiochip *c, unsigned)
{
	model_of(c)->requests++;
	return model_of(c)->request_result;
}
void m_free(struct gpiochip *c, unsigned) { model_of(c)->frees++; }
// Offsets are relative to the chip, not global numbers. Only the direction bit is cleared; the
// line keeps its value.
int m_input(struct gpiochip *c, unsigned o)
{
	model_of(c)->outputs &= ~(1u << o);
	return 0;
}
int m_output(struct gpiochip *c, unsigned o, int v)
{
	model_of(c)->outputs |= 1u << o;
	model_of(c)->values = (model_of(c)->values & ~(1u << o)) | ((v ? 1u : 0u) << o);
	return 0;
}
int m_get(struct gpiochip *c, unsigned o) { return (model_of(c)->values >> o) & 1; }
void m_set(struct gpiochip *c, unsigned o, int v)
{
	model_of(c)->values = (model_of(c)->values & ~(1u << o)) | ((v ? 1u : 0u) << o);
}
// The offset shows in the result: number 17 on a chip with base 16 is offset 1 and gives 101.
int m_to_irq(struct gpiochip *, unsigned o) { return 100 + (int)o; }

// Without full, the request, free, direction_input and to_irq callbacks stay null, which models a
// controller that can only drive outputs.
void make(ModelChip &m, const char *label, int base, u16 n, bool full = true)
{
	m.chip.label = label;
	m.chip.base = base;
	m.chip.ngpio = n;
	m.chip.get = m_get;
	m.chip.set = m_set;
	m.chip.direction_output = m_output;
	if (full) {
		m.chip.request = m_request;
		m.chip.free = m_free;
		m.chip.direction_input = m_input;
		m.chip.to_irq = m_to_irq;
	}
}

std::string listing()
{
	static char buf[8192];
	struct seq_file s {};
	s.buffer = buf;
	s.size = sizeof(buf);
	gpiolib_show(&s);
	// The length comes from s.count, so the text needs no terminator in the buffer.
	return std::string(buf, s.count);
}

TEST(Gpio, RangesFixedAndFromTheTop)
{
	ModelChip a, b, c, d, e;
	make(a, "a", -1, 32);
	make(b, "b", -1, 16);
	ASSERT_EQ(gpiochip_add(&a.chip), 0);
	ASSERT_EQ(gpiochip_add(&b.chip), 0);
	// Dynamic bases are handed out from the top of 256 numbers: 256 - 32 = 224, then 224 - 16 =
	// 208.
	EXPECT_EQ(a.chip.base, 224);
	EXPECT_EQ(b.chip.base, 208);

	// In order: 250 + 8 ends past 256; 256 is already outside; 200-215 runs into b at 208; 223-224
	// touches both chips; and 209 lines do not fit the 208 numbers left below b.
	struct Case {
		int base;
		u16 n;
		int want;
	} cases[] = {
		{250, 8, -EINVAL}, {256, 1, -EINVAL}, {200, 16, -EBUSY}, {223, 2, -EBUSY}, {-1, 209, -ENOSPC},
	};
	for (const Case &k : cases) {
		make(c, "c", k.base, k.n);
		EXPECT_EQ(gpiochip_add(&c.chip), k.want) << k.base << "+" << k.n;
	}
	// A fixed chip in a hole below is taken; the next dynamic one skips it.
	make(c, "c", 190, 10);
	ASSERT_EQ(gpiochip_add(&c.chip), 0);
	make(d, "d", -1, 10);
	ASSERT_EQ(gpiochip_add(&d.chip), 0);
	// c holds 190-199, which leaves 200-207 under b. Ten lines do not fit there, so d goes
	// directly below c, while the eight lines of e fill the hole exactly.
	EXPECT_EQ(d.chip.base, 180) << "the 8 numbers above the fixed chip are too few";
	make(e, "e", -1, 8);
	ASSERT_EQ(gpiochip_add(&e.chip), 0);
	EXPECT_EQ(e.chip.base, 200);

	auto by_label = [](struct gpiochip *chip, void *data) { return (int)!strcmp(chip->label, (const char *)data); };
	EXPECT_EQ(gpiochip_find_match((void *)"d", by_label), &d.chip);
	EXPECT_EQ(gpiochip_find_match((void *)"zz", by_label), nullptr);

	// The number table is shared by all tests in the process, so each test must remove its chips
	// for the bases expected elsewhere to hold.
	for (ModelChip *m : {&a, &b, &c, &d, &e})
		EXPECT_EQ(gpiochip_remove(&m->chip), 0);
	EXPECT_EQ(gpio_request(224, "x"), -EINVAL) << "removed chips own no numbers";
}

TEST(Gpio, RequestsAreExclusiveAndPinTheModule)
{
	static struct module mod;
	fake_module_refs_reset();
	ModelChip a;
	make(a, "a", 0, 8);
	a.chip.owner = &mod;
	ASSERT_EQ(gpiochip_add(&a.chip), 0);
	EXPECT_EQ(gpio_request(3, "led"), 0);
	EXPECT_EQ(a.requests, 1);
	EXPECT_STREQ(gpiochip_is_requested(&a.chip, 3), "led");
	EXPECT_EQ(gpio_request(3, "other"), -EBUSY);
	// A requested line holds a reference on the owner module and also blocks removal of the chip.
	EXPECT_EQ(fake_module_refcount(&mod), 1);
	EXPECT_EQ(gpiochip_remove(&a.chip), -EBUSY);
	// Number 8 is just past the chip's 0-7 and 300 is past the whole table; both get the same
	// error.
	EXPECT_EQ(gpio_request(8, "x"), -EINVAL);
	EXPECT_EQ(gpio_request(300, "x"), -EINVAL);

	gpio_free(3);
	EXPECT_EQ(a.frees, 1);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	EXPECT_EQ(gpiochip_is_requested(&a.chip, 3), nullptr);
	gpio_free(3);
	EXPECT_EQ(a.frees, 1) << "a free line is left alone";
	gpio_free(1000);
	// A request without a label is allowed, and "?" stands in for the name.
	EXPECT_EQ(gpio_request(3, nullptr), 0);
	EXPECT_STREQ(gpiochip_is_requested(&a.chip, 3), "?");
	gpio_free(3);

	// The chip's refusal undoes the request; a module going away refuses too.
	a.request_result = -ENODEV;
	EXPECT_EQ(gpio_request(4, "y"), -ENODEV);
	EXPECT_EQ(gpiochip_is_requested(&a.chip, 4), nullptr);
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	a.request_result = 0;
	// With the module going away no reference can be taken, and the request fails before the line
	// is marked as used.
	fake_module_set_going(&mod, true);
	EXPECT_EQ(gpio_request(4, "y"), -EINVAL);
	fake_module_set_going(&mod, false);
	EXPECT_EQ(gpiochip_remove(&a.chip), 0);
}

TEST(Gpio, DirectionsValuesAndAutoRequest)
{
	ModelChip a, plain;
	make(a, "a", 16, 8);
	make(plain, "plain", 40, 4, false);
	ASSERT_EQ(gpiochip_add(&a.chip), 0);
	ASSERT_EQ(gpiochip_add(&plain.chip), 0);

	ASSERT_EQ(gpio_request(17, "out"), 0);
	EXPECT_EQ(gpio_direction_output(17, 1), 0);
	// Number 17 less base 16 is offset 1, so bit 1 is set in outputs.
	EXPECT_EQ(a.outputs, 1u << 1);
	EXPECT_EQ(gpio_get_value(17), 1);
	gpio_set_value(17, 0);
	EXPECT_EQ(a.values, 0u);
	EXPECT_EQ(gpio_get_value_cansleep(17), 0);
	EXPECT_EQ(gpio_to_irq(17), 101);
	// 40 has a chip but no to_irq callback, and 100 has no chip at all; both give -ENXIO.
	EXPECT_EQ(gpio_to_irq(40), -ENXIO);
	EXPECT_EQ(gpio_to_irq(100), -ENXIO);
	EXPECT_EQ(gpio_cansleep(17), 0);
	a.chip.flags |= GPIOCHIP_CAN_SLEEP;
	EXPECT_EQ(gpio_cansleep(17), 1);
	// The flag must be off again before the listing below, which would otherwise add "can sleep"
	// to the header.
	a.chip.flags = 0;

	// Steering a line nobody requested requests it for the caller.
	a.requests = 0;
	EXPECT_EQ(gpio_direction_input(20), 0);
	EXPECT_STREQ(gpiochip_is_requested(&a.chip, 4), "[auto]");
	EXPECT_EQ(a.requests, 1);
	// A chip without an input direction: inputs refused.
	EXPECT_EQ(gpio_direction_input(41), -EINVAL);
	EXPECT_EQ(gpio_direction_output(41, 1), 0);
	EXPECT_EQ(gpio_direction_output(100, 1), -EINVAL);
	// A number without a chip reads as 0, and setting it does nothing.
	EXPECT_EQ(gpio_get_value(100), 0);
	gpio_set_value(100, 1);

	EXPECT_EQ(listing(), "GPIOs 16-23, a:\n"
			     " gpio-17  (out                 ) out lo\n"
			     " gpio-20  ([auto]              ) in  lo\n"
			     "\nGPIOs 40-43, plain:\n"
			     " gpio-41  ([auto]              ) out hi\n");
	for (unsigned g : {17u, 20u, 41u})
		gpio_free(g);
	EXPECT_EQ(gpiochip_remove(&a.chip), 0);
	EXPECT_EQ(gpiochip_remove(&plain.chip), 0);
}

TEST(Gpio, ListingNamesDevicesAndOutputOnlyChips)
{
	static struct bus_type bus{.name = "mbus"};
	struct device on_bus{}, loose{};
	on_bus.kobj.name = (char *)"ctl0";
	loose.kobj.name = (char *)"ctl1";
	on_bus.bus = &bus;
	ModelChip a, b, c;
	make(a, "a", 0, 2, false);
	a.chip.dev = &on_bus;
	a.chip.flags = GPIOCHIP_CAN_SLEEP;
	make(b, nullptr, 2, 2);
	b.chip.dev = &loose;
	make(c, nullptr, 4, 1);
	for (ModelChip *m : {&a, &b, &c})
		ASSERT_EQ(gpiochip_add(&m->chip), 0);
	ASSERT_EQ(gpio_request(0, "o"), 0);
	// The header gives bus and device name, then label, and leaves out what is missing: b has a
	// device without a bus and no label, c has neither device nor label.
	EXPECT_EQ(listing(), "GPIOs 0-1, mbus/ctl0, a, can sleep:\n"
			     " gpio-0   (o                   ) out lo\n"
			     "\nGPIOs 2-3, no-bus/ctl1:\n"
			     "\nGPIOs 4-4:\n");
	gpio_free(0);
	for (ModelChip *m : {&a, &b, &c})
		EXPECT_EQ(gpiochip_remove(&m->chip), 0);
}

TEST(Gpio, ReservedRangesStayOutOfDynamicAllocation)
{
	// 250 + 10 runs past 256, and unlike gpiochip_add a base of -1 does not mean "choose one"
	// here.
	EXPECT_EQ(gpiochip_reserve_range(250, 10), -EINVAL);
	EXPECT_EQ(gpiochip_reserve_range(-1, 2), -EINVAL);
	ASSERT_EQ(gpiochip_reserve_range(248, 8), 0);
	EXPECT_EQ(gpiochip_reserve_range(255, 1), -EBUSY);
	ModelChip a;
	make(a, "a", -1, 8);
	ASSERT_EQ(gpiochip_add(&a.chip), 0);
	// The reservation holds 248-255, so the highest free run of eight starts at 240.
	EXPECT_EQ(a.chip.base, 240);
	EXPECT_EQ(gpiochip_remove(&a.chip), 0);
	// A fixed chip over the reservation takes it over.
	ModelChip b;
	make(b, "b", 248, 8);
	ASSERT_EQ(gpiochip_add(&b.chip), 0);
	EXPECT_EQ(gpiochip_remove(&b.chip), 0);
	ModelChip c;
	make(c, "c", -1, 8);
	ASSERT_EQ(gpiochip_add(&c.chip), 0);
	// Removing b released the numbers it had taken over, so the top eight are open to dynamic
	// chips again.
	EXPECT_EQ(c.chip.base, 248);
	EXPECT_EQ(gpiochip_remove(&c.chip), 0);
}

} // namespace
