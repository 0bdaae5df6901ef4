/* Address-space behaviour: demand paging of text, data and bss, the break
 * growing and shrinking, the stack growing below its first page and its
 * guard, copy-on-write after fork, and the read-only system page. */
#include "rt.h"

#define PAGES 8
/* Not static: the reads below must go to memory, not be folded. */
extern uint32_t data_pages[], bss_pages[];
uint32_t data_pages[PAGES * 1024] = {[0] = 0x11111111, [1024] = 0x22222222, [PAGES * 1024 - 1] = 0x88888888};
uint32_t bss_pages[PAGES * 1024];

/* Code spread over several pages: each function in its own page. */
#define FAR_FN(n) __attribute__((noinline, aligned(4096))) static int far_fn##n(int x) { return x * (n + 1); }
FAR_FN(0)
FAR_FN(1)
FAR_FN(2)

/* Runs fn in a child; the child's end as a wait status. */
static int in_child(void (*fn)(void))
{
	int pid = fork();
	if (pid == 0) {
		fn();
		_exit(0);
	}
	int st = -1;
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

static void paging(void)
{
	ut_case("text-pages", far_fn0(3) == 3 && far_fn1(3) == 6 && far_fn2(3) == 9, "wrong results");
	ut_case("data-pages", data_pages[0] == 0x11111111 && data_pages[1024] == 0x22222222 &&
		data_pages[PAGES * 1024 - 1] == 0x88888888 && data_pages[5] == 0, "data not loaded");
	int zero = 1;
	for (int i = 0; i < PAGES * 1024; i += 512)
		zero &= bss_pages[i] == 0;
	ut_case("bss-zero", zero, "bss not zero");
	for (int i = 0; i < PAGES * 1024; i += 1024)
		bss_pages[i] = (uint32_t)i;
	int kept = 1;
	for (int i = 0; i < PAGES * 1024; i += 1024)
		kept &= bss_pages[i] == (uint32_t)i;
	ut_case("bss-write", kept, "bss writes lost");
}

static void brk_test(void)
{
	char *start = brk(0);
	char *up = brk(start + 3 * 4096 + 100);
	int ok = up == start + 3 * 4096 + 100;
	if (ok) {
		memset(start, 0x5a, 3 * 4096 + 100);
		ok = start[3 * 4096 + 99] == 0x5a;
	}
	ut_case("brk-grow", ok, "start=%p up=%p", start, up);
	char *down = brk(start + 4096);
	ut_case("brk-shrink", down == start + 4096, "down=%p", down);
	/* grown again, the released pages come back zeroed */
	char *again = brk(start + 3 * 4096);
	ut_case("brk-regrow-zero", again == start + 3 * 4096 && start[2 * 4096 + 10] == 0, "again=%p", again);
	brk(start);
}

static int deep(int n)
{
	volatile char buf[1024];
	buf[0] = (char)n;
	buf[1023] = (char)n;
	return n ? deep(n - 1) + buf[0] - buf[1023] : 0;
}

static void stack_guard_child(void)
{
	/* 64 MB below the stack: past its size limit, the area may not grow
	 * there */
	volatile char here = 0;
	/* An integer and an opaque register: pointer arithmetic this far out
	 * of an object would let the compiler drop the store. */
	uintptr_t a = (uintptr_t)&here - 64 * 1024 * 1024;
	__asm__ __volatile__("" : "+r"(a));
	*(volatile char *)a = 1;
}

static void stack(void)
{
	ut_case("stack-grow", deep(200) == 0, "recursion failed");
	int st = in_child(stack_guard_child);
	ut_case("stack-guard", st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV, "status=0x%x", st);
}

static void cow(void)
{
	static uint32_t shared_page[1024] = {1};
	bss_pages[7] = 7;
	int pid = fork();
	if (pid == 0) {
		shared_page[0] = 2;
		bss_pages[7] = 70;
		_exit(shared_page[0] == 2 && bss_pages[7] == 70 ? 0 : 1);
	}
	shared_page[0] = 3;
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("cow-child", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	ut_case("cow-parent", shared_page[0] == 3 && bss_pages[7] == 7, "parent saw %u %u", shared_page[0],
		bss_pages[7]);
}

static void syspage_write_child(void)
{
	*(volatile uint32_t *)SYSPAGE_UADDR = 0;
}

static void syspage(void)
{
	ut_case("syspage-magic", *(volatile uint32_t *)SYSPAGE_UADDR == SYSPAGE_MAGIC, "read 0x%x",
		*(volatile uint32_t *)SYSPAGE_UADDR);
	int st = in_child(syspage_write_child);
	ut_case("syspage-write-faults", st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV, "status=0x%x", st);
}

int main(void)
{
	ut_begin("mm");
	paging();
	brk_test();
	stack();
	cow();
	syspage();
	ut_finish();
}
