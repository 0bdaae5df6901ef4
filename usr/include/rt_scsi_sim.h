/* The test image's scripted SCSI host seen from the guest programs: its
 * debugfs control file, the counters it shows, the CRC32 of a region of a
 * unit's store, and waiting for the nodes of the devices it brings. */
#ifndef RT_SCSI_SIM_H
#define RT_SCSI_SIM_H
#include "rt_ksysfs.h"

#define SCSI_SIM_CTL "/sys/kernel/debug/scsi_sim"

/* One control command; 1 when it was taken whole. */
static inline int sim_ctl(const char *cmd)
{
	return ks_write_file(SCSI_SIM_CTL, cmd, strlen(cmd)) == (long)strlen(cmd);
}

/* The text after "name " in the control file, or 0. */
static inline const char *sim_ctl_field(const char *name)
{
	static char text[1024];
	char key[32];
	/* Every line, the first too, follows a newline. */
	text[0] = '\n';
	if (ks_read_file(SCSI_SIM_CTL, text + 1, sizeof(text) - 1) < 0)
		return 0;
	snprintf(key, sizeof(key), "\n%s ", name);
	const char *p = ks_strstr(text, key);
	return p ? p + strlen(key) : 0;
}

/* A counter or CRC of the control file; ~0ul when missing. */
static inline unsigned long sim_ctl_value(const char *name)
{
	const char *p = sim_ctl_field(name);
	if (!p)
		return ~0ul;
	unsigned long v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (unsigned long)(*p - '0');
	return v;
}

/* A value that may be negative (a tag, -1 for none); -1000 when missing. */
static inline long sim_ctl_signed(const char *name)
{
	const char *p = sim_ctl_field(name);
	if (!p)
		return -1000;
	int neg = *p == '-';
	if (neg)
		p++;
	long v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return neg ? -v : v;
}

/* CRC32 as the control file shows it (seed ~0, final ~). */
static inline unsigned sim_crc32(const unsigned char *p, unsigned long n)
{
	unsigned c = 0xffffffffu;
	while (n--) {
		c ^= *p++;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & -(c & 1));
	}
	return ~c;
}

static inline void sim_pause_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, 0);
}

/* Waits up to ms for a path to exist (want 1) or to be gone (want 0). */
static inline int sim_wait_path(const char *path, int want, long ms)
{
	char t[64];
	for (long waited = 0;; waited += 100) {
		int there = ks_read_file(path, t, sizeof(t)) >= 0;
		if (there == want)
			return 1;
		if (waited >= ms)
			return 0;
		sim_pause_ms(100);
	}
}
#endif
