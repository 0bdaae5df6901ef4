/* uname [-asnrvm]: the system's names; -s alone without options. The
 * fields come in the order s n r v m whatever the order of the options. */
#include "rt_sh.h"

enum { F_S = 1, F_N = 2, F_R = 4, F_V = 8, F_M = 16 };

int main(int argc, char **argv)
{
	int fields = 0;
	const char *bad = NULL;
	for (int i = 1; i < argc; i++) {
		const char *a = bad = argv[i];
		if (a[0] != '-' || !a[1])
			goto usage;
		for (a++; *a; a++) {
			switch (*a) {
			case 'a': fields |= F_S | F_N | F_R | F_V | F_M; break;
			case 's': fields |= F_S; break;
			case 'n': fields |= F_N; break;
			case 'r': fields |= F_R; break;
			case 'v': fields |= F_V; break;
			case 'm': fields |= F_M; break;
			default: goto usage;
			}
		}
	}
	if (!fields)
		fields = F_S;
	struct new_utsname u;
	if (uname(&u) < 0) {
		dprintf(2, "uname: %s\n", sh_strerror(errno));
		return 1;
	}
	const char *vals[] = {u.sysname, u.nodename, u.release, u.version, u.machine};
	char out[5 * UTS_FIELD_LEN + 8];
	size_t n = 0;
	for (int f = 0; f < 5; f++) {
		if (!(fields & (1 << f)))
			continue;
		n += snprintf(out + n, sizeof(out) - n, "%s%s", n ? " " : "", vals[f]);
	}
	out[n++] = '\n';
	return sh_write_all(1, out, n) < 0 ? 1 : 0;
usage:
	dprintf(2, "uname: unknown option %s (known: -a -s -n -r -v -m)\n", bad);
	return 2;
}
