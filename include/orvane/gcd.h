// include/orvane/gcd.h: greatest common divisor and least common multiple.
#pragma once

extern "C" {
unsigned long gcd(unsigned long a, unsigned long b);
// 0 when both are 0; the other one when one is 0.
unsigned long lcm(unsigned long a, unsigned long b);
}
