// What tests/mm_vmalloc/kernel_tables.cpp records.
#pragma once
#include <orvane/types.h>
#include <orvane/memory.h>
#include <utility>
#include <vector>

extern std::vector<std::pair<unsigned long, unsigned long>> kernel_flushes;
extern std::vector<unsigned long> inserted_pages;
