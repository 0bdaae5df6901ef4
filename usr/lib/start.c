/* C start-up: argc, argv, envp and the auxiliary vector from the initial
 * stack, then main and exit with its result. */
#include "rt.h"

int errno;
char **environ;
int rt_argc;
char **rt_argv;
uint32_t *rt_auxv;
uint32_t *rt_entry_regs;

int main(int argc, char **argv, char **envp);

__attribute__((noreturn)) void __rt_start(uint32_t *sp)
{
	rt_entry_regs = sp - 32;
	rt_argc = (int)sp[0];
	rt_argv = (char **)(sp + 1);
	environ = rt_argv + rt_argc + 1;
	char **e = environ;
	while (*e)
		e++;
	rt_auxv = (uint32_t *)(e + 1);
	_exit(main(rt_argc, rt_argv, environ));
}

uint32_t getauxval(uint32_t type)
{
	for (uint32_t *a = rt_auxv; a[0] != AT_NULL; a += 2)
		if (a[0] == type)
			return a[1];
	errno = ENOENT;
	return 0;
}

const char *getenv(const char *name)
{
	size_t n = strlen(name);
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, name, n) && (*e)[n] == '=')
			return *e + n + 1;
	return NULL;
}
