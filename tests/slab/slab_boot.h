// Starts the slab allocator once per test process over the page-record
// fake and keeps what the start-up printed.
#pragma once
#include <string>
#include "fake_pages.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/slab.h>

inline const std::string &slab_boot_once()
{
	static std::string banner;
	fake_pages_setup();
	if (!slab_ready()) {
		fake_printk_clear();
		slub_boot_init();
		banner.assign(fake_printk_log, fake_printk_len);
	}
	return banner;
}
