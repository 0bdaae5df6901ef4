// block/partitions/check.h: the scan state the partition-table readers fill.
#pragma once
#include <orvane/types.h>
#include <orvane/genhd.h>

extern "C" {

struct part_slot {
	u64 from;
	u64 size;
	int flags;
};

// Where the readers get their sectors: the device's page cache in the
// kernel, an image in the unit tests.
struct part_scan;
typedef unsigned char *(*part_read_fn)(struct part_scan *state, u64 sector, struct sector_ref *ref);

#define PART_SCAN_MSG_LEN 1024

struct part_scan {
	char name[DISK_NAME_LEN]; // printed before each slot number
	struct part_slot parts[DISK_MAX_PARTS];
	int next;
	int limit;
	// Sectors of the queue's logical block (1 without a queue).
	unsigned int sector_factor;
	struct bdev *bdev;
	part_read_fn read;
	void (*put)(struct sector_ref *ref);
	// The scan's printed line, written out once the readers are done.
	char msg[PART_SCAN_MSG_LEN];
	int msg_len;
};

// Readers: 1 recognised, 0 not this format, -1 a sector could not be read.
int msdos_partition(struct part_scan *state);
int mac_partition(struct part_scan *state);

// Helpers shared by the readers.
void part_scan_print(struct part_scan *state, const char *fmt, ...) __printf(2, 3);
void put_partition(struct part_scan *state, int n, u64 from, u64 size);
static inline unsigned char *part_read(struct part_scan *state, u64 sector, struct sector_ref *ref)
{
	return state->read(state, sector, ref);
}
static inline void part_put(struct part_scan *state, struct sector_ref *ref) { state->put(ref); }

// Runs the readers in order on a cleared slot array: the first result of 1,
// else -1 when any reader failed to read, else 0.
int part_scan_run(struct part_scan *state);
}
