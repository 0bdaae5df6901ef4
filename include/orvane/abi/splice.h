// include/orvane/abi/splice.h: the flags of splice, tee and vmsplice.
#pragma once

// The flags of splice, tee and vmsplice.
#define SPLICE_F_MOVE 0x01u     // accepted, no effect
#define SPLICE_F_NONBLOCK 0x02u // the pipe side does not wait
#define SPLICE_F_MORE 0x04u     // more data follows (a socket's sendpage)
#define SPLICE_F_GIFT 0x08u     // vmsplice: the user pages go to the pipe
