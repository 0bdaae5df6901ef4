// What this program needs of the library's core until that lands in the
// tree: its message calls and parameters. Deleted when it does.
#include <cstdarg>
#include <cstdio>
#include "kheaders_prep.h"
#include <orvane/libata.h>
#include <orvane/printk.h>
#include "../../drivers/ata/libata.h"

extern "C" {
int ata_probe_timeout;
int ata_atapi_passthru16 = 1;
struct workqueue *ata_wq;

static void vprint(const char *level, const char *prefix, const char *fmt, va_list args)
{
	char buf[256];
	vsnprintf(buf, sizeof(buf), fmt, args);
	printk("%s%s%s", level, prefix, buf);
}
void ata_port_printk(const struct ata_port *ap, const char *level, const char *fmt, ...)
{
	char prefix[32];
	snprintf(prefix, sizeof(prefix), "ata%u: ", ap->log_id);
	va_list args;
	va_start(args, fmt);
	vprint(level, prefix, fmt, args);
	va_end(args);
}
void ata_dev_printk(const struct ata_dev *dev, const char *level, const char *fmt, ...)
{
	char prefix[32];
	snprintf(prefix, sizeof(prefix), "ata%u.%02u: ", dev->link->ap->log_id, dev->link->pmp + dev->devno);
	va_list args;
	va_start(args, fmt);
	vprint(level, prefix, fmt, args);
	va_end(args);
}
}
