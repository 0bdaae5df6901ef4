// The board's kexec hand-off: the relocation code goes into the image's
// control page, low memory is mapped one to one so that code can run at
// its physical address, and the processor jumps there for good.
#include <asm/board_cpld.h>
#include <asm/kexec.h>
#include <asm/tlbflush.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/mmu.h>
#include <orvane/kexec.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/irqflags.h>
#include <orvane/bug.h>

namespace {
// TLB1 entries 0-2 keep the kernel's own mapping until the jump.
constexpr int FIRST_FREE_CAM = 3;
constexpr int IDENTITY_CAMS = 4;
constexpr unsigned long IDENTITY_CAM_SIZE = 0x10000000; // 256 MB each
constexpr u32 IDENTITY_CAM_FLAGS = 0x41215;
} // namespace

extern "C" void board_machine_kexec(struct kexec_image *image)
{
	// Messages from here on go straight to the console, past its locks.
	oops_in_progress = 1;
	local_irq_disable();

	void *control = page_address(image->control_code_page);
	unsigned long control_phys = (unsigned long)page_to_pfn(image->control_code_page) << PAGE_SHIFT;
	memcpy(control, kexec_relocation_stub, kexec_relocation_stub_size);
	flush_icache_range((unsigned long)control, (unsigned long)control + PAGE_SIZE);

	for (int i = FIRST_FREE_CAM; i < tlbcam_index; i++)
		cam_entry_clear(i);
	tlb_invalidate_all();
	for (int i = 0; i < IDENTITY_CAMS; i++) {
		unsigned long base = (unsigned long)i * IDENTITY_CAM_SIZE;
		cam_entry_set(FIRST_FREE_CAM + i, base, base, IDENTITY_CAM_SIZE, IDENTITY_CAM_FLAGS, 0);
	}

	printk(KERN_INFO "Bye!\n");
	auto relocate = (void (*)(unsigned long, unsigned long, unsigned long))control_phys;
	relocate(image->entry_head, control_phys, image->entry_point);
	// The relocation code never comes back.
	BUG();
}
