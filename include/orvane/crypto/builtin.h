// include/orvane/crypto/builtin.h: start-up and exit of the algorithms and
// templates built into the image, which run in one fixed order.
#pragma once

// The "crypto" work queue, the IV generators, "hmac", "md5", "cbc", "des"
// and "des3_ede", then "stdrng": each algorithm is self-tested as it
// registers, before the next one starts.
int crypto_builtin_init(void);
void crypto_builtin_exit(void);
