// The MPIC's MSI back ends reach the PCI core; programs about the MPIC
// alone take these in their place: they count the starts.
#include <asm/mpic.h>
#include <orvane/errno.h>

extern "C" {
int fake_u3msi_starts, fake_pasemi_msi_starts;
int u3msi_start(struct mpic_controller *mpic)
{
	fake_u3msi_starts++;
	return 0;
}
int pasemi_msi_start(struct mpic_controller *mpic)
{
	fake_pasemi_msi_starts++;
	return -ENODEV;
}
}
