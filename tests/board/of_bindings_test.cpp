// Tree bindings of GPIO controllers and of the MAC address: specifier
// translation, "gpios" lists with empty entries, controllers whose cell
// count disagrees with their chip, memory-mapped chips, and the order in
// which the address properties are tried.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_gpio.h>
#include <orvane/of_net.h>
#include <orvane/gpio.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include "live_tree.h"

extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;

namespace {

const char *const gpio_tree = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	gpa: gpio@1000 { reg = <0x1000 0x100>; gpio-controller; #gpio-cells = <2>; };
	gpb: gpio@2000 { reg = <0x2000 0x100>; gpio-controller; #gpio-cells = <3>; };
	gpc: gpio@3000 { reg = <0x3000 0x100>; gpio-controller; #gpio-cells = <2>; };
	user {
		gpios = <&gpa 7 1  0  &gpa 8 0  &gpb 1 2 3  &gpc 0 0>;
	};
	eth0 { mac-address = [00 00 00 00 00 00]; local-mac-address = [02 11 22 33 44 55]; };
	eth1 { mac-address = [01 00 5e 00 00 01]; address = [00 a0 c9 01 02 03]; };
	eth2 { mac-address = [00 a0 c9 01 02]; };
};)";

using tree = live_tree;

int no_get(struct gpiochip *, unsigned) { return 0; }

} // namespace

TEST(of_gpio, specifiers_translate_through_the_controllers_chip)
{
	tree t(gpio_tree);
	gpiochip a{}, b{};
	a.label = "a";
	a.base = 200;
	a.ngpio = 8;
	a.get = no_get;
	a.of_node = t.at("/gpio@1000");
	b.label = "b";
	b.base = 220;
	b.ngpio = 8;
	b.of_node = t.at("/gpio@2000"); // two cells by default, three in its node
	ASSERT_EQ(gpiochip_add(&a), 0);
	ASSERT_EQ(gpiochip_add(&b), 0);
	EXPECT_EQ(a.of_xlate, of_gpio_two_cell_xlate) << "the default translation";
	EXPECT_EQ(a.of_gpio_n_cells, 2);
	EXPECT_EQ(of_gpio_chip_by_node(t.at("/gpio@1000")), &a);

	of_node *user = t.at("/user");
	EXPECT_EQ(of_gpio_count(user), 5) << "the empty entry counts";
	u32 flags = 99;
	EXPECT_EQ(of_get_gpio_flags(user, 0, &flags), 207) << "line 7 of an 8-line chip";
	EXPECT_EQ(flags, 1u);
	EXPECT_EQ(of_get_gpio_flags(user, 1, &flags), -EEXIST) << "the empty entry";
	EXPECT_EQ(of_get_gpio_flags(user, 2, &flags), -EINVAL) << "line 8 of an 8-line chip";
	EXPECT_EQ(of_get_gpio_flags(user, 3, &flags), -EINVAL) << "three cells in the node, two in the chip";
	EXPECT_EQ(of_get_gpio_flags(user, 4, &flags), -ENODEV) << "no chip for the controller";
	EXPECT_EQ(of_get_gpio(user, 5), -ENOENT);

	// A chip that reads fewer cells than two cannot use the default.
	a.of_gpio_n_cells = 1;
	const u32 spec[2] = {0, 0};
	EXPECT_EQ(of_gpio_two_cell_xlate(&a, user, spec, nullptr), -EINVAL);
	a.of_gpio_n_cells = 2;

	EXPECT_EQ(gpiochip_remove(&a), 0);
	EXPECT_EQ(gpiochip_remove(&b), 0);
	EXPECT_EQ(of_gpio_chip_by_node(t.at("/gpio@1000")), nullptr);
}

TEST(of_gpio, memory_mapped_chips_take_their_node_window_and_label)
{
	tree t(gpio_tree);
	alignas(8) static u8 regs[0x4000];
	fake_ioremap_base = regs;
	fake_ioremap_phys = 0;
	static int saved;
	of_mm_gpio_chip mm{};
	mm.gc.ngpio = 32;
	mm.gc.get = no_get;
	mm.save_regs = [](of_mm_gpio_chip *c) { saved = c->regs != nullptr; };
	ASSERT_EQ(of_mm_gpiochip_add(t.at("/gpio@3000"), &mm), 0);
	EXPECT_STREQ(mm.gc.label, "/gpio@3000");
	EXPECT_EQ(mm.regs, (void *)(regs + 0x3000));
	EXPECT_EQ(saved, 1) << "registers saved once mapped";
	EXPECT_GE(mm.gc.base, 0) << "a base chosen by the library";
	EXPECT_EQ(of_get_gpio(t.at("/user"), 4), mm.gc.base + 0);
	EXPECT_EQ(gpiochip_remove(&mm.gc), 0);
	kfree((void *)mm.gc.label);

	// A window that cannot be mapped fails the add and leaves no label.
	fake_ioremap_base = nullptr;
	of_mm_gpio_chip bad{};
	bad.gc.ngpio = 8;
	printk_capture log;
	EXPECT_EQ(of_mm_gpiochip_add(t.at("/gpio@3000"), &bad), -ENOMEM);
	EXPECT_EQ(bad.gc.label, nullptr);
	EXPECT_TRUE(log.has("/gpio@3000: GPIO chip registration failed with status -12\n")) << log.text;
}

TEST(of_net, first_valid_address_in_property_order)
{
	tree t(gpio_tree);
	struct {
		const char *node;
		const char *want; // null: none
	} cases[] = {
		{"/eth0", "\x02\x11\x22\x33\x44\x55"}, // zero address skipped
		{"/eth1", "\x00\xa0\xc9\x01\x02\x03"}, // multicast refused
		{"/eth2", nullptr},                    // wrong length
		{"/user", nullptr},
	};
	for (auto &c : cases) {
		const u8 *mac = (const u8 *)of_get_mac_address(t.at(c.node));
		if (!c.want) {
			EXPECT_EQ(mac, nullptr) << c.node;
			continue;
		}
		ASSERT_NE(mac, nullptr) << c.node;
		EXPECT_EQ(memcmp(mac, c.want, 6), 0) << c.node;
	}
}
