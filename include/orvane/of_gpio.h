// include/orvane/of_gpio.h: GPIO controllers bound to their tree nodes and
// the lines named in a node's "gpios" list.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/gpio.h>

extern "C" {
struct of_node;

// A controller whose registers are one mapped window of its node.
struct of_mm_gpio_chip {
	struct gpiochip gc;
	void (*save_regs)(struct of_mm_gpio_chip *mm_gc);
	void __iomem *regs;
};

// Called by the GPIO library when a chip is added and removed.
void of_gpio_chip_attach(struct gpiochip *chip);
void of_gpio_chip_detach(struct gpiochip *chip);
// The default translation: cell 0 is the line, cell 1 the flags.
int of_gpio_two_cell_xlate(struct gpiochip *chip, struct of_node *np, const void *gpio_spec, u32 *flags);
int of_mm_gpiochip_add(struct of_node *np, struct of_mm_gpio_chip *mm_gc);
int of_gpio_count(struct of_node *np);
// The GPIO number of the index-th entry of np's "gpios", or an error.
int of_get_gpio_flags(struct of_node *np, int index, u32 *flags);
struct gpiochip *of_gpio_chip_by_node(struct of_node *np);

static inline int of_get_gpio(struct of_node *np, int index) { return of_get_gpio_flags(np, index, nullptr); }
}
