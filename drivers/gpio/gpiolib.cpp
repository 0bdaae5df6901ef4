// drivers/gpio/gpiolib.cpp: the table of line numbers, the controllers
// owning its ranges and the requests, directions and values of lines.
#include <orvane/gpio.h>
#include <orvane/of_gpio.h>
#include <orvane/bug.h>
#include <orvane/debugfs.h>
#include <orvane/device.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/seq_file.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>

extern "C" {

#define FLAG_REQUESTED 0
#define FLAG_IS_OUT 1
#define FLAG_RESERVED 2

struct gpio_desc {
	struct gpiochip *chip;
	unsigned long flags;
	const char *label;
};

static DEFINE_SPINLOCK(gpio_lock);
static struct gpio_desc gpio_desc[ARCH_NR_GPIOS];

static bool desc_test(const struct gpio_desc *d, int bit) { return d->flags & (1ul << bit); }
static void desc_set(struct gpio_desc *d, int bit) { d->flags |= 1ul << bit; }
static void desc_clear(struct gpio_desc *d, int bit) { d->flags &= ~(1ul << bit); }

// Highest free run of ngpio numbers, or -ENOSPC. Under gpio_lock.
static int gpiochip_find_base(int ngpio)
{
	int spare = 0, base = -ENOSPC;
	for (int i = ARCH_NR_GPIOS - 1; i >= 0; i--) {
		struct gpio_desc *d = &gpio_desc[i];
		if (d->chip) {
			spare = 0;
			i = d->chip->base; // the loop's decrement steps below the chip
			continue;
		}
		if (desc_test(d, FLAG_RESERVED)) {
			spare = 0;
			continue;
		}
		if (++spare == ngpio) {
			base = i;
			break;
		}
	}
	return base;
}

int gpiochip_add(struct gpiochip *chip)
{
	int status = 0;
	int base = chip->base;
	if ((base >= 0 && base + (int)chip->ngpio - 1 > ARCH_NR_GPIOS - 1) || base > ARCH_NR_GPIOS - 1) {
		status = -EINVAL;
		goto fail;
	}
	{
		u32 flags;
		spin_lock_irqsave(&gpio_lock, flags);
		if (base < 0) {
			base = gpiochip_find_base(chip->ngpio);
			if (base < 0) {
				status = base;
				spin_unlock_irqrestore(&gpio_lock, flags);
				goto fail;
			}
			chip->base = base;
		}
		for (int id = base; id < base + chip->ngpio; id++)
			if (gpio_desc[id].chip) {
				status = -EBUSY;
				break;
			}
		if (status == 0)
			for (int id = base; id < base + chip->ngpio; id++) {
				gpio_desc[id].chip = chip;
				// Lines without an input direction are outputs from the start.
				gpio_desc[id].flags = !chip->direction_input ? 1ul << FLAG_IS_OUT : 0;
			}
		spin_unlock_irqrestore(&gpio_lock, flags);
	}
	if (status == 0) {
		of_gpio_chip_attach(chip);
		return 0;
	}
fail:
	printk(KERN_ERR "gpiochip_add: gpios %d..%d (%s) not registered\n", chip->base,
	       chip->base + (int)chip->ngpio - 1, chip->label ? chip->label : "generic");
	return status;
}
EXPORT_SYMBOL(gpiochip_add);

int gpiochip_remove(struct gpiochip *chip)
{
	int status = 0;
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	for (int id = chip->base; id < chip->base + chip->ngpio; id++)
		if (desc_test(&gpio_desc[id], FLAG_REQUESTED)) {
			status = -EBUSY;
			break;
		}
	if (status == 0)
		for (int id = chip->base; id < chip->base + chip->ngpio; id++)
			gpio_desc[id].chip = nullptr;
	spin_unlock_irqrestore(&gpio_lock, flags);
	if (status == 0)
		of_gpio_chip_detach(chip);
	return status;
}
EXPORT_SYMBOL(gpiochip_remove);

struct gpiochip *gpiochip_find_match(void *data, int (*match)(struct gpiochip *chip, void *data))
{
	struct gpiochip *found = nullptr;
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	for (int i = 0; i < ARCH_NR_GPIOS; i++) {
		struct gpiochip *chip = gpio_desc[i].chip;
		if (chip && match(chip, data)) {
			found = chip;
			break;
		}
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
	return found;
}
EXPORT_SYMBOL(gpiochip_find_match);

int gpiochip_reserve_range(int start, int ngpio)
{
	if (!gpio_is_valid(start) || ngpio < 0 || !gpio_is_valid(start + ngpio - 1))
		return -EINVAL;
	int ret = 0;
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	for (int i = start; i < start + ngpio; i++) {
		struct gpio_desc *d = &gpio_desc[i];
		if (d->chip || desc_test(d, FLAG_RESERVED)) {
			ret = -EBUSY;
			break;
		}
		desc_set(d, FLAG_RESERVED);
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
	return ret;
}

const char *gpiochip_is_requested(struct gpiochip *chip, unsigned offset)
{
	if (offset >= chip->ngpio)
		return nullptr;
	unsigned gpio = (unsigned)chip->base + offset;
	if (!gpio_is_valid((int)gpio) || gpio_desc[gpio].chip != chip)
		return nullptr;
	if (!desc_test(&gpio_desc[gpio], FLAG_REQUESTED))
		return nullptr;
	return gpio_desc[gpio].label;
}
EXPORT_SYMBOL(gpiochip_is_requested);

int gpio_request(unsigned gpio, const char *label)
{
	int status = -EINVAL;
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	if (gpio < ARCH_NR_GPIOS && gpio_desc[gpio].chip) {
		struct gpio_desc *d = &gpio_desc[gpio];
		struct gpiochip *chip = d->chip;
		if (!try_module_get(chip->owner))
			goto done;
		if (desc_test(d, FLAG_REQUESTED)) {
			module_put(chip->owner);
			status = -EBUSY;
			goto done;
		}
		desc_set(d, FLAG_REQUESTED);
		d->label = label ? label : "?";
		status = 0;
		if (chip->request) {
			spin_unlock_irqrestore(&gpio_lock, flags);
			status = chip->request(chip, gpio - (unsigned)chip->base);
			spin_lock_irqsave(&gpio_lock, flags);
			if (status < 0) {
				d->label = nullptr;
				module_put(chip->owner);
				desc_clear(d, FLAG_REQUESTED);
			}
		}
	}
done:
	spin_unlock_irqrestore(&gpio_lock, flags);
	return status;
}
EXPORT_SYMBOL(gpio_request);

void gpio_free(unsigned gpio)
{
	if (gpio >= ARCH_NR_GPIOS)
		return;
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	struct gpio_desc *d = &gpio_desc[gpio];
	struct gpiochip *chip = d->chip;
	if (chip && desc_test(d, FLAG_REQUESTED)) {
		if (chip->free) {
			spin_unlock_irqrestore(&gpio_lock, flags);
			chip->free(chip, gpio - (unsigned)chip->base);
			spin_lock_irqsave(&gpio_lock, flags);
		}
		d->label = nullptr;
		module_put(chip->owner);
		desc_clear(d, FLAG_REQUESTED);
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
}
EXPORT_SYMBOL(gpio_free);

// Requests a line a caller steers without having requested it, as the
// library always has, with a warning. Under gpio_lock; 1 when the chip's
// request method must be called, 0, or -EIO.
static int gpio_ensure_requested(struct gpio_desc *d, unsigned gpio)
{
	if (desc_test(d, FLAG_REQUESTED))
		return 0;
	desc_set(d, FLAG_REQUESTED);
	printk("autorequest GPIO-%d\n", (int)gpio);
	WARN_ON(1);
	if (!try_module_get(d->chip->owner)) {
		printk(KERN_ERR "GPIO-%d: module can't be gotten \n", (int)gpio);
		desc_clear(d, FLAG_REQUESTED);
		return -EIO;
	}
	d->label = "[auto]";
	return d->chip->request ? 1 : 0;
}

static int gpio_set_direction(unsigned gpio, bool output, int value)
{
	u32 flags;
	spin_lock_irqsave(&gpio_lock, flags);
	struct gpio_desc *d = gpio < ARCH_NR_GPIOS ? &gpio_desc[gpio] : nullptr;
	struct gpiochip *chip = d ? d->chip : nullptr;
	bool usable = chip && (output ? chip->set && chip->direction_output : chip->get && chip->direction_input);
	if (!usable || gpio - (unsigned)chip->base >= chip->ngpio) {
		spin_unlock_irqrestore(&gpio_lock, flags);
		return -EINVAL;
	}
	unsigned offset = gpio - (unsigned)chip->base;
	int status = gpio_ensure_requested(d, gpio);
	spin_unlock_irqrestore(&gpio_lock, flags);
	if (status < 0)
		return status;
	if (status > 0) {
		status = chip->request(chip, offset);
		if (status < 0)
			return status;
	}
	status = output ? chip->direction_output(chip, offset, value) : chip->direction_input(chip, offset);
	if (status == 0) {
		spin_lock_irqsave(&gpio_lock, flags);
		if (output)
			desc_set(d, FLAG_IS_OUT);
		else
			desc_clear(d, FLAG_IS_OUT);
		spin_unlock_irqrestore(&gpio_lock, flags);
	}
	return status;
}

int gpio_direction_input(unsigned gpio) { return gpio_set_direction(gpio, false, 0); }
EXPORT_SYMBOL(gpio_direction_input);

int gpio_direction_output(unsigned gpio, int value) { return gpio_set_direction(gpio, true, value); }
EXPORT_SYMBOL(gpio_direction_output);

static struct gpiochip *gpio_chip_of(unsigned gpio) { return gpio < ARCH_NR_GPIOS ? gpio_desc[gpio].chip : nullptr; }

int __gpio_get_value(unsigned gpio)
{
	struct gpiochip *chip = gpio_chip_of(gpio);
	return chip && chip->get ? chip->get(chip, gpio - (unsigned)chip->base) : 0;
}
EXPORT_SYMBOL(__gpio_get_value);

void __gpio_set_value(unsigned gpio, int value)
{
	struct gpiochip *chip = gpio_chip_of(gpio);
	if (chip && chip->set)
		chip->set(chip, gpio - (unsigned)chip->base, value);
}
EXPORT_SYMBOL(__gpio_set_value);

int gpio_get_value_cansleep(unsigned gpio) { return __gpio_get_value(gpio); }
EXPORT_SYMBOL(gpio_get_value_cansleep);

void gpio_set_value_cansleep(unsigned gpio, int value) { __gpio_set_value(gpio, value); }
EXPORT_SYMBOL(gpio_set_value_cansleep);

int __gpio_cansleep(unsigned gpio)
{
	struct gpiochip *chip = gpio_chip_of(gpio);
	return chip && (chip->flags & GPIOCHIP_CAN_SLEEP) ? 1 : 0;
}
EXPORT_SYMBOL(__gpio_cansleep);

int __gpio_to_irq(unsigned gpio)
{
	struct gpiochip *chip = gpio_chip_of(gpio);
	if (!chip || !chip->to_irq)
		return -ENXIO;
	return chip->to_irq(chip, gpio - (unsigned)chip->base);
}
EXPORT_SYMBOL(__gpio_to_irq);

// --- the debugfs listing ---

static void gpiolib_dbg_show(struct seq_file *s, struct gpiochip *chip)
{
	for (unsigned i = 0; i < chip->ngpio; i++) {
		unsigned gpio = (unsigned)chip->base + i;
		struct gpio_desc *d = &gpio_desc[gpio];
		if (!desc_test(d, FLAG_REQUESTED))
			continue;
		bool out = desc_test(d, FLAG_IS_OUT);
		const char *value = chip->get ? (chip->get(chip, i) ? "hi" : "lo") : "?  ";
		seq_printf(s, " gpio-%-3d (%-20.20s) %s %s", (int)gpio, d->label, out ? "out" : "in ", value);
		seq_printf(s, "\n");
	}
}

void gpiolib_show(struct seq_file *s)
{
	struct gpiochip *chip = nullptr;
	bool first = true;
	for (int gpio = 0; gpio < ARCH_NR_GPIOS; gpio++) {
		if (chip == gpio_desc[gpio].chip)
			continue;
		chip = gpio_desc[gpio].chip;
		if (!chip)
			continue;
		seq_printf(s, "%sGPIOs %d-%d", first ? "" : "\n", chip->base, chip->base + (int)chip->ngpio - 1);
		first = false;
		struct device *dev = chip->dev;
		if (dev)
			seq_printf(s, ", %s/%s", dev->bus ? dev->bus->name : "no-bus", dev_name(dev));
		if (chip->label)
			seq_printf(s, ", %s", chip->label);
		if (chip->flags & GPIOCHIP_CAN_SLEEP)
			seq_printf(s, ", can sleep");
		seq_printf(s, ":\n");
		if (chip->dbg_show)
			chip->dbg_show(s, chip);
		else
			gpiolib_dbg_show(s, chip);
	}
}

static int gpiolib_seq_show(struct seq_file *s, void *) { gpiolib_show(s); return 0; }

static int gpiolib_open(struct inode *, struct file *file) { return single_open(file, gpiolib_seq_show, nullptr); }

static const struct file_operations gpiolib_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = gpiolib_open,
	.release = single_release,
};

int gpiolib_debugfs_init(void)
{
	debugfs_create_file("gpio", 0444, nullptr, nullptr, &gpiolib_operations);
	return 0;
}
subsys_initcall(gpiolib_debugfs_init);
}
