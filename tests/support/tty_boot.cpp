// The terminal programs' boot (see tty_boot.h).
#include "tty_boot.h"
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/tty.h>
#include "model_boot.h"

// Boots the driver model, then creates the shared tty class unless one exists, so repeated calls
// reuse it.
void tty_test_boot()
{
	model_test_boot();
	if (!tty_class) {
		tty_class = class_create(nullptr, "tty");
		ASSERT_FALSE(IS_ERR(tty_class));
	}
}
