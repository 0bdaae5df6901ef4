// include/orvane/abi/serio.h: what a program that puts a serial line into
// the serio discipline tells the kernel.
#pragma once

// The discipline's number (TIOCSETD).
#define N_MOUSE 2

// Sets the identity of the line's port: an unsigned 32-bit value, proto in
// bits 0..7, id in 8..15, extra in 16..23 (the type is always RS232).
#define SERPORT_SET_ID 0x80047101u
