// drivers/pci/setup.h: what resource assignment and window sizing share:
// the list of a bus's unassigned resources in the order they are placed.
#pragma once
#include <orvane/pci.h>

extern "C" {
// One unassigned resource; the list runs from the largest alignment down,
// resources of equal alignment in the order their devices were found.
struct pci_sorted_res {
	struct pci_sorted_res *next;
	struct resource *res;
	struct pci_dev *dev;
};

// Adds the unassigned resources of dev to the list headed by head->next.
void pci_sort_by_alignment(struct pci_dev *dev, struct pci_sorted_res *head);
}
