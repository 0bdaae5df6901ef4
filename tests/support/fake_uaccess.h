// tests/support/fake_uaccess.h: make a user copy fault at one address.
#pragma once

// Reading this byte (or copying across it) faults; null: nothing faults.
extern const char *fake_uaccess_fault_at;
