// include/orvane/gpio.h: general-purpose I/O lines: one global space of
// numbers, each range owned by a controller (gpiochip); lines are
// requested by number, steered and read through their controller.
#pragma once
#include <orvane/types.h>

extern "C" {
struct device;
struct module;
struct seq_file;
struct of_node;

#define ARCH_NR_GPIOS 256
// Top bit of gpiochip.flags: get and set may sleep.
#define GPIOCHIP_CAN_SLEEP 0x80000000u

struct gpiochip {
	const char *label;
	struct device *dev;
	struct module *owner;
	int (*request)(struct gpiochip *chip, unsigned offset);
	void (*free)(struct gpiochip *chip, unsigned offset);
	int (*direction_input)(struct gpiochip *chip, unsigned offset);
	int (*get)(struct gpiochip *chip, unsigned offset);
	int (*direction_output)(struct gpiochip *chip, unsigned offset, int value);
	void (*set)(struct gpiochip *chip, unsigned offset, int value);
	int (*to_irq)(struct gpiochip *chip, unsigned offset);
	void (*dbg_show)(struct seq_file *s, struct gpiochip *chip);
	int base; // negative: allocated from the top of the space
	u16 ngpio;
	u32 flags;
	// Device-tree binding of the controller's references.
	struct of_node *of_node;
	int of_gpio_n_cells;
	int (*of_xlate)(struct gpiochip *chip, struct of_node *np, const void *gpio_spec, u32 *flags);
};

static inline bool gpio_is_valid(int number) { return number >= 0 && number < ARCH_NR_GPIOS; }

[[nodiscard]] int gpiochip_add(struct gpiochip *chip);
[[nodiscard]] int gpiochip_remove(struct gpiochip *chip);
struct gpiochip *gpiochip_find_match(void *data, int (*match)(struct gpiochip *chip, void *data));
int gpiochip_reserve_range(int start, int ngpio);
const char *gpiochip_is_requested(struct gpiochip *chip, unsigned offset);

int gpio_request(unsigned gpio, const char *label);
void gpio_free(unsigned gpio);
int gpio_direction_input(unsigned gpio);
int gpio_direction_output(unsigned gpio, int value);
int __gpio_get_value(unsigned gpio);
void __gpio_set_value(unsigned gpio, int value);
int gpio_get_value_cansleep(unsigned gpio);
void gpio_set_value_cansleep(unsigned gpio, int value);
int __gpio_cansleep(unsigned gpio);
int __gpio_to_irq(unsigned gpio);

static inline int gpio_get_value(unsigned gpio) { return __gpio_get_value(gpio); }
static inline void gpio_set_value(unsigned gpio, int value) { __gpio_set_value(gpio, value); }
static inline int gpio_cansleep(unsigned gpio) { return __gpio_cansleep(gpio); }
static inline int gpio_to_irq(unsigned gpio) { return __gpio_to_irq(gpio); }

// The debugfs listing ("gpio"), and the start-up call creating it.
void gpiolib_show(struct seq_file *s);
int gpiolib_debugfs_init(void);
}
