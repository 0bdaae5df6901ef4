// Doubles of the sibling PF_INET family's definitions these tests need.
#include "kheaders_prep.h"
#include <net/inet_common.h>

// The connection-hash key (af_inet.cpp makes it at the first socket).
u32 inet_ehash_secret = 0x5eed1234;
