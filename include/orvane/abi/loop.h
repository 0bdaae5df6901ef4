// include/orvane/abi/loop.h: the loop devices' control requests, status flags
// and name sizes.
#pragma once

#define LOOP_NAME_SIZE 64
#define LOOP_KEY_SIZE 32

// status_flags bits.
#define LOOPF_READ_ONLY 1
#define LOOPF_USE_AOPS 2   // writes go through the file's page cache
#define LOOPF_AUTOCLEAR 4  // unbound at the last close

// Control requests.
#define LOOPREQ_SET_FD 0x4C00
#define LOOPREQ_CLR_FD 0x4C01
#define LOOPREQ_SET_STATUS 0x4C02
#define LOOPREQ_GET_STATUS 0x4C03
#define LOOPREQ_SET_STATUS64 0x4C04
#define LOOPREQ_GET_STATUS64 0x4C05
#define LOOPREQ_CHANGE_FD 0x4C06
#define LOOPREQ_SET_CAPACITY 0x4C07
