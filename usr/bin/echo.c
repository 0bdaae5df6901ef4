/* echo [-n] [word...]: the words with one blank between them and a newline
 * (none with -n). */
#include "rt_sh.h"

int main(int argc, char **argv)
{
	int i = 1, newline = 1;
	if (argc > 1 && !strcmp(argv[1], "-n")) {
		newline = 0;
		i = 2;
	}
	size_t len = 1;
	for (int j = i; j < argc; j++)
		len += strlen(argv[j]) + 1;
	char *out = malloc(len);
	if (!out) {
		dprintf(2, "echo: out of memory\n");
		return 1;
	}
	size_t n = 0;
	for (int j = i; j < argc; j++) {
		if (j > i)
			out[n++] = ' ';
		size_t l = strlen(argv[j]);
		memcpy(out + n, argv[j], l);
		n += l;
	}
	if (newline)
		out[n++] = '\n';
	return sh_write_all(1, out, n) < 0 ? 1 : 0;
}
