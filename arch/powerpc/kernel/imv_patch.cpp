// Rewriting the immediate operand of an instruction from its variable.
// orvane:host-build
#include <asm/immediate.h>
#include <asm/cacheflush.h>
#include <orvane/errno.h>

extern "C" {

int imv_patch_immediate(const struct __imv *entry, int early)
{
	switch (entry->size) {
	case 1: {
		u8 v = *(const u8 *)entry->variable;
		volatile u8 *site = (volatile u8 *)entry->site;
		// An unchanged value leaves code and caches alone.
		if (*site == v)
			return 0;
		*site = v;
		break;
	}
	case 2: {
		u16 v = *(const u16 *)entry->variable;
		volatile u16 *site = (volatile u16 *)entry->site;
		if (*site == v)
			return 0;
		*site = v;
		break;
	}
	default:
		return -EINVAL;
	}
	__flush_icache_range(entry->site, entry->site + entry->size);
	return 0;
}
}
