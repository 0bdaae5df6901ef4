/* crashk.c: a small dump kernel for the crash tests. Loaded into the crash
 * region by /tests/kexec_test, it takes over when the kernel panics, reads
 * the notes the dead kernel left (the processor's "CORE" note and the
 * VMCOREINFO note, at the addresses the loader put in its parameter page)
 * and reports them on the first serial port, then resets the board. */
typedef unsigned int u32;
typedef unsigned char u8;

/* Filled by the loader: a segment of its own at this address. */
#define CRASHK_PARAMS 0x02100000u
#define CRASHK_MAGIC 0x4352534bu /* "CRSK" */
struct crashk_params {
	u32 magic;
	u32 crash_notes;
	u32 vmcoreinfo;
};

/* The SoC's registers, mapped by TLB1 entry 7 at 0xe0000000. */
#define CCSR_VIRT 0xe0000000u
#define UART0 (CCSR_VIRT + 0x4500)
#define RSTCR (CCSR_VIRT + 0xe00b0)

static void ccsr_map(void)
{
	u32 mas0 = 0x10000000u | (7u << 16), mas1 = 0x80000000u | (5u << 8); /* valid, 1 MB */
	u32 mas2 = CCSR_VIRT | 0x0a, mas3 = 0xe0000000u | 0x05, mas7 = 0xf; /* I|G; SR|SW */
	__asm__ volatile("mtspr 624, %0\n\tmtspr 625, %1\n\tmtspr 626, %2\n\tmtspr 627, %3\n\tmtspr 944, %4\n\t"
			 "isync\n\ttlbwe\n\tisync"
			 :: "r"(mas0), "r"(mas1), "r"(mas2), "r"(mas3), "r"(mas7) : "memory");
}

static void putc_uart(char c)
{
	volatile u8 *u = (volatile u8 *)UART0;
	while (!(u[5] & 0x20))
		;
	u[0] = (u8)c;
}

static void puts_uart(const char *s)
{
	for (; *s; s++) {
		if (*s == '\n')
			putc_uart('\r');
		putc_uart(*s);
	}
}

static void puthex(u32 v)
{
	for (int i = 28; i >= 0; i -= 4)
		putc_uart("0123456789abcdef"[(v >> i) & 0xf]);
}

static void putdec(u32 v)
{
	char b[12];
	int n = 0;
	do
		b[n++] = (char)('0' + v % 10);
	while ((v /= 10) && n < 11);
	while (n)
		putc_uart(b[--n]);
}

static int name_is(const u8 *p, const char *name)
{
	for (; *name; name++, p++)
		if (*p != (u8)*name)
			return 0;
	return *p == 0;
}

static void core_note(u32 phys)
{
	const u32 *h = (const u32 *)phys;
	const u8 *name = (const u8 *)(h + 3);
	if (!phys || h[0] != 5 || h[1] != 268 || h[2] != 1 || !name_is(name, "CORE")) {
		puts_uart("crashk: no CORE note\n");
		return;
	}
	const u8 *prstatus = name + 8;
	puts_uart("crashk: CORE note pid ");
	putdec(*(const u32 *)(prstatus + 24));
	puts_uart(" nip ");
	puthex(*(const u32 *)(prstatus + 72 + 32 * 4));
	puts_uart("\n");
}

static void vmcoreinfo_note(u32 phys)
{
	const u32 *h = (const u32 *)phys;
	const char *text = (const char *)(h + 3) + 12;
	if (!phys || h[0] != 11 || h[2] != 0 || !name_is((const u8 *)(h + 3), "VMCOREINFO")) {
		puts_uart("crashk: no VMCOREINFO note\n");
		return;
	}
	/* The first line, and the crash time that ends the text. */
	puts_uart("crashk: VMCOREINFO ");
	u32 i = 0;
	for (; i < h[1] && text[i] != '\n'; i++)
		putc_uart(text[i]);
	puts_uart("\n");
	const char *want = "CRASHTIME=";
	for (u32 j = 0; j + 10 <= h[1]; j++) {
		u32 k = 0;
		while (k < 10 && text[j + k] == want[k])
			k++;
		if (k == 10) {
			puts_uart("crashk: CRASHTIME present\n");
			return;
		}
	}
	puts_uart("crashk: no CRASHTIME\n");
}

void crashk_main(u32 tree, u32 record)
{
	ccsr_map();
	puts_uart("crashk: dump kernel running, tree at ");
	puthex(tree);
	puts_uart(" magic ");
	puthex(tree ? *(const u32 *)tree : 0);
	puts_uart("\n");
	const struct crashk_params *p = (const struct crashk_params *)CRASHK_PARAMS;
	if (p->magic == CRASHK_MAGIC) {
		core_note(p->crash_notes);
		vmcoreinfo_note(p->vmcoreinfo);
	} else {
		puts_uart("crashk: no parameters\n");
	}
	puts_uart("crashk: done, resetting\n");
	*(volatile u32 *)RSTCR = 2;
	for (;;)
		__asm__ volatile("");
}
