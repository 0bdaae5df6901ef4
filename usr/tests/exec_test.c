/* Program execution: an ELF with arguments and environment, a "#!" script,
 * the auxiliary vector, and a corrupt ELF that fails with ENOEXEC while the
 * caller keeps running. The children (echo_args) answer by exit status. */
#include "rt.h"

extern char _start[];

static int run(const char *path, char *const argv[], char *const envp[], int *status)
{
	int pid = fork();
	if (pid == 0) {
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	if (pid < 0)
		return -1;
	return waitpid(pid, status, 0) == pid ? 0 : -1;
}

static void exec_elf(void)
{
	char *argv[] = {"/tests/echo_args", "check", "one", "two words", NULL};
	char *envp[] = {"ALPHA=1", "BETA=two", NULL};
	int st = 0;
	int r = run(argv[0], argv, envp, &st);
	ut_case("elf-args-env", r == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0, "r=%d status=0x%x", r, st);
}

/* The SPE status register set just before the exec does not reach the
 * new program. */
static void exec_spefscr(void)
{
	char *argv[] = {"/tests/echo_args", "spefscr", NULL};
	char *envp[] = {NULL};
	int st = 0;
	int pid = fork();
	if (pid == 0) {
		__asm__ volatile("mtspr 512,%0" : : "r"(0x00200001u));
		execve(argv[0], argv, envp);
		_exit(100 + errno);
	}
	int r = pid > 0 && waitpid(pid, &st, 0) == pid ? 0 : -1;
	ut_case("spefscr-clear", r == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0, "r=%d status=0x%x", r, st);
}

static void exec_script(void)
{
	/* /tests/script starts "#!/tests/echo_args script-arg": the
	 * interpreter gets its name, the line's argument, the script's path and
	 * the caller's arguments after argv[0]. */
	char *argv[] = {"/tests/script", "extra", NULL};
	char *envp[] = {"GAMMA=3", NULL};
	int st = 0;
	int r = run(argv[0], argv, envp, &st);
	ut_case("script", r == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0, "r=%d status=0x%x", r, st);
}

static void exec_corrupt(void)
{
	char *argv[] = {"/tests/bad_elf", NULL};
	char *envp[] = {NULL};
	int r = execve(argv[0], argv, envp);
	ut_case("corrupt-elf-enoexec", r == -1 && errno == ENOEXEC, "r=%d errno=%d", r, errno);
	ut_case("caller-keeps-running", getpid() > 0, "getpid failed");
	r = execve("/tests/no-such-program", argv, envp);
	ut_case("missing-enoent", r == -1 && errno == ENOENT, "r=%d errno=%d", r, errno);
}

static void auxv(void)
{
	ut_case("aux-pagesz", getauxval(AT_PAGESZ) == 4096, "AT_PAGESZ=%u", getauxval(AT_PAGESZ));
	ut_case("aux-entry", getauxval(AT_ENTRY) == (uint32_t)(uintptr_t)_start, "AT_ENTRY=0x%x", getauxval(AT_ENTRY));
	ut_case("aux-phent", getauxval(AT_PHENT) == 32, "AT_PHENT=%u", getauxval(AT_PHENT));
	uint32_t phdr = getauxval(AT_PHDR);
	/* the program headers sit in the first page of the image */
	const uint32_t *ph = (const uint32_t *)(uintptr_t)phdr;
	ut_case("aux-phdr", phdr && getauxval(AT_PHNUM) > 0 && ph[0] != 0, "AT_PHDR=0x%x", phdr);
	ut_case("aux-clktck", getauxval(AT_CLKTCK) == 100, "AT_CLKTCK=%u", getauxval(AT_CLKTCK));
	ut_case("aux-ids", getauxval(AT_UID) == 0 && getauxval(AT_EUID) == 0 && getauxval(AT_SECURE) == 0,
		"uid=%u euid=%u secure=%u", getauxval(AT_UID), getauxval(AT_EUID), getauxval(AT_SECURE));
	const unsigned char *rnd = (const unsigned char *)(uintptr_t)getauxval(AT_RANDOM);
	int nonzero = 0;
	for (int i = 0; rnd && i < 16; i++)
		nonzero |= rnd[i];
	ut_case("aux-random", rnd && nonzero, "AT_RANDOM=%p", rnd);
	const char *fn = (const char *)(uintptr_t)getauxval(AT_EXECFN);
	ut_case("aux-execfn", fn && !strcmp(fn, rt_argv[0]), "AT_EXECFN=%s", fn ? fn : "(none)");
	ut_case("aux-ignoreppc-first", rt_auxv[0] == AT_IGNOREPPC && rt_auxv[2] == AT_IGNOREPPC,
		"first tags %u %u", rt_auxv[0], rt_auxv[2]);
	ut_case("stack-aligned", ((uintptr_t)(rt_argv - 1) & 15) == 0, "argc at %p", (void *)(rt_argv - 1));
}

int main(int argc, char **argv)
{
	ut_begin("exec");
	ut_case("argv0", argc >= 1 && !strcmp(argv[0], "/tests/exec_test"), "argv[0]=%s", argv[0]);
	ut_case("env-from-kernel", getenv("HOME") && !strcmp(getenv("HOME"), "/"), "HOME=%s",
		getenv("HOME") ? getenv("HOME") : "(none)");
	auxv();
	exec_elf();
	exec_spefscr();
	exec_script();
	exec_corrupt();
	ut_finish();
}
