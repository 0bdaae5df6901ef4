/* A child that dies of SIGSEGV three calls deep: the kernel's fatal-signal
 * report prints its user stack on the console, one " name:start+offset"
 * entry per frame (the program is static, so every name is empty and the
 * start is that of its text mapping). The parent checks the child's end;
 * the test file checks the console. */
#include "rt.h"
#include <orvane/abi/signal.h>
#include <orvane/abi/resource.h>
#include <orvane/abi/wait.h>

static volatile uint32_t sink;

/* Each level calls the next and works after the call, so none is inlined
 * or a tail call and each keeps its own frame. */
__attribute__((noinline)) static uint32_t crash_level3(uint32_t v)
{
	*(volatile uint32_t *)(uintptr_t)0x10u = v; /* unmapped: SIGSEGV */
	return v + 1;
}

__attribute__((noinline)) static uint32_t crash_level2(uint32_t v)
{
	uint32_t r = crash_level3(v + 2);
	sink = r;
	return r + 2;
}

__attribute__((noinline)) static uint32_t crash_level1(uint32_t v)
{
	uint32_t r = crash_level2(v + 3);
	sink = r;
	return r + 3;
}

int main(void)
{
	ut_begin("user_stack_test");
	int pid = fork();
	if (pid == 0) {
		struct rlimit none = {0, 0};
		setrlimit(RLIMIT_CORE, &none); /* the report, not a core file */
		sink = crash_level1(1);
		_exit(0);
	}
	int status = 0;
	int w = waitpid(pid, &status, 0);
	ut_case("child-killed-by-sigsegv", w == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV,
		"pid %d wait %d status 0x%x", pid, w, status);
	ut_finish();
}
