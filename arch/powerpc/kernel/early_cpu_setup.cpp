// The early processor set-up the boot entry runs before the machine is
// known: clear the uninitialised data, identify the core and patch the
// feature sections for it. The kernel runs at its link address, so the
// relocation offset is 0.
#include <asm/cputable.h>
#include <asm/feature-fixups.h>
#include <asm/reg.h>
#include <orvane/string.h>

extern "C" {
extern char __bss_start[], _end[];

void early_cpu_setup(void)
{
	memset(__bss_start, 0, _end - __bss_start);
	cpu_identify(0, mfspr(SPRN_PVR));
	feature_fixups_apply(cur_cpu_spec->core_features, __start___ftr_fixup, __stop___ftr_fixup);
	feature_fixups_apply(cur_cpu_spec->mmu_feature_bits, __start___mmu_ftr_fixup, __stop___mmu_ftr_fixup);
	lwsync_fixups_apply(cur_cpu_spec->core_features, __start___lwsync_fixup, __stop___lwsync_fixup);
}
}
