// drivers/scsi/sd_names.cpp: disk names and numbers, the driver's message
// prefix and the pool of extended command blocks.
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include "sd_priv.h"

extern "C" {

// Indexed by write_cache * 2 + read_cache_off; the order must stay, as the cache_type attribute
// decodes it both ways.
const char *const sd_cache_types[4] = {"write through", "none", "write back", "write back, no read (daft)"};

// Both are created in init_sd and destroyed in exit_sd.
struct kmem_cache *sd_cdb_cache;
struct mempool *sd_cdb_pool;

void sd_printk(const char *level, struct scsi_disk *sdkp, const char *fmt, ...)
{
	char text[256];
	va_list ap;
	va_start(ap, fmt);
	// Longer messages are cut to fit text.
	vscnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	struct scsi_device *sdp = sdkp->device;
	const char *drv = sdp->bus_device.driver ? sdp->bus_device.driver->name : "sd";
	// The record may not have its disk, or the disk its name, yet.
	if (sdkp->disk && sdkp->disk->disk_name[0])
		printk("%s%s %s: [%s] %s", level, drv, dev_name(&sdp->bus_device), sdkp->disk->disk_name, text);
	else
		printk("%s%s %s: %s", level, drv, dev_name(&sdp->bus_device), text);
}

u32 sd_major(u32 major_idx)
{
	if (major_idx == 0)
		return 8;
	if (major_idx < 8)
		return 64 + major_idx;
	return 120 + major_idx;
}

// Bits 4 to 7 pick the major, the other bits the minor: index 17 gives major 65, minor 16, and
// index 256 returns to major 8 with minor 256.
void sd_disk_numbers(u32 index, int *major, int *first_minor)
{
	*major = (int)sd_major((index & 0xf0) >> 4);
	*first_minor = (int)(((index & 0xf) << 4) | (index & 0xfff00));
}

int sd_format_disk_name(const char *prefix, u32 index, char *buf, int len)
{
	int plen = (int)strlen(prefix);
	char suffix[16];
	int n = 0;
	// Letters come out last first: a bijective base 26.
	long long i = index;
	do {
		if (n == (int)sizeof(suffix))
			return -EINVAL;
		suffix[n++] = 'a' + (char)(i % 26);
		// The -1 makes 26 follow "z" as "aa": 26 gives 'a', then i = 0 gives another 'a'. i is
		// signed so that -1 can end the loop.
		i = i / 26 - 1;
	} while (i >= 0);
	// The 1 is for the terminating zero; buf stays untouched when the name does not fit.
	if (plen + n + 1 > len)
		return -EINVAL;
	memcpy(buf, prefix, plen);
	for (int k = 0; k < n; k++)
		buf[plen + k] = suffix[n - 1 - k];
	buf[plen + n] = 0;
	return 0;
}

}
