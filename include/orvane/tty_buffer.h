// include/orvane/tty_buffer.h: the flip-buffer records: the chunks that
// carry received bytes and their flags from a driver to the line
// discipline, and the head each terminal instance keeps. The operations on
// them are in <orvane/tty_flip.h>.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <orvane/workqueue.h>

extern "C" {

// One chunk; its data area follows the fields: size character bytes, then
// size flag bytes, in the same allocation.
struct tty_buffer {
	struct tty_buffer *next;
	unsigned char *char_buf_ptr;
	char *flag_buf_ptr;
	int used;
	int size;
	int commit; // handed over for delivery
	int read;   // already delivered
	unsigned long data[];
};

// The instance's head; lock is interrupt-saving and guards the rest.
struct tty_bufhead {
	struct delayed_work work; // runs the delivery
	spinlock_t lock;
	struct tty_buffer *head; // oldest chunk not fully delivered
	struct tty_buffer *tail; // chunk being filled
	struct tty_buffer *free; // recycled small chunks
	int memory_used;         // sizes of the chain, free list excluded
};
}

// Flag bytes, one per received character.
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_FRAME 2
#define TTY_PARITY 3
#define TTY_OVERRUN 4

// Chunk sizes are multiples of 256; a head holds at most 65536 bytes; one
// insertion step asks for at most 1792 (both halves and the fields of such
// a chunk fit a page); released chunks of 512 or more are freed.
#define TTY_BUFFER_ROUND 256
#define TTY_BUFFER_LIMIT 65536
#define TTY_BUFFER_PAGE 1792
#define TTY_BUFFER_FREE_BELOW 512
