// net/ipv4/fib_semantics.h: the global hashes of route information
// (net/ipv4/fib_semantics.cpp). Records with equal content are found
// through the content hash, records by preferred source through the
// source hash, next hops by output device through the device hash.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/spinlock_types.h>

extern "C" {

#define FIB_INFO_DEVICE_HASH_SIZE 256

// Writers take it with bottom halves disabled; the gateway check reads
// under it from softirq context.
extern spinlock_t fib_info_hash_lock;
// fib_info_hash_buckets heads each (null before the first record); they
// grow by doubling and never shrink.
extern struct hlist_head *fib_info_content_hash;
extern struct hlist_head *fib_info_source_hash;
extern unsigned int fib_info_hash_buckets;
// Next hops with a device, by the device's index.
extern struct hlist_head fib_info_device_hash[FIB_INFO_DEVICE_HASH_SIZE];
// Records allocated and not yet freed.
extern atomic_t fib_info_count;
}
