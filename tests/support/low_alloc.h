// Memory in the low 2 GB of the test process, for records that hold
// addresses in 32-bit words as they do on the board.
#pragma once
#include <cstddef>

void *test_alloc_low(size_t size); // null when the system refuses
void test_free_low(void *p, size_t size);
