// The host layer's global state, reset around each test.
#pragma once
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <asm/pci-bridge.h>
#include <asm/machdep.h>
#include <asm/board_cpld.h>

// The machine hooks and board type are saved and put back; the controller list, domain counter and
// platform flags simply start from empty in each SetUp().
struct HostFixture : ::testing::Test {
	machdep_calls saved_md{};
	u32 saved_bdtype = 0, saved_subtype = 0;
	void SetUp() override
	{
		saved_md = ppc_md;
		ppc_md = {};
		saved_bdtype = drev_bdtype;
		saved_subtype = drev_subtype;
		drev_bdtype = BOARD_TYPE_RP;
		drev_subtype = 0;
		INIT_LIST_HEAD(&pcibios_controller_list);
		pci_domain_counter = 0;
		pci_platform_flags = 0;
		isa_io_base = 0;
		isa_mem_base = 0;
	}
	// Tests with a live tree call this before the tree goes out of scope; repeating it on an empty
	// list does nothing.
	void drop_hoses()
	{
		struct pcibios_controller *hose, *tmp;
		list_for_each_entry_safe (hose, tmp, &pcibios_controller_list, list_node)
			pcibios_controller_free(hose);
	}
	void TearDown() override
	{
		drop_hoses();
		ppc_md = saved_md;
		drev_bdtype = saved_bdtype;
		drev_subtype = saved_subtype;
		isa_io_base = 0;
		isa_mem_base = 0;
	}
};
