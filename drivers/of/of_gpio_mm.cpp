// Memory-mapped GPIO controllers: the chip's register window is its
// node's first address range, its label the node's full name.
#include <orvane/of_gpio.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <asm/io-map.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" int of_mm_gpiochip_add(struct of_node *np, struct of_mm_gpio_chip *mm_gc)
{
	struct gpiochip *gc = &mm_gc->gc;
	int ret = -ENOMEM;
	size_t n = strlen(np->full_name) + 1;
	char *label = (char *)kmalloc(n, GFP_KERNEL);
	if (label) {
		memcpy(label, np->full_name, n);
		gc->label = label;
		mm_gc->regs = of_iomap(np, 0);
		if (mm_gc->regs) {
			gc->base = -1;
			if (mm_gc->save_regs)
				mm_gc->save_regs(mm_gc);
			gc->of_node = np;
			ret = gpiochip_add(gc);
			if (ret == 0)
				return 0;
			gc->of_node = nullptr;
			iounmap(mm_gc->regs);
			mm_gc->regs = nullptr;
		}
		kfree(label);
		gc->label = nullptr;
	}
	printk(KERN_ERR "%pE: GPIO chip registration failed with status %d\n", np->full_name, ret);
	return ret;
}
EXPORT_SYMBOL(of_mm_gpiochip_add);
