// The root device: its boot options and the name-to-number lookup.
#include <orvane/root_dev.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/string.h>

extern "C" {

u32 ROOT_DEV;
int root_mount_flags = MS_RDONLY | MS_SILENT;
char saved_root_name[64];

// Decimal digits only, at least one, within 32 bits.
static bool parse_dec(const char *s, const char *end, u32 *out)
{
	if (s == end)
		return false;
	u64 v = 0;
	for (; s < end; s++) {
		if (*s < '0' || *s > '9')
			return false;
		v = v * 10 + (u32)(*s - '0');
		if (v > 0xffffffffull)
			return false;
	}
	*out = (u32)v;
	return true;
}

static bool parse_hex(const char *s, u32 *out)
{
	if (!*s)
		return false;
	u64 v = 0;
	for (; *s; s++) {
		u32 d;
		if (*s >= '0' && *s <= '9')
			d = (u32)(*s - '0');
		else if (*s >= 'a' && *s <= 'f')
			d = (u32)(*s - 'a' + 10);
		else if (*s >= 'A' && *s <= 'F')
			d = (u32)(*s - 'A' + 10);
		else
			return false;
		v = v << 4 | d;
		if (v > 0xffffffffull)
			return false;
	}
	*out = (u32)v;
	return true;
}

static u32 numeric_device(const char *name)
{
	const char *colon = strchr(name, ':');
	if (colon) {
		u32 major, minor;
		if (!parse_dec(name, colon, &major) || !parse_dec(colon + 1, colon + strlen(colon), &minor))
			return 0;
		if (major >= (1u << 12) || minor > MINORMASK)
			return 0;
		return MKDEV(major, minor);
	}
	u32 old;
	if (!parse_hex(name, &old))
		return 0;
	return MKDEV((old >> 8) & 0xfff, (old & 0xff) | ((old >> 12) & 0xfff00));
}

u32 root_device_parse(const char *name)
{
	if (strncmp(name, "/dev/", 5))
		return numeric_device(name);
	name += 5;
	if (!strcmp(name, "nfs"))
		return ROOT_DEV_NFS;
	if (!strcmp(name, "ram"))
		return ROOT_DEV_RAM0;
	size_t len = strlen(name);
	if (len >= 32)
		return 0;
	char s[32];
	memcpy(s, name, len + 1);
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	u32 dev = blk_lookup_devt(s, 0);
	if (dev)
		return dev;

	// A partition: the trailing digits, neither all of the name nor
	// beginning with a zero.
	char *p = s + len;
	while (p > s && p[-1] >= '0' && p[-1] <= '9')
		p--;
	if (p == s + len || p == s || *p == '0')
		return 0;
	u32 part;
	if (!parse_dec(p, s + len, &part) || part > 0x7fffffff)
		return 0;
	*p = '\0';
	dev = blk_lookup_devt(s, (int)part);
	if (dev)
		return dev;
	// A disk whose own name ends in a digit takes its partitions after "p".
	if (p - s >= 2 && p[-1] == 'p' && p[-2] >= '0' && p[-2] <= '9') {
		p[-1] = '\0';
		dev = blk_lookup_devt(s, (int)part);
	}
	return dev;
}

}
