// One line at each log level, most verbose first, so the guest tests can
// see which levels the command line lets through to the serial console.
#include <orvane/printk.h>
#include <orvane/ktest.h>

static int printk_levels(void)
{
	static const char *const prefixes[] = {KERN_DEBUG, KERN_INFO, KERN_NOTICE, KERN_WARNING,
					       KERN_ERR,   KERN_CRIT, KERN_ALERT,  KERN_EMERG};
	for (int i = 0; i < 8; i++)
		printk("%sprintk level %d\n", prefixes[i], 7 - i);
	return 0;
}
KTEST(printk_levels);
