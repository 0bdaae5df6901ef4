// A device's "rescan" write while a removal holds the rescan mutex: the
// removal waits for this file, so the write is restarted instead of
// sleeping on the mutex.
#include "pci_files_fixture.h"
#include "kheaders_prep.h"
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/errno.h>

namespace {

using PciRescanBusy = PciFilesTest;

TEST_F(PciRescanBusy, ARescanWhileTheMutexIsHeldIsRestarted)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000);
	// A function the rescan can find.
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x4321, 0x020000, 0);
	mutex_lock(&pci_rescan_mutex);
	EXPECT_EQ(store(path(d, "rescan"), "1"), -ERESTARTNOINTR);
	mutex_unlock(&pci_rescan_mutex);
	// The restart goes through the signal path, which clears the flag.
	EXPECT_TRUE(test_tsk_thread_flag(get_current(), TIF_SIGPENDING));
	clear_tsk_thread_flag(get_current(), TIF_SIGPENDING);
	EXPECT_FALSE(exists(mnt, "devices/pci0000:00/0000:00:02.0")) << "nothing was scanned";
	EXPECT_EQ(store(path(d, "rescan"), "1"), 1);
	EXPECT_TRUE(exists(mnt, "devices/pci0000:00/0000:00:02.0"));
	EXPECT_FALSE(mutex_is_locked(&pci_rescan_mutex));
}

} // namespace
