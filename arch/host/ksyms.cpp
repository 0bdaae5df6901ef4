// The host build has no image of its own: its marks bracket one byte, its
// symbol table is empty, so every address goes to the module side, and its
// bug and exception tables hold only what a test program puts there (the
// linker brackets each section; these empty pieces make sure it exists).
#include <orvane/kallsyms.h>

__asm__(".data\n"
	".globl _stext, _etext, _sinittext, _einittext, __bss_stop, _sdata, _edata\n"
	"_stext:\n_etext:\n_sinittext:\n_einittext:\n__bss_stop:\n_sdata:\n_edata:\n"
	".byte 0\n"
	".previous\n"
	".section __ex_table,\"aw\"\n.previous\n"
	".section __bug_table,\"aw\"\n.previous\n");

extern "C" {
const u32 ksym_count = 0;
const u32 ksym_addresses[1] = {};
const u8 ksym_names[1] = {};
const u32 ksym_markers[1] = {};
const u16 ksym_token_index[256] = {};
const char ksym_token_table[1] = {};
}
