// The system-call table's layout: 327 slots, the named slots lead to their
// handlers (the fakes of this program answer with recognisable values) and
// every other slot answers -ENOSYS.
#include <gtest/gtest.h>
#include <set>
#include <orvane/errno.h>
#include <asm/syscall.h>
#include <asm/host-user.h>
#include <orvane/printk.h>

TEST(syscall_table, named_slots_reach_their_handlers)
{
	static_assert(sizeof(syscall_table) / sizeof(syscall_table[0]) == 327);
	struct {
		int nr;
		long want;
	} cases[] = {
		{1, 2001},    // exit, full-register wrapper
		{2, 2002},    // fork, full-register wrapper
		{120, 2120},  // clone, full-register wrapper
		{116, 3116 + 0x10}, // sysinfo
		{87, 3087 + 0x10}, {115, 3115 + 0x10}, // swapon, swapoff
		{189, 2189},  // vfork, full-register wrapper
		{11, 1011},   // execve
		{62, 3062 + 0x10}, // ustat
		{41, 3041 + 0x10}, // dup
		{63, 3063 + 0x10 + 7}, // dup2
		{316, 3316 + 0x10 + 7}, // dup3
		{42, 3042 + 0x10}, // pipe
		{317, 3317 + 0x10 + 7}, // pipe2
		{135, 3135 + 0x10 + 7}, // sysfs
		{134, 3134 + 0x10 + 7}, // bdflush
		{232, 3232 + 0x10},
		{282, 3282 + 0x10},
		{324, 3324 + 10 * 0x10 + 7},
		{102, 3102 + 0x10}, // socketcall: call number
		{323, 3323 + 0x10}, // recvmmsg: descriptor, count (0)
		{21, 3021}, // mount: flags in the fourth word
		{22, 3022},
		{52, 3052 + 7},
		{182, 3182 + 7},
		{203, 3203},
		{9, 3009}, {10, 3010}, {14, 3014 + 7}, {38, 3038}, {39, 3039 + 7}, {40, 3040}, {83, 3083},
		{287, 3287 + 0x10}, {288, 3288 + 0x10}, {292, 3292 + 0x10}, {293, 3293 + 0x10}, {294, 3294 + 0x10},
		{295, 3295 + 7},
		{5, 3005 + 7},       // open: name, flags, mode
		{6, 3006 + 0x10},    // close
		{8, 3008 + 7},       // creat: name, mode
		{111, 3111},         // vhangup
		{286, 3286 + 0x10},  // openat: descriptor, name, flags
		{3, 3003},           // read: descriptor, buffer, count
		{4, 3004},
		{19, 3019 + 0x10},   // lseek
		{140, 3140 + 0x10},  // _llseek
		{145, 3145},         // readv: descriptor, vector, segments
		{146, 3146},
		{179, 3179 + 0x10},  // pread64
		{180, 3180 + 0x10},
		{320, 3320 + 0x10},  // preadv
		{321, 3321 + 0x10},
		{20, 3020}, {24, 3024}, {47, 3047}, {49, 3049}, {50, 3050}, {64, 3064}, {207, 3207}, // ids
		{186, 3186 + 0x10},  // sendfile: output, input, offset, count
		{226, 3226 + 0x10},
		{191, 3191 + 0x10},  // readahead: descriptor, pad, offset, count
		{27, 3027 + 0x10},      // alarm
		{104, 3104 + 0x10},     // setitimer
		{105, 3105 + 0x10},     // getitimer
		{240, 3240 + 0x10},     // timer_create
		{241, 3241 + 0x10 + 7}, // timer_settime: id, flags
		{242, 3242 + 0x10},     // timer_gettime
		{243, 3243 + 0x10},     // timer_getoverrun
		{244, 3244 + 0x10},     // timer_delete
		{245, 3245 + 0x10},     // clock_settime
		{246, 3246 + 0x10},     // clock_gettime
		{247, 3247 + 0x10},     // clock_getres
		{248, 3248 + 0x10 + 7}, // clock_nanosleep
		{59, 3059 + 0x10},      // oldolduname
		{109, 3109 + 0x10},     // olduname
		{122, 3122 + 0x10},     // uname
		{117, 3117 + 0x10 + 7}, // ipc: call, first
		{90, 3090 + 0x10 + 7},  // mmap: address, length
		{192, 3192 + 0x10 + 7}, // mmap2
		{254, 3254 + 0x10 + 7}, // fadvise64_64: descriptor, advice
		{125, 3125 + 0x10 + 7}, // mprotect: start, length
		{163, 3163 + 0x10 + 7}, // mremap: address, old length
		{150, 3150 + 0x10 + 7}, // mlock: start, length
		{151, 3151 + 0x10 + 7},
		{152, 3152 + 0x10},     // mlockall: flags
		{153, 3153},
		{144, 3144 + 0x10 + 7}, // msync: start, length
		{205, 3205 + 0x10 + 7}, // madvise: start, length
		{206, 3206 + 0x10 + 7}, // mincore: start, length
		{239, 3239 + 0x10 + 7}, // remap_file_pages: start, size
		{233, 3233 + 0x10},     // fadvise64: descriptor
		{86, 3086 + 0x10},      // uselib
		{82, 3142 + 0x10}, // select, old and new slot: one entry
		{142, 3142 + 0x10},
		{167, 3167 + 7},
		{280, 3280 + 0x10},
		{281, 3281 + 7},
		// Attributes, stat and statfs: descriptors and modes reach their handlers.
		{12, 3012}, {15, 3015}, {16, 3016}, {18, 3018},
		{28, 3028 + 0x10}, {30, 3030}, {33, 3033 + 7}, {61, 3061},
		{84, 3084}, {85, 3085}, {92, 3092 + 7}, {93, 3093 + 0x10},
		{94, 3094 + 0x10}, {95, 3095 + 0x10}, {99, 3099}, {100, 3100 + 0x10},
		{106, 3106}, {107, 3107}, {108, 3108 + 0x10}, {133, 3133 + 0x10},
		{181, 3181}, {193, 3193}, {194, 3194 + 0x10}, {195, 3195},
		{196, 3196}, {197, 3197 + 0x10}, {251, 3251}, {252, 3252 + 7},
		{253, 3253 + 0x10 + 7}, {289, 3289 + 0x10}, {290, 3290 + 0x10}, {291, 3291 + 0x10},
		{296, 3296 + 0x10}, {297, 3297 + 0x10}, {298, 3298 + 0x10}, {304, 3304 + 0x10},
		{309, 3309 + 0x10 + 7},
		// The sync calls.
		{36, 3036}, {118, 3118 + 0x10}, {148, 3148 + 0x10}, {308, 3308 + 0x10 + 7},
		{54, 3054 + 0x10 + 7}, // ioctl: descriptor, command
		{55, 3055 + 0x10 + 7}, // fcntl
		{143, 3143 + 0x10 + 7}, // flock: descriptor, command
		{204, 3204 + 0x10 + 7},
		{89, 3089 + 0x10},     // readdir: descriptor
		{141, 3141 + 0x10},    // getdents
		{202, 3202 + 0x10},
		{236, 3236 + 0x10},     // epoll_create
		{315, 3315 + 0x10},     // epoll_create1
		{237, 3237 + 0x10 + 7}, // epoll_ctl: instance, operation
		{238, 3238 + 0x10},
		{303, 3303 + 0x10},
		{305, 3305 + 0x10},     // signalfd
		{313, 3313 + 0x10},
		{306, 3306 + 0x10 + 7}, // timerfd_create: clock, flags
		{311, 3311 + 0x10 + 7},
		{312, 3312 + 0x10},
		{307, 3307 + 0x10},     // eventfd
		{45, 3045 + 0x10},      // brk: the new break
		{91, 3091 + 0x10 + 7},  // munmap: address, length
		{314, 3314 + 0x10 + 7},
		{275, 3275},            // inotify_init
		{273, 3273 + 0x10 + 7}, {274, 3274 + 0x10 + 7}, // ioprio_set, ioprio_get: which, who
		{318, 3318 + 0x10},     // inotify_init1: flags
		{276, 3276 + 0x10 + 0}, // inotify_add_watch: descriptor, path, mask
		{277, 3277 + 0x10 + 7}, // inotify_rm_watch: descriptor, wd
		// The attribute calls: path or descriptor first.
		{209, 3209 + 0x10}, {210, 3210 + 0x10}, {211, 3211 + 0x10}, {212, 3212 + 0x10}, {213, 3213 + 0x10}, {214, 3214 + 0x10}, {215, 3215 + 0x10}, {216, 3216 + 0x10}, {217, 3217 + 0x10}, {218, 3218 + 0x10}, {219, 3219 + 0x10}, {220, 3220 + 0x10},
		{168, 3168 + 0x10}, {235, 3235 + 0x10 + 7},
		{283, 3283 + 0x10}, {284, 3284 + 0x10}, {285, 3285 + 0x10},
		{227, 3227 + 0x10}, {228, 3228 + 0x10}, {229, 3229 + 0x10}, {230, 3230 + 0x10}, {231, 3231 + 0x10},
		// Exit, wait, personality and the scheduling calls.
		{234, 2234}, // exit_group, full-register wrapper
		{7, 3007 + 0x10},
		{114, 3114 + 0x10},
		{26, 2026}, // ptrace, full-register wrapper
		{272, 3272 + 0x10 + 7},
		{136, 3136 + 0x10},
		{34, 3034 + 0x10},
		{154, 3154 + 0x10}, {155, 3155 + 0x10}, {156, 3156 + 0x10 + 7}, {157, 3157 + 0x10},
		{158, 3158}, {159, 3159 + 0x10}, {160, 3160 + 0x10}, {161, 3161 + 0x10},
		{222, 3222 + 0x10 + 7}, {223, 3223 + 0x10 + 7},
		{221, 3221 + 0x10 + 7}, {299, 3299 + 0x10}, {300, 3300 + 7}, // futex, robust lists
		// The signal calls.
		{0, 3000},
		{29, 3029},
		{37, 3053},
		{48, 3064},
		{67, 3083},
		{68, 3068},
		{69, 3085},
		{72, 3088},
		{73, 3089},
		{119, 3135},
		{126, 3142},
		{172, 3188},
		{173, 3189},
		{174, 3190},
		{175, 3191},
		{176, 3192},
		{177, 3193},
		{178, 3194},
		{185, 3201},
		{208, 3224},
		{249, 3265},
		{250, 3266},
		{256, 3272},
		{322, 3338},
		// Process attributes: ids, groups, limits, names, prctl, capabilities.
		{65, 3065}, {66, 3066},
		{88, 3088 + 0x10}, {23, 3023 + 0x10}, {43, 3043 + 0x10}, {46, 3046 + 0x10}, {57, 3057 + 0x10},
		{60, 3060 + 0x10}, {70, 3070 + 0x10}, {71, 3071 + 0x10}, {74, 3074 + 0x10},
		{75, 3075 + 0x10}, {76, 3076 + 0x10}, {77, 3077 + 0x10}, {96, 3096 + 0x10},
		{97, 3097 + 0x10}, {121, 3121 + 0x10}, {132, 3132 + 0x10}, {138, 3138 + 0x10},
		{139, 3139 + 0x10}, {147, 3147 + 0x10}, {164, 3164 + 0x10}, {165, 3165 + 0x10},
		{169, 3169 + 0x10}, {170, 3170 + 0x10}, {171, 3171 + 0x10}, {183, 3183 + 0x10},
		{184, 3184 + 0x10}, {190, 3190 + 0x10}, {302, 3302 + 0x10},
	};
	for (const auto &c : cases)
		EXPECT_EQ(syscall_table[c.nr](0x10, 7, 0, 0, 0, 0, nullptr), c.want) << c.nr;
	// Behind their wrappers, exit, ptrace and exit_group reach their handlers.
	EXPECT_EQ(full_frame_exit(0x10, 7, 0, 0, 0, 0, nullptr), 3001 + 0x10);
	EXPECT_EQ(full_frame_ptrace(0x10, 7, 0, 0, 0, 0, nullptr), 3026 + 0x10 + 7);
	EXPECT_EQ(full_frame_exit_group(0x10, 7, 0, 0, 0, 0, nullptr), 3234 + 0x10);
	// _sysctl and the time calls reach their bodies: an unreadable or
	// unwritable argument faults.
	for (int nr : {149, 13, 25, 78, 79, 124, 162})
		EXPECT_EQ(syscall_table[nr](HOST_USER_BASE, 0, 0, 0, 0, 0, nullptr), -EFAULT) << nr;
	// getgroups refuses a negative size and setgroups an unprivileged
	// caller before either touches user memory.
	EXPECT_EQ(syscall_table[80](-1, 0, 0, 0, 0, 0, nullptr), -EINVAL);
	EXPECT_EQ(syscall_table[81](1, HOST_USER_BASE, 0, 0, 0, 0, nullptr), -EPERM);
	// syslog reaches the kernel log with (action, buffer, length): the size
	// action and the read-all refusals open to everybody.
	EXPECT_EQ(syscall_table[103](10, 0, 0, 0, 0, 0, nullptr), (long)log_buf_len);
	EXPECT_EQ(syscall_table[103](3, 0, 16, 0, 0, 0, nullptr), -EINVAL);
	EXPECT_EQ(syscall_table[103](3, HOST_USER_BASE, (unsigned long)-1, 0, 0, 0, nullptr), -EINVAL);
	EXPECT_EQ(syscall_table[103](3, HOST_USER_BASE, 0, 0, 0, 0, nullptr), 0);
}

