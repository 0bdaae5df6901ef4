// The board's GPIO block bound to its tree node: a chip over the block's
// data register added through the memory-mapped binding, and the
// power-off node's line found by its "gpios" entry and claimed once.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/of.h>
#include <orvane/of_gpio.h>
#include <orvane/gpio.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <asm/io.h>

namespace {

constexpr unsigned GPDAT = 0x08;

of_mm_gpio_chip board_chip;

int block_get(struct gpiochip *gc, unsigned offset)
{
	auto *mm = container_of(gc, of_mm_gpio_chip, gc);
	u32 v = in_be32((volatile u32 __iomem *)((u8 __iomem *)mm->regs + GPDAT));
	return !!(v & (0x80000000u >> offset));
}

int board_gpio(void)
{
	struct of_node *ctrl = of_find_compatible_node(nullptr, nullptr, "fsl,qoriq-gpio");
	struct of_node *user = of_find_compatible_node(nullptr, nullptr, "gpio-poweroff");
	int ret = -ENODEV;
	if (!ctrl || !user)
		goto out;
	board_chip.gc.ngpio = 32;
	board_chip.gc.get = block_get;
	if ((ret = of_mm_gpiochip_add(ctrl, &board_chip)) != 0)
		goto out;
	{
		int count = of_gpio_count(user);
		int gpio = of_get_gpio(user, 0);
		printk("board_gpio: %d entry, line %d of chip at %d\n", count, gpio, board_chip.gc.base);
		ret = -EINVAL;
		if (count == 1 && gpio == board_chip.gc.base && gpio_request(gpio, "power-off") == 0) {
			int again = gpio_request(gpio, "again");
			int value = gpio_get_value(gpio);
			gpio_free(gpio);
			printk("board_gpio: second claim %d, value %d\n", again, value);
			if (again == -EBUSY && (value == 0 || value == 1))
				ret = 0;
		}
		if (gpiochip_remove(&board_chip.gc) != 0 && !ret)
			ret = -EBUSY;
	}
out:
	of_node_put(ctrl);
	of_node_put(user);
	return ret;
}

} // namespace

KTEST_LATE(board_gpio);
