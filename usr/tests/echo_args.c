/* The target of the exec tests: checks the arguments and environment it was
 * started with and answers by exit status (0: as expected). */
#include "rt.h"

int main(int argc, char **argv, char **envp)
{
	if (argc >= 2 && !strcmp(argv[1], "check")) {
		if (argc != 4 || strcmp(argv[2], "one") || strcmp(argv[3], "two words"))
			return 1;
		if (!envp[0] || strcmp(envp[0], "ALPHA=1") || !envp[1] || strcmp(envp[1], "BETA=two") || envp[2])
			return 2;
		return getauxval(AT_PAGESZ) == 4096 ? 0 : 3;
	}
	if (argc >= 2 && !strcmp(argv[1], "script-arg")) {
		if (argc != 4 || strcmp(argv[0], "/tests/echo_args") || strcmp(argv[2], "/tests/script") ||
		    strcmp(argv[3], "extra"))
			return 4;
		return getenv("GAMMA") && !strcmp(getenv("GAMMA"), "3") ? 0 : 5;
	}
	/* exec starts the program with a clear SPE status register */
	if (argc >= 2 && !strcmp(argv[1], "spefscr")) {
		uint32_t v;
		__asm__ volatile("mfspr %0,512" : "=r"(v));
		return v == 0 ? 0 : 6;
	}
	return 9;
}
