// Misc registration for programs without the character-device layer: it
// hands out dynamic minors downwards from 63, as the real one does, so
// drivers can tell their devices apart. The last entry registered is kept
// for tests that call a device's operations directly.
#include "fake_misc.h"
#include <orvane/miscdevice.h>
#include <orvane/errno.h>

extern "C" {
static int next_dynamic_minor = 63;
struct misc_dev_entry *fake_misc_last;

int misc_register(struct misc_dev_entry *misc)
{
	if (misc->minor == MISC_DYNAMIC_MINOR) {
		if (next_dynamic_minor < 0)
			return -EBUSY;
		misc->minor = next_dynamic_minor--;
	}
	INIT_LIST_HEAD(&misc->list);
	fake_misc_last = misc;
	return 0;
}

int misc_deregister(struct misc_dev_entry *misc)
{
	INIT_LIST_HEAD(&misc->list);
	return 0;
}
}
