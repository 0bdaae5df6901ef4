// The host's performance-monitor register model (asm/pmr-hw.h).
#include <asm/pmr-hw.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps the monitor's registers in one shared struct: reads and writes resolve a register number
// to a slot in it, and host_pmr_count advances a counter under the freeze bits held there.
struct host_pmr_model host_pmr = {.present = 1};

void host_pmr_reset(void)
{
	memset(&host_pmr, 0, sizeof(host_pmr));
	// The memset cleared this too, and while it is zero every register read or write aborts.
	host_pmr.present = 1;
}

static u32 *pmr_slot(unsigned int pmr)
{
	if (!host_pmr.present) {
		// The board would take an illegal-instruction program check.
		fprintf(stderr, "pmr model: access to PMR %u with no monitor\n", pmr);
		abort();
	}
	host_pmr.accesses++;
	if (pmr >= PMRN_PMC0 && pmr < PMRN_PMC0 + PMC_MAX_COUNTERS)
		return &host_pmr.pmc[pmr - PMRN_PMC0];
	if (pmr >= PMRN_PMLCA0 && pmr < PMRN_PMLCA0 + PMC_MAX_COUNTERS)
		return &host_pmr.pmlca[pmr - PMRN_PMLCA0];
	if (pmr >= PMRN_PMLCB0 && pmr < PMRN_PMLCB0 + PMC_MAX_COUNTERS)
		return &host_pmr.pmlcb[pmr - PMRN_PMLCB0];
	if (pmr == PMRN_PMGC0)
		return &host_pmr.pmgc0;
	fprintf(stderr, "pmr model: no PMR %u\n", pmr);
	abort();
}

u32 host_pmr_read(unsigned int pmr) { return *pmr_slot(pmr); }
void host_pmr_write(unsigned int pmr, u32 v) { *pmr_slot(pmr) = v; }

bool host_pmr_count(unsigned int ctr, u32 events)
{
	u32 a = host_pmr.pmlca[ctr];
	bool mark = host_msr & MSR_PMM;
	bool user = host_msr & 0x4000; // MSR[PR]
	if ((host_pmr.pmgc0 & PMGC0_FAC) || (a & PMLCA_FC) || ((a & PMLCA_FCM1) && mark) ||
	    ((a & PMLCA_FCM0) && !mark) || ((a & PMLCA_FCU) && user) || ((a & PMLCA_FCS) && !user))
		return false;
	u32 before = host_pmr.pmc[ctr];
	host_pmr.pmc[ctr] = before + events;
	// Only a 0-to-1 change of the overflow bit counts, so a counter that starts with it set
	// reports nothing.
	bool crossed = !(before & PMC_OVERFLOW) && (host_pmr.pmc[ctr] & PMC_OVERFLOW);
	if (!crossed || !(a & PMLCA_CE))
		return false;
	// Later calls then return before counting, on every counter, until PMGC0_FAC is cleared.
	if (host_pmr.pmgc0 & PMGC0_FCECE)
		host_pmr.pmgc0 |= PMGC0_FAC;
	return (host_pmr.pmgc0 & PMGC0_PMIE) != 0;
}
