// include/orvane/abi/random.h: the random devices' ioctls.
#pragma once

// The random devices' ioctls.
#define RNDGETENTCNT 0x40045200u
#define RNDADDTOENTCNT 0x80045201u
#define RNDADDENTROPY 0x80085203u
#define RNDZAPENTCNT 0x20005204u
#define RNDCLEARPOOL 0x20005206u
