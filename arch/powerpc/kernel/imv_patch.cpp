// Rewriting the immediate operand of an instruction from its variable.
// orvane:host-build
#include <asm/immediate.h>
#include <asm/cacheflush.h>
#include <orvane/errno.h>

// Stores the variable's value into the site; false when it is there already.
template <typename T> static bool store_immediate(const struct __imv *entry)
{
	T v = *(const T *)entry->variable;
	volatile T *site = (volatile T *)entry->site;
	// An unchanged value leaves code and caches alone.
	if (*site == v)
		return false;
	*site = v;
	return true;
}

extern "C" {

int imv_patch_immediate(const struct __imv *entry, int early)
{
	bool stored;
	if (entry->size == 1)
		stored = store_immediate<u8>(entry);
	else if (entry->size == 2)
		stored = store_immediate<u16>(entry);
	else
		return -EINVAL;
	if (stored)
		__flush_icache_range(entry->site, entry->site + entry->size);
	return 0;
}
}
