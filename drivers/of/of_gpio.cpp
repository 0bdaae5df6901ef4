// Binds GPIO controllers to their tree nodes and turns "gpios" entries
// (controller phandle plus specifier cells) into GPIO numbers.
#include <orvane/of_gpio.h>
#include <orvane/of.h>
#include <orvane/of_device.h>
#include <orvane/device.h>
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// Ties a chip to its node on attach, holding a node reference until detach, and later finds the
// chip again by comparing node pointers. A lookup parses one "gpios" entry, finds the chip for its
// controller node, lets the chip's translator turn the cells into a line, and adds the chip's
// base.
int match_node(struct gpiochip *chip, void *data) { return chip->of_node == data; }

} // namespace

extern "C" {

int of_gpio_two_cell_xlate(struct gpiochip *chip, struct of_node *, const void *gpio_spec, u32 *flags)
{
	// A chip that asks for fewer cells than it reads is a driver bug.
	if (WARN_ON(chip->of_gpio_n_cells < 2))
		return -EINVAL;
	// The first cell is the line within the chip, the second its flags.
	u32 line = get_unaligned_be32(gpio_spec);
	if (line >= chip->ngpio)
		return -EINVAL;
	if (flags)
		*flags = get_unaligned_be32((const u8 *)gpio_spec + 4);
	return (int)line;
}

void of_gpio_chip_attach(struct gpiochip *chip)
{
	if (!chip->of_node && chip->dev)
		chip->of_node = of_device_node(chip->dev);
	if (!chip->of_node)
		return;
	// The default cell count is set only along with the default translator, so a driver with its
	// own keeps its own count.
	if (!chip->of_xlate) {
		chip->of_gpio_n_cells = 2;
		chip->of_xlate = of_gpio_two_cell_xlate;
	}
	of_node_get(chip->of_node);
}

void of_gpio_chip_detach(struct gpiochip *chip)
{
	if (chip->of_node)
		of_node_put(chip->of_node);
}

struct gpiochip *of_gpio_chip_by_node(struct of_node *np)
{
	return np ? gpiochip_find_match(np, match_node) : nullptr;
}

int of_gpio_count(struct of_node *np)
{
	int count = 0;
	for (;; count++) {
		struct of_node *ctrl = nullptr;
		int ret = of_parse_phandles_with_args(np, "gpios", "#gpio-cells", count, &ctrl, nullptr);
		of_node_put(ctrl);
		// An entry reporting -EEXIST still counts, so later entries keep their index; any other
		// error ends the list.
		if (ret != 0 && ret != -EEXIST)
			break;
	}
	return count;
}

int of_get_gpio_flags(struct of_node *np, int index, u32 *flags)
{
	struct of_node *ctrl = nullptr;
	const void *spec = nullptr;
	int ret = of_parse_phandles_with_args(np, "gpios", "#gpio-cells", index, &ctrl, &spec);
	if (ret)
		return ret;
	struct gpiochip *gc = of_gpio_chip_by_node(ctrl);
	if (!gc) {
		ret = -ENODEV;
		goto out;
	}
	{
		int len = 0;
		const void *cells = of_get_property(ctrl, "#gpio-cells", &len);
		// The tree and the driver must agree on the cell count, or the translator could read past
		// its entry.
		if (!cells || len != 4 || (int)get_unaligned_be32(cells) != gc->of_gpio_n_cells || !gc->of_xlate) {
			ret = -EINVAL;
			goto out;
		}
	}
	// Cleared first, so a translator that sets no flags yields 0.
	if (flags)
		*flags = 0;
	ret = gc->of_xlate(gc, np, spec, flags);
	if (ret >= 0)
		ret += gc->base;
out:
	of_node_put(ctrl);
	return ret;
}

}

EXPORT_SYMBOL(of_gpio_two_cell_xlate);
EXPORT_SYMBOL(of_gpio_count);
EXPORT_SYMBOL(of_get_gpio_flags);
EXPORT_SYMBOL(of_gpio_chip_by_node);
