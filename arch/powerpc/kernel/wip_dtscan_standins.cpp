// orvane:host-build
// Temporary stand-ins for neighbours not yet built: the start-up command
// line with a minimal early option pass, the size parser, and (on the
// board) a device mapping of the SoC registers through one TLB1 entry.
// Every definition is weak, so the real one replaces it; this file goes
// when they have all landed.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/string.h>
#include <orvane/memblock.h>
#include <asm/prom.h>
#include <asm/io.h>

extern "C" {

__weak char boot_cmdline[COMMAND_LINE_SIZE];

__weak u64 memparse(const char *s, char **end)
{
	unsigned base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ) {
		base = 16;
		s += 2;
	} else if (s[0] == '0') {
		base = 8;
	}
	u64 v = 0;
	for (;; s++) {
		unsigned d;
		if (*s >= '0' && *s <= '9')
			d = *s - '0';
		else if (*s >= 'a' && *s <= 'f')
			d = *s - 'a' + 10;
		else if (*s >= 'A' && *s <= 'F')
			d = *s - 'A' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	switch (*s) {
	case 'G': case 'g': v <<= 10; [[fallthrough]];
	case 'M': case 'm': v <<= 10; [[fallthrough]];
	case 'K': case 'k': v <<= 10; s++; break;
	default: break;
	}
	if (end)
		*end = const_cast<char *>(s);
	return v;
}

// Hands the two options the early scan needs now to their handlers.
__weak void early_params_once(void)
{
	static char scratch[COMMAND_LINE_SIZE];
	size_t n = strnlen(boot_cmdline, sizeof(scratch) - 1);
	memcpy(scratch, boot_cmdline, n);
	scratch[n] = 0;
	char *p = scratch;
	while (*p) {
		while (*p == ' ')
			p++;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = 0;
		if (strncmp(word, "mem=", 4) == 0)
			mem_option(word + 4);
		else if (strncmp(word, "memblock=", 9) == 0)
			memblock_option(word + 9);
	}
}

#ifdef ORVANE_TARGET
// The SoC register block (1 MB at 36-bit 0xf_e000_0000), through TLB1
// entry 13 at virtual 0xfe000000.
__weak void __iomem *ioremap(phys_addr_t addr, unsigned long size)
{
	constexpr phys_addr_t CCSR = 0xfe0000000ULL;
	constexpr unsigned long VIRT = 0xfe000000UL, SIZE = 0x100000;
	static bool mapped;
	if (addr < CCSR || addr + size > CCSR + SIZE)
		return nullptr;
	if (!mapped) {
		__asm__ __volatile__(
			"mtspr 624,%0\n" // MAS0: TLB1, entry 13
			"mtspr 625,%1\n" // MAS1: valid, protected, 1 MB
			"mtspr 626,%2\n" // MAS2: uncached, guarded
			"mtspr 627,%3\n" // MAS3: supervisor read/write
			"mtspr 944,%4\n" // MAS7: upper physical bits
			"isync; tlbwe; isync"
			:: "r"(0x100d0000u), "r"(0xc0000500u), "r"(VIRT | 0xa), "r"(0xe0000005u), "r"(0xfu)
			: "memory");
		mapped = true;
	}
	return (void __iomem *)(VIRT + (unsigned long)(addr - CCSR));
}
#endif

}
