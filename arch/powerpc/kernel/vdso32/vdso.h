/* What the vDSO's assembly shares: register names, the function brackets
 * with their unwind records, and the return that reports success. */
#include <asm/asm-func.h>
#include <asm/vdso_datapage.h>

#define V_FUNCTION_BEGIN(name) \
	.text ; .balign 4 ; .globl name ; .type name, @function ; name: ; .cfi_startproc
#define V_FUNCTION_END(name) .cfi_endproc ; .size name, . - name

/* CR0[SO] clear: no error for the caller's system-call convention. */
#define CLEAR_SO crxor 3, 3, 3
