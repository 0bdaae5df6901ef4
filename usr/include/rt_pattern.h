/* A byte pattern for programs that move data and check it arrived whole:
 * byte i of a run that starts at from. */
#ifndef RT_PATTERN_H
#define RT_PATTERN_H

static inline char rt_pattern_byte(int i) { return (char)('a' + i % 23); }
static inline void rt_pattern_fill(char *p, int n, int from)
{
	for (int i = 0; i < n; i++)
		p[i] = rt_pattern_byte(from + i);
}
static inline int rt_pattern_same(const char *p, int n, int from)
{
	for (int i = 0; i < n; i++)
		if (p[i] != rt_pattern_byte(from + i))
			return 0;
	return 1;
}
#endif