TEST(syscall_table, every_other_slot_is_not_implemented)
{
	const std::set<int> named = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
				     28, 29, 30, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 52, 54, 55, 57, 59,
				     60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82,
				     83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 99, 100, 102, 103, 104, 105, 106, 107, 108, 109,
				     111, 114, 115, 116, 117, 118, 119, 120, 121, 122, 124, 125, 126, 128, 129, 132,
				     133, 134, 135, 136, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
				     150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
				     164, 165, 167, 168, 169, 170,
				     171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 189, 190, 191,
				     192, 193, 194, 195, 196, 197, 198, 199, 200, 202, 203, 204, 205, 206, 207, 208, 209,
				     210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
				     226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
				     241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254,
				     256, 268, 272, 273, 274, 275, 276, 277, 280, 281, 282, 283, 284, 285, 286, 287, 288,
				     289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 302, 303,
				     304, 305, 306, 307, 308, 309, 311, 312, 313,
				     314, 315, 316, 317, 318, 319, 320, 321, 322, 323, 324};
	for (int nr = 0; nr < NR_syscalls; nr++) {
		if (named.count(nr))
			continue;
		EXPECT_EQ(syscall_table[nr], &sys_ni_syscall) << nr;
	}
	EXPECT_EQ(sys_ni_syscall(1, 2, 3, 4, 5, 6, nullptr), -ENOSYS);
}
