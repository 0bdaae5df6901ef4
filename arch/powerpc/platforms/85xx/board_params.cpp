// orvane:host-build
// The board's boot options, the packet-punt descriptor pair they tune,
// and lookups in the boot monitor's environment.
// An option counts only at the start of the line or after a blank, so a
// longer word that ends in an option's name is left alone.
#include <asm/board_cpld.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/export.h>

namespace {

constinit struct kpunt_descriptor kpunt_pair[2] = {
	{0, 0, 0, 0x652000, 0x2002, 0x1002, 0x0200, 0x0001, 0x0001, 0x0002, 0x001A, 0x001A, 0x000E, 0x000E},
	{0, 0, 0, 0x652000, 0x2002, 0x1002, 0x0200, 0x0001, 0x0001, 0x0002, 0x001A, 0x001A, 0x000E, 0x000E},
};

// The value of the last counting occurrence of key, in *val; false when
// none counts. *after points behind the digits of that occurrence.
bool find_param(const char *line, const char *key, u32 *val, const char **after)
{
	size_t n = strlen(key);
	bool found = false;
	for (const char *p = line; (p = strstr(p, key)) != nullptr; p += n) {
		if (p != line && p[-1] != ' ' && p[-1] != '\t')
			continue;
		char *end;
		*val = (u32)simple_strtoul(p + n, &end, 16);
		*after = end;
		found = true;
	}
	return found;
}

} // namespace

// The environment's value of key (compared over its length and its
// terminator), looked up only inside the 1 KB area.
extern "C" const char *board_env_value(const char *key)
{
	size_t n = strlen(key) + 1;
	const char *p = stoker_env, *end = stoker_env + 1024;
	while (p < end && *p) {
		const char *val = p + strnlen(p, end - p) + 1;
		if (val >= end)
			break;
		if ((size_t)(end - p) >= n && memcmp(p, key, n) == 0)
			return val;
		p = val + strnlen(val, end - val) + 1;
	}
	return nullptr;
}

extern "C" {

u32 drev_btp_setup;
struct kpunt_descriptor *drev_kpunt = kpunt_pair, *drev_kpunt_base = kpunt_pair;

void board_parse_bootparams(const char *line)
{
	u32 v;
	const char *after;
	struct kpunt_descriptor *d = &kpunt_pair[1];

	drev_btp_setup = 0;
	if (find_param(line, "drevbtp=", &v, &after)) {
		drev_btp_setup = v;
		if (*after == 'k' || *after == 'K')
			after++;
	}
	printk("bootparam drevbtp = %08x\n", drev_btp_setup);

	drev_phy = 0;
	if (find_param(line, "drevPHY=", &v, &after))
		drev_phy = v;
	printk("bootparam drevPHY = %08x\n", drev_phy);

	if (find_param(line, "ml_RXTX=", &v, &after)) {
		d->rxcnt = (u16)(v >> 16);
		d->txcnt = (u16)v;
		d->flags |= 1;
		printk("bootparam ml_RXTX = %08x %04x %04x\n", v, d->rxcnt, d->txcnt);
	}
	if (find_param(line, "ml_BHOR=", &v, &after)) {
		d->bsize = (u16)(v >> 16);
		d->hdrp = (v >> 8) & 0xf;
		d->ohdrp = (v >> 4) & 0xf;
		d->redzp = v & 0xf;
		d->flags |= 1;
		printk("bootparam ml_BHOR = %08x bsize: %04x hdrp: %04x ohdrp: %04x redzp: %04x\n", v, d->bsize,
		       d->hdrp, d->ohdrp, d->redzp);
	}
	if (find_param(line, "ml_RDTD=", &v, &after)) {
		d->rxring = (v >> 24) & 0xff;
		d->rxdone = (v >> 16) & 0xff;
		d->txring = (v >> 8) & 0xff;
		d->txdone = v & 0xff;
		printk("bootparam ml_RDTD = %08x rxring: %04x rxdone: %04x txring: %04x txdone: %04x\n", v,
		       d->rxring, d->rxdone, d->txring, d->txdone);
	}
}

}

EXPORT_SYMBOL(drev_btp_setup);
EXPORT_SYMBOL(drev_kpunt);
EXPORT_SYMBOL(drev_kpunt_base);
