#!/usr/bin/env python3
"""Expected results of the floating-point emulators, computed on the host.

Every result is the exact value (fractions.Fraction) rounded by the rules of
IEEE 754 in the mode asked for; round-to-nearest results are checked against
the host's own double arithmetic (and struct's binary32 rounding) on the way.
Writes three headers:
  tests/math_emu/ieee_cases.h   the shared core, operation by operation
  tests/math_emu/spe_cases.h    SPE instruction words (host test and ktest)
  usr/tests/fpu_cases.h         classic FPU instructions (host test and guest)
Run from the top of the tree: python3 tests/math_emu/gen_cases.py
"""
import math
import struct
import sys
from fractions import Fraction as Fr

# Formats: precision, emin, emax, exponent bits.
FMT = {'s': (24, -126, 127, 8), 'd': (53, -1022, 1023, 11)}
NEAREST, ZERO, UP, DOWN = 0, 1, 2, 3

# Flag names as the C++ core numbers them.
FLAG = {'x': 0x001, 'u': 0x002, 'o': 0x004, 'z': 0x008, 'snan': 0x010, 'isi': 0x020, 'idi': 0x040,
        'zdz': 0x080, 'imz': 0x100, 'sqrt': 0x200, 'cvi': 0x400, 'cmp': 0x800}
INVALID = {'snan', 'isi', 'idi', 'zdz', 'imz', 'sqrt', 'cvi', 'cmp'}


def flags_word(fl):
    return sum(FLAG[f] for f in fl)


# --- decoding and encoding ---------------------------------------------------------

def widen32(b):
    """binary32 bits to binary64 bits, exactly, NaN payload kept."""
    sign = b >> 31
    e = (b >> 23) & 0xff
    f = b & 0x7fffff
    if e == 0xff:
        return (sign << 63) | (0x7ff << 52) | (f << 29)
    v = struct.unpack('>d', struct.pack('>d', struct.unpack('>f', struct.pack('>I', b))[0]))[0]
    return struct.unpack('>Q', struct.pack('>d', v))[0]


def decode(b):
    """binary64 bits -> (kind, sign, value) with kind in zero, num, inf, qnan, snan."""
    sign = b >> 63
    e = (b >> 52) & 0x7ff
    f = b & ((1 << 52) - 1)
    if e == 0x7ff:
        if f == 0:
            return ('inf', sign, None)
        return ('qnan' if f >> 51 else 'snan', sign, None)
    if e == 0 and f == 0:
        return ('zero', sign, Fr(0))
    v = Fr(f, 1 << 1074) if e == 0 else Fr((1 << 52) | f) * Fr(2) ** (e - 1075)
    return ('num', sign, -v if sign else v)


def is_nan(b):
    return decode(b)[0] in ('qnan', 'snan')


def inf_bits(fmt, s):
    p, _, _, eb = FMT[fmt]
    return (s << (p + eb - 1)) | (((1 << eb) - 1) << (p - 1))


def max_bits(fmt, s):
    return inf_bits(fmt, s) - 1


def zero_bits(fmt, s):
    p, _, _, eb = FMT[fmt]
    return s << (p + eb - 1)


def default_nan(fmt):
    return 0x7fc00000 if fmt == 's' else 0x7ff8000000000000


def nan_out(fmt, b):
    b |= 1 << 51
    if fmt == 'd':
        return b
    return ((b >> 32) & 0x80000000) | 0x7f800000 | ((b & ((1 << 52) - 1)) >> 29)


def floor_log2(a):
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fr(2) ** e > a:
        e -= 1
    if Fr(2) ** (e + 1) <= a:
        e += 1
    return e


def round_value(x, fmt, mode, zero_sign=0):
    """Exact nonzero-or-zero Fraction -> (bits, flags) in fmt."""
    p, emin, emax, eb = FMT[fmt]
    fl = set()
    if x == 0:
        return zero_bits(fmt, zero_sign), fl
    s = 1 if x < 0 else 0
    a = -x if s else x
    e = floor_log2(a)
    tiny = e < emin
    q = max(e, emin) - (p - 1)
    scaled = a / Fr(2) ** q
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    inexact = rem != 0
    if mode == NEAREST:
        up = rem > Fr(1, 2) or (rem == Fr(1, 2) and m & 1)
    elif mode == ZERO:
        up = False
    elif mode == UP:
        up = inexact and not s
    else:
        up = inexact and s
    m += up
    if m == 1 << p:
        m >>= 1
        q += 1
    if inexact:
        fl.add('x')
        if tiny:
            fl.add('u')
    if m < (1 << (p - 1)):
        return (s << (p + eb - 1)) | m, fl
    be = q + p - 1
    if be > emax:
        fl |= {'o', 'x'}
        to_inf = mode == NEAREST or (mode == UP and not s) or (mode == DOWN and s)
        return (inf_bits(fmt, s) if to_inf else max_bits(fmt, s)), fl
    return (s << (p + eb - 1)) | ((be + (1 << (eb - 1)) - 1) << (p - 1)) | (m & ((1 << (p - 1)) - 1)), fl


def nan_first(fmt, ops):
    """NaN rule: the first NaN operand, quieted; a signalling one flags."""
    fl = set()
    res = None
    for o in ops:
        k = decode(o)[0]
        if k == 'snan':
            fl.add('snan')
        if res is None and k in ('qnan', 'snan'):
            res = nan_out(fmt, o)
    return res, fl


# --- the operations ------------------------------------------------------------------

def op_add(fmt, a, b, mode, negate_b=False):
    r, fl = nan_first(fmt, [a, b])
    if r is not None:
        return r, fl
    ka, sa, va = decode(a)
    kb, sb, vb = decode(b)
    if negate_b:
        sb ^= 1
        vb = -vb if vb is not None else None
    if ka == 'inf' or kb == 'inf':
        if ka == 'inf' and kb == 'inf' and sa != sb:
            return default_nan(fmt), {'isi'}
        return inf_bits(fmt, sa if ka == 'inf' else sb), set()
    x = va + vb
    if x == 0:
        zs = sa if (ka == 'zero' and kb == 'zero' and sa == sb) else (1 if mode == DOWN else 0)
        if ka == 'zero' and kb == 'zero' and sa == sb:
            zs = sa
        return zero_bits(fmt, zs), set()
    return round_value(x, fmt, mode)


def op_mul(fmt, a, b, mode):
    r, fl = nan_first(fmt, [a, b])
    if r is not None:
        return r, fl
    ka, sa, va = decode(a)
    kb, sb, vb = decode(b)
    s = sa ^ sb
    if {ka, kb} == {'inf', 'zero'}:
        return default_nan(fmt), {'imz'}
    if 'inf' in (ka, kb):
        return inf_bits(fmt, s), set()
    if 'zero' in (ka, kb):
        return zero_bits(fmt, s), set()
    return round_value(va * vb, fmt, mode)


def op_div(fmt, a, b, mode):
    r, fl = nan_first(fmt, [a, b])
    if r is not None:
        return r, fl
    ka, sa, va = decode(a)
    kb, sb, vb = decode(b)
    s = sa ^ sb
    if ka == 'inf' and kb == 'inf':
        return default_nan(fmt), {'idi'}
    if ka == 'zero' and kb == 'zero':
        return default_nan(fmt), {'zdz'}
    if ka == 'inf':
        return inf_bits(fmt, s), set()
    if kb == 'zero':
        return inf_bits(fmt, s), {'z'}
    if ka == 'zero' or kb == 'inf':
        return zero_bits(fmt, s), set()
    return round_value(va / vb, fmt, mode)


def frac_sqrt_round(v, fmt, mode):
    """Square root of a positive Fraction, rounded: an integer root of the
    value scaled far enough, with the remainder as a sticky part."""
    p = FMT[fmt][0]
    # v = n * 4^k with n an integer of at least 2p+4 bits
    k = 0
    while True:
        n = v / Fr(4) ** k
        if n.denominator == 1 and n.numerator.bit_length() >= 2 * p + 6:
            break
        k -= 1
    n = n.numerator
    r = math.isqrt(n)
    exact = r * r == n
    # r <= sqrt(n) < r+1: pass r + 1/4 when inexact (never a tie, same side)
    val = Fr(r) if exact else Fr(4 * r + 1, 4)
    return round_value(val * Fr(2) ** k, fmt, mode)


def op_sqrt(fmt, a, mode):
    r, fl = nan_first(fmt, [a])
    if r is not None:
        return r, fl
    k, s, v = decode(a)
    if k == 'zero':
        return zero_bits(fmt, s), set()
    if s:
        return default_nan(fmt), {'sqrt'}
    if k == 'inf':
        return inf_bits(fmt, 0), set()
    return frac_sqrt_round(v, fmt, mode)


def op_fma(fmt, a, c, b, mode, sub=False):
    """a * c + b (b negated with sub); NaN priority a, b, c."""
    ka, sa, va = decode(a)
    kc, sc, vc = decode(c)
    kb, sb, vb = decode(b)
    imz = {ka, kc} == {'inf', 'zero'}
    r, fl = nan_first(fmt, [a, b, c])
    if r is not None:
        if imz:
            fl.add('imz')
        return r, fl
    if imz:
        return default_nan(fmt), {'imz'}
    if sub:
        sb ^= 1
        vb = -vb if vb is not None else None
    ps = sa ^ sc
    if 'inf' in (ka, kc):
        if kb == 'inf' and sb != ps:
            return default_nan(fmt), {'isi'}
        return inf_bits(fmt, ps), set()
    if kb == 'inf':
        return inf_bits(fmt, sb), set()
    prod = va * vc
    x = prod + vb
    if x == 0:
        pz = prod == 0
        if pz and kb == 'zero':
            zs = ps if ps == sb else (1 if mode == DOWN else 0)
        else:
            zs = 1 if mode == DOWN else 0
        return zero_bits(fmt, zs), set()
    return round_value(x, fmt, mode)


def op_round(fmt, a, mode):
    r, fl = nan_first(fmt, [a])
    if r is not None:
        return r, fl
    k, s, v = decode(a)
    if k == 'inf':
        return inf_bits(fmt, s), set()
    if k == 'zero':
        return zero_bits(fmt, s), set()
    return round_value(v, fmt, mode)


def round_int(v, mode):
    """Fraction -> (integer, inexact) in the mode."""
    fl = math.floor(v)
    rem = v - fl
    if rem == 0:
        return fl, False
    if mode == NEAREST:
        r = fl + (1 if rem > Fr(1, 2) or (rem == Fr(1, 2) and fl & 1) else 0)
    elif mode == ZERO:
        r = fl if v > 0 else fl + 1
    elif mode == UP:
        r = fl + 1
    else:
        r = fl
    return r, True


def op_to_int(a, bits, signed, scale, mode):
    k, s, v = decode(a)
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    mask = (1 << bits) - 1
    if k in ('qnan', 'snan'):
        return 0, {'cvi'} | ({'snan'} if k == 'snan' else set())
    if k == 'inf':
        return (lo if s else hi) & mask, {'cvi'}
    if k == 'zero':
        return 0, set()
    r, inexact = round_int(v * Fr(2) ** scale, mode)
    if r > hi:
        return hi & mask, {'cvi'}
    if r < lo:
        return lo & mask, {'cvi'}
    return r & mask, ({'x'} if inexact else set())


def op_from_int(fmt, v, signed):
    if signed and v >> 63:
        v -= 1 << 64
    return round_value(Fr(v), fmt, NEAREST)


def op_compare(a, b, signaling):
    fl = set()
    ka, _, va = decode(a)
    kb, _, vb = decode(b)
    if ka in ('qnan', 'snan') or kb in ('qnan', 'snan'):
        if 'snan' in (ka, kb):
            fl.add('snan')
        if signaling:
            fl.add('cmp')
        return 1, fl

    def val(k, s, v):
        return Fr(10) ** 400 * (-1 if s else 1) if k == 'inf' else v
    x, y = val(*decode(a)), val(*decode(b))
    return (8 if x < y else 4 if x > y else 2), fl


# --- cross-checks against the host's own arithmetic -------------------------------

def as_float(b):
    return struct.unpack('>d', struct.pack('>Q', b))[0]


def float_bits(x):
    return struct.unpack('>Q', struct.pack('>d', x))[0]


def single_of(x):
    return struct.unpack('>I', struct.pack('>f', x))[0]


def host_check(fmt, op, args, res):
    if any(is_nan(x) for x in args) or is_nan(res if fmt == 'd' else widen32(res)):
        return
    xs = [as_float(x) for x in args]
    try:
        y = {'add': lambda: xs[0] + xs[1], 'sub': lambda: xs[0] - xs[1], 'mul': lambda: xs[0] * xs[1],
             'div': lambda: xs[0] / xs[1], 'sqrt': lambda: math.sqrt(xs[0])}[op]()
    except (ZeroDivisionError, ValueError, OverflowError):
        return
    if fmt == 'd':
        assert float_bits(y) == res, (op, [hex(a) for a in args], hex(res), y)
    else:
        try:
            assert single_of(y) == res, (op, [hex(a) for a in args], hex(res), y)
        except OverflowError:
            pass


# --- operands -------------------------------------------------------------------------

D_VALS = [
    0x0000000000000000, 0x8000000000000000,  # +0, -0
    0x0000000000000001, 0x000fffffffffffff,  # smallest and largest subnormal
    0x0010000000000000, 0x7fefffffffffffff,  # smallest and largest normal
    0x3ff0000000000000, 0xbff0000000000000,  # 1, -1
    0x3ff0000000000001, 0x3ca0000000000000,  # 1 + ulp, 2^-53 (a halfway step from 1)
    0x4008000000000000, 0x3fb999999999999a,  # 3, 0.1
    0x7ff0000000000000, 0xfff0000000000000,  # +inf, -inf
    0x7ff8000000000001, 0x7ff4000000000002,  # quiet and signalling NaN
]
S_VALS = [
    0x00000000, 0x80000000, 0x00000001, 0x007fffff, 0x00800000, 0x7f7fffff, 0x3f800000, 0xbf800000,
    0x3f800001, 0x33800000, 0x40400000, 0x3dcccccd, 0x7f800000, 0xff800000, 0x7fc00001, 0x7fa00002,
]
# Pairs that land exactly halfway or right beside it.
D_HALF = [
    (0x3ff0000000000000, 0x3ca0000000000000), (0x3ff0000000000001, 0x3ca0000000000000),
    (0x3ff0000000000000, 0x3ca8000000000000), (0xbff0000000000000, 0xbca0000000000000),
    (0x0010000000000000, 0x8000000000000001), (0x7fefffffffffffff, 0x7c90000000000000),
]
S_HALF = [(0x3f800000, 0x33800000), (0x3f800001, 0x33800000), (0x3f800000, 0x33c00000),
          (0xbf800000, 0xb3800000), (0x7f7fffff, 0x73000000)]
MODES = [NEAREST, ZERO, UP, DOWN]


def core_cases():
    rows = []
    for fmt, vals, half in (('d', D_VALS, D_HALF), ('s', [widen32(v) for v in S_VALS],
                                                   [(widen32(a), widen32(b)) for a, b in S_HALF])):
        full = [(a, b) for a in vals for b in vals] + half
        finite = [(a, b) for a in vals[:12] for b in vals[:12]] + half
        for mode in MODES:
            # Specials round alike in every mode but the sign of an exact zero.
            for a, b in (full if mode in (NEAREST, DOWN) else finite):
                for op, fn in (('add', lambda: op_add(fmt, a, b, mode)), ('sub', lambda: op_add(fmt, a, b, mode, True)),
                               ('mul', lambda: op_mul(fmt, a, b, mode)), ('div', lambda: op_div(fmt, a, b, mode))):
                    r, fl = fn()
                    if mode == NEAREST:
                        host_check(fmt, op, [a, b], r)
                    rows.append((op, fmt, mode, a, b, 0, r, flags_word(fl)))
            for a in vals + [0x4000000000000000, 0x3ff8000000000000, 0x0000000000000002]:
                r, fl = op_sqrt(fmt, a, mode)
                if mode == NEAREST:
                    host_check(fmt, 'sqrt', [a], r)
                rows.append(('sqrt', fmt, mode, a, 0, 0, r, flags_word(fl)))
            # fused multiply-add: a*c + b over a smaller set of triples
            tri = [vals[1], vals[2], vals[4], vals[6], vals[9], vals[11], vals[12], vals[15]]
            for a in tri:
                for c in tri[:6]:
                    for b in (vals[0], vals[7], vals[9], vals[13], vals[14]):
                        for sub in ((False, True) if mode == NEAREST else (False,)):
                            r, fl = op_fma(fmt, a, c, b, mode, sub)
                            rows.append(('fms' if sub else 'fma', fmt, mode, a, b, c, r, flags_word(fl)))
            # one-rounding cases: a product whose low bits decide
            for a, c, b in ((0x3ff0000000000001, 0x3ff0000000000001, 0xbff0000000000000),
                            (0x3ff0000000000001, 0x3fefffffffffffff, 0xbff0000000000000),
                            (0x3ff8000000000000, 0x3ff8000000000000, 0xc002000000000000)):
                r, fl = op_fma(fmt, a, c, b, mode)
                rows.append(('fma', fmt, mode, a, b, c, r, flags_word(fl)))
    # conversions
    dconv = D_VALS + [0x41dfffffffc00000, 0x41e0000000000000, 0xc1e0000000000000, 0xc1e0000000200000,
                      0x3fe0000000000000, 0x3ff8000000000000, 0x4004000000000000, 0xbfe0000000000000,
                      0x43e0000000000000, 0x43dfffffffffffff, 0xc3e0000000000000, 0x41efffffffe00000,
                      0x3fefffffffffffff, 0xbfefffffffffffff]
    for mode in MODES:
        for a in dconv:
            r, fl = op_round('s', a, mode)
            rows.append(('round', 's', mode, a, 0, 0, r, flags_word(fl)))
            for bits, signed, scale, name in ((32, True, 0, 'toi32'), (32, False, 0, 'tou32'),
                                              (64, True, 0, 'toi64'), (64, False, 0, 'tou64'),
                                              (32, True, 31, 'tosf'), (32, False, 32, 'touf')):
                r, fl = op_to_int(a, bits, signed, scale, mode)
                rows.append((name, 'd', mode, a, 0, 0, r, flags_word(fl)))
            r, fl = op_round('d', a, mode)
            rows.append(('round', 'd', mode, a, 0, 0, r, flags_word(fl)))
        for v in (0, 1, 0xffffffffffffffff, 0x7fffffffffffffff, 0x8000000000000000, 0x1000001, 0x1000003,
                  0x20000000000001, 0xfffffffffeffffff):
            for fmt in ('s', 'd'):
                for signed in (True, False):
                    r, fl = round_value(Fr(v - (1 << 64) if signed and v >> 63 else v), fmt, mode)
                    rows.append(('fromi64' if signed else 'fromu64', fmt, mode, v, 0, 0, r, flags_word(fl)))
    for a in D_VALS:
        for b in D_VALS:
            for sig in (False, True):
                r, fl = op_compare(a, b, sig)
                rows.append(('cmpo' if sig else 'cmpu', 'd', 0, a, b, 0, r, flags_word(fl)))
    return rows


# --- classic FPU instructions ---------------------------------------------------------

FPSCR = {'x': 0x02000000, 'u': 0x08000000, 'o': 0x10000000, 'z': 0x04000000, 'snan': 0x01000000,
         'isi': 0x00800000, 'idi': 0x00400000, 'zdz': 0x00200000, 'imz': 0x00100000, 'cmp': 0x00080000,
         'sqrt': 0x00000200, 'cvi': 0x00000100}


def fpscr_after(mode, fl, fpcc=0):
    v = mode | (fpcc << 12)
    for f in fl:
        v |= FPSCR[f]
    if fl:
        v |= 0x80000000
    if v & 0x01f80700:
        v |= 0x20000000
    return v


# name -> (primary, xo, form, A-form?) ; registers: fD=3, fA=1, fB=2, fC=4, crfD=5
FP_INSNS = {
    'fadd': (63, 21, 'AB'), 'fsub': (63, 20, 'AB'), 'fmul': (63, 25, 'AC'), 'fdiv': (63, 18, 'AB'),
    'fsqrt': (63, 22, 'B'), 'fmadd': (63, 29, 'ABC'), 'fmsub': (63, 28, 'ABC'), 'fnmadd': (63, 31, 'ABC'),
    'fnmsub': (63, 30, 'ABC'), 'fadds': (59, 21, 'AB'), 'fsubs': (59, 20, 'AB'), 'fmuls': (59, 25, 'AC'),
    'fdivs': (59, 18, 'AB'), 'fsqrts': (59, 22, 'B'), 'fmadds': (59, 29, 'ABC'), 'fnmsubs': (59, 30, 'ABC'),
    'frsp': (63, 12, 'X'), 'fctiw': (63, 14, 'X'), 'fctiwz': (63, 15, 'X'), 'fcmpu': (63, 0, 'CMP'),
    'fcmpo': (63, 32, 'CMP'), 'fsel': (63, 23, 'ABC'), 'fneg': (63, 40, 'X'), 'fabs': (63, 264, 'X'),
    'fnabs': (63, 136, 'X'), 'fmr': (63, 72, 'X'),
}


def fp_word(name):
    prim, xo, form = FP_INSNS[name]
    if form == 'CMP':
        return (prim << 26) | (5 << 23) | (1 << 16) | (2 << 11) | (xo << 1)
    if form == 'X':
        return (prim << 26) | (3 << 21) | (2 << 11) | (xo << 1)
    w = (prim << 26) | (3 << 21) | (xo << 1)
    if 'A' in form:
        w |= 1 << 16
    if 'B' in form:
        w |= 2 << 11
    if 'C' in form:
        w |= 4 << 6
    return w


def fp_case(name, mode, a, b, c):
    """(result, fpscr, cr field or -1) of the instruction on fA=a, fB=b, fC=c."""
    fmt = 's' if FP_INSNS[name][0] == 59 else 'd'

    def out(r):
        return widen32(r) if fmt == 's' else r
    base = name.rstrip('s') if fmt == 's' else name
    fl = set()
    if base in ('fadd', 'fsub'):
        r, fl = op_add(fmt, a, b, mode, base == 'fsub')
        r = out(r)
    elif base == 'fmul':
        r, fl = op_mul(fmt, a, c, mode)
        r = out(r)
    elif base == 'fdiv':
        r, fl = op_div(fmt, a, b, mode)
        r = out(r)
    elif base == 'fsqrt':
        r, fl = op_sqrt(fmt, b, mode)
        r = out(r)
    elif base in ('fmadd', 'fmsub', 'fnmadd', 'fnmsub'):
        r, fl = op_fma(fmt, a, c, b, mode, base in ('fmsub', 'fnmsub'))
        r = out(r)
        if base.startswith('fn') and not is_nan(r):
            r ^= 1 << 63
    elif name == 'frsp':
        r, fl = op_round('s', b, mode)
        r = widen32(r)
    elif name in ('fctiw', 'fctiwz'):
        v, fl = op_to_int(b, 32, True, 0, ZERO if name == 'fctiwz' else mode)
        if is_nan(b):
            v = 0x80000000
        r = 0xfff8000000000000 | v
    elif name in ('fcmpu', 'fcmpo'):
        crf, fl = op_compare(a, b, name == 'fcmpo')
        return 0, fpscr_after(mode, fl, crf), crf
    elif name == 'fsel':
        k, s, _ = decode(a)
        r = c if k not in ('qnan', 'snan') and (not s or k == 'zero') else b
    elif name == 'fneg':
        r = b ^ (1 << 63)
    elif name == 'fabs':
        r = b & ~(1 << 63)
    elif name == 'fnabs':
        r = b | (1 << 63)
    elif name == 'fmr':
        r = b
    return r, fpscr_after(mode, fl), -1


FP_VALS = [0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x0010000000000000,
           0x7fefffffffffffff, 0x3ff0000000000000, 0xbff0000000000000, 0x3ca0000000000000,
           0x3fb999999999999a, 0x7ff0000000000000, 0xfff0000000000000, 0x7ff8000000000001,
           0x7ff4000000000002, 0x36a0000000000000, 0x47efffffe0000000, 0x41e0000000000000]


def fp_cases():
    rows = []
    for name in FP_INSNS:
        form = FP_INSNS[name][2]
        for mode in MODES:
            if form == 'ABC':
                trip = [(a, b, c) for a in FP_VALS[::3] for b in (FP_VALS[0], FP_VALS[6], FP_VALS[11])
                        for c in (FP_VALS[1], FP_VALS[7], FP_VALS[4])]
                trip += [(0x3ff0000000000001, 0xbff0000000000000, 0x3ff0000000000001)]
            elif form in ('AB', 'AC', 'CMP'):
                trip = [(a, b, b) for a in FP_VALS[::3] for b in FP_VALS[1::3]] + [(FP_VALS[5], FP_VALS[7], FP_VALS[7])]
            else:
                trip = [(0, b, 0) for b in FP_VALS] + [(0, 0x3fe0000000000000, 0), (0, 0x3ff8000000000000, 0),
                                                       (0, 0xc1e0000000200000, 0)]
            if form in ('X',) and name in ('fneg', 'fabs', 'fnabs', 'fmr') and mode != NEAREST:
                continue
            if name in ('fcmpu', 'fcmpo', 'fsel') and mode != NEAREST:
                continue
            for a, b, c in trip:
                r, fpscr, crf = fp_case(name, mode, a, b, c)
                rows.append((name, fp_word(name), mode, a, b, c, r, fpscr, crf))
    return rows


# --- SPE instructions -------------------------------------------------------------

SPE_OPS = {
    # name: (opcode, kind, form)
    'efsadd': (704, 's', 'AB'), 'efssub': (705, 's', 'AB'), 'efsmul': (712, 's', 'AB'),
    'efsdiv': (713, 's', 'AB'), 'efsabs': (708, 's', 'A'), 'efsnabs': (709, 's', 'A'), 'efsneg': (710, 's', 'A'),
    'efscmpgt': (716, 's', 'CMP'), 'efscmplt': (717, 's', 'CMP'), 'efscmpeq': (718, 's', 'CMP'),
    'efscfd': (719, 's', 'B'), 'efscfsi': (721, 's', 'B'), 'efsctui': (724, 's', 'B'), 'efsctsi': (725, 's', 'B'),
    'efsctuf': (726, 's', 'B'), 'efsctsf': (727, 's', 'B'), 'efsctuiz': (728, 's', 'B'), 'efsctsiz': (730, 's', 'B'),
    'evfsadd': (640, 'v', 'AB'), 'evfssub': (641, 'v', 'AB'), 'evfsmul': (648, 'v', 'AB'),
    'evfsdiv': (649, 'v', 'AB'), 'evfsneg': (646, 'v', 'A'), 'evfscmpgt': (652, 'v', 'CMP'),
    'evfscmpeq': (654, 'v', 'CMP'), 'evfsctsi': (661, 'v', 'B'), 'evfsctuf': (662, 'v', 'B'),
    'evfsctsiz': (666, 'v', 'B'),
    'efdadd': (736, 'd', 'AB'), 'efdsub': (737, 'd', 'AB'), 'efdmul': (744, 'd', 'AB'), 'efddiv': (745, 'd', 'AB'),
    'efdabs': (740, 'd', 'A'), 'efdneg': (742, 'd', 'A'), 'efdcmpgt': (748, 'd', 'CMP'),
    'efdcmplt': (749, 'd', 'CMP'), 'efdcmpeq': (750, 'd', 'CMP'), 'efdctuidz': (746, 'd', 'B'),
    'efdctsidz': (747, 'd', 'B'), 'efdcfs': (751, 'd', 'B'), 'efdctui': (756, 'd', 'B'), 'efdctsi': (757, 'd', 'B'),
    'efdctuf': (758, 'd', 'B'), 'efdctsf': (759, 'd', 'B'), 'efdctuiz': (760, 'd', 'B'), 'efdctsiz': (762, 'd', 'B'),
}
SPE_STICKY = {'x': 0x00200000, 'z': 0x00080000, 'u': 0x00040000, 'o': 0x00020000}


def spe_sticky(fl):
    v = sum(SPE_STICKY[f] for f in fl if f in SPE_STICKY)
    if fl & INVALID:
        v |= 0x00100000
    return v


def spe_single(name, a, b, mode, vector):
    """One 32-bit element: (result, flags)."""
    wa, wb = widen32(a), widen32(b)
    op = name[3:] if name.startswith('efs') else name[4:]
    if op == 'add':
        return op_add('s', wa, wb, mode)
    if op == 'sub':
        return op_add('s', wa, wb, mode, True)
    if op == 'mul':
        return op_mul('s', wa, wb, mode)
    if op == 'div':
        return op_div('s', wa, wb, mode)
    if op == 'abs':
        return a & 0x7fffffff, set()
    if op == 'nabs':
        return a | 0x80000000, set()
    if op == 'neg':
        return a ^ 0x80000000, set()
    if op == 'cfsi':
        return round_value(Fr(b - (1 << 32) if b >> 31 else b), 's', mode)
    conv = {'ctui': (False, 0, mode), 'ctsi': (True, 0, mode), 'ctuiz': (False, 0, ZERO),
            'ctsiz': (True, 0, ZERO), 'ctuf': (False, 32, mode), 'ctsf': (True, 31, mode)}[op]
    if vector and op in ('ctuf', 'ctsf'):
        r, _ = op_to_int(wb, 32, conv[0], conv[1], NEAREST)
        return r, set()
    return op_to_int(wb, 32, conv[0], conv[1], conv[2])


def spe_cmp(op, a, b):
    c, fl = op_compare(a, b, op != 'cmpeq')
    want = {'cmpgt': 4, 'cmplt': 8, 'cmpeq': 2}[op]
    return c == want, fl


def spe_case(name, mode, av, bv, dv):
    """(d after, sticky bits, cr field or -1)."""
    opc, kind, form = SPE_OPS[name]
    if kind == 's':
        op = name[3:]
        if op.startswith('cmp'):
            t, fl = spe_cmp(op, widen32(av & 0xffffffff), widen32(bv & 0xffffffff))
            return dv, spe_sticky(fl), 4 if t else 0
        if op == 'cfd':
            r, fl = op_round('s', bv, mode)
        else:
            r, fl = spe_single(name, av & 0xffffffff, bv & 0xffffffff, mode, False)
        return (dv & 0xffffffff00000000) | r, spe_sticky(fl), -1
    if kind == 'v':
        op = name[4:]
        if op.startswith('cmp'):
            h, f1 = spe_cmp(op, widen32(av >> 32), widen32(bv >> 32))
            lo, f2 = spe_cmp(op, widen32(av & 0xffffffff), widen32(bv & 0xffffffff))
            crf = (8 if h else 0) | (4 if lo else 0) | (2 if h or lo else 0) | (1 if h and lo else 0)
            return dv, spe_sticky(f1 | f2), crf
        rh, f1 = spe_single(name, av >> 32, bv >> 32, mode, True)
        rl, f2 = spe_single(name, av & 0xffffffff, bv & 0xffffffff, mode, True)
        return (rh << 32) | rl, spe_sticky(f1 | f2), -1
    op = name[3:]
    if op in ('add', 'sub'):
        r, fl = op_add('d', av, bv, mode, op == 'sub')
    elif op == 'mul':
        r, fl = op_mul('d', av, bv, mode)
    elif op == 'div':
        r, fl = op_div('d', av, bv, mode)
    elif op == 'abs':
        r, fl = av & ~(1 << 63), set()
    elif op == 'neg':
        r, fl = av ^ (1 << 63), set()
    elif op.startswith('cmp'):
        t, fl = spe_cmp(op, av, bv)
        return dv, spe_sticky(fl), 4 if t else 0
    elif op == 'cfs':
        r, fl = op_round('d', widen32(bv & 0xffffffff), mode)
    elif op in ('ctuidz', 'ctsidz'):
        r, fl = op_to_int(bv, 64, op == 'ctsidz', 0, ZERO)
    else:
        conv = {'ctui': (False, 0, mode), 'ctsi': (True, 0, mode), 'ctuiz': (False, 0, ZERO),
                'ctsiz': (True, 0, ZERO), 'ctuf': (False, 32, mode), 'ctsf': (True, 31, mode)}[op]
        r, fl = op_to_int(bv, 32, *conv)
        r = (dv & 0xffffffff00000000) | r
    return r, spe_sticky(fl), -1


def spe_word(name):
    # rD = 5, rA = 6, rB = 7; compares into crfD 3
    opc = SPE_OPS[name][0]
    d = (3 << 2) if SPE_OPS[name][2] == 'CMP' else 5
    return (4 << 26) | (d << 21) | (6 << 16) | (7 << 11) | opc


def spe_cases():
    sv = [0x00000000, 0x80000000, 0x00000001, 0x007fffff, 0x00800000, 0x7f7fffff, 0x3f800000, 0xbf800000,
          0x40000000, 0x33800000, 0x7f800000, 0xff800000, 0x7fc00000, 0x7fa00000, 0x4f000000, 0xcf000000]
    dvs = [0x0000000000000000, 0x0000000000000001, 0x0010000000000000, 0x7fefffffffffffff,
           0x3ff0000000000000, 0xbff0000000000000, 0x3ca0000000000000, 0x7ff0000000000000,
           0x7ff4000000000000, 0x41e0000000000000, 0xc1e0000000000000, 0x3fe0000000000000]
    dinit = 0x5a5a5a5aa5a5a5a5
    rows = []
    for name, (opc, kind, form) in SPE_OPS.items():
        for mode in MODES:
            if kind == 'd':
                if name == 'efdcfs':
                    pairs = [(0, 0x5a5a5a5a00000000 | b) for b in sv]
                else:
                    pairs = [(a, b) for a in dvs[::2] for b in dvs[1::2]] if form in ('AB', 'CMP') else \
                        [(a, a) for a in dvs] + [(0, 0xc3e0000000000000), (0, 0x43f0000000000000)]
            elif form in ('AB', 'CMP'):
                pairs = [(((a2 << 32) | a), ((b2 << 32) | b)) for a, a2 in zip(sv[::2], sv[1::2])
                         for b, b2 in zip(sv[1::2], sv[::2])]
                pairs += [(0x3f800000, 0x33800000), (0x40000000, 0x3f800000), (0x3f800001, 0x00800001)]
            elif name == 'efscfd':
                pairs = [(0, d) for d in dvs] + [(0, 0x36a0000000000000), (0, 0x47efffffe0000000)]
            elif name == 'efscfsi':
                pairs = [(0, v) for v in (0, 1, 0xffffffff, 0x7fffffff, 0x80000000, 0x1000001, 0x1000003)]
            else:
                pairs = [(((a2 << 32) | a), ((a << 32) | a2)) for a, a2 in zip(sv, sv[::-1])]
                pairs += [(0, 0x3f000000), (0, 0x3fc00000), (0, 0xbf000000), (0, 0x4f800000)]
            if form in ('A', 'CMP') and mode != NEAREST:
                continue
            for a, b in pairs:
                if form == 'A':
                    b = a
                d, sticky, crf = spe_case(name, mode, a, b, dinit)
                rows.append((name, spe_word(name), mode, a, b, dinit, d, sticky, crf))
    return rows


def spe_round_cases():
    """The round fix-up: the truncated result in D grows by one unit in the
    last place when the directed mode points away from zero."""
    rows = []
    vals = [0x3f800000, 0xbf800000, 0x7f7fffff, 0x00000000, 0x807fffff]
    for name, opc, kind in (('efsmul', 712, 's'), ('efdadd', 736, 'd'), ('evfsdiv', 649, 'v')):
        for mode in (UP, DOWN):
            for hi in vals:
                for lo in (0xffffffff, 0x3f800000, 0x80000001):
                    d = (hi << 32) | lo

                    def grows(word):
                        neg = word >> 31
                        return (mode == UP and not neg) or (mode == DOWN and neg)
                    if kind == 's':
                        after = (hi << 32) | ((lo + grows(lo)) & 0xffffffff)
                    elif kind == 'd':
                        after = (d + grows(hi)) & 0xffffffffffffffff
                    else:
                        after = (((hi + grows(hi)) & 0xffffffff) << 32) | ((lo + grows(lo)) & 0xffffffff)
                    word = (4 << 26) | (5 << 21) | (6 << 16) | (7 << 11) | opc
                    rows.append((name, word, mode, d, after))
    return rows


# --- output -------------------------------------------------------------------------

HEAD = '// Generated by tests/math_emu/gen_cases.py from the host\'s exact arithmetic: do not edit.\n'


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def main():
    ops = ['add', 'sub', 'mul', 'div', 'sqrt', 'fma', 'fms', 'round', 'toi32', 'tou32', 'toi64', 'tou64',
           'tosf', 'touf', 'fromi64', 'fromu64', 'cmpu', 'cmpo']
    rows = core_cases()
    out = [HEAD, '#pragma once\n#include <stdint.h>\n\n',
           'enum ieee_case_op { ' + ', '.join('IC_' + o.upper() for o in ops) + ' };\n\n',
           'struct ieee_case {\n\tuint8_t op, single, mode;\n\tuint64_t a, b, c, result;\n\tuint32_t flags;\n};\n\n',
           'static const struct ieee_case ieee_cases[] = {\n']
    for op, fmt, mode, a, b, c, r, fl in rows:
        out.append('\t{IC_%s, %d, %d, 0x%xull, 0x%xull, 0x%xull, 0x%xull, 0x%x},\n'
                   % (op.upper(), fmt == 's', mode, a, b, c, r, fl))
    out.append('};\n')
    write('tests/math_emu/ieee_cases.h', ''.join(out))

    rows = fp_cases()
    out = [HEAD.replace('//', '/*', 1).rstrip('\n') + ' */\n',
           '/* Classic FPU instructions: fD=f3, fA=f1, fB=f2, fC=f4, compares into cr5; FPSCR starts as the\n'
           ' * rounding mode alone. Shared by tests/math_emu (host) and usr/tests/fpu_test.c (guest). */\n',
           '#ifndef FPU_CASES_H\n#define FPU_CASES_H\n#include <stdint.h>\n\n',
           'struct fpu_case {\n\tconst char *name;\n\tuint32_t word, mode;\n\tuint64_t a, b, c, result;\n'
           '\tuint32_t fpscr;\n\tint32_t crf;\n};\n\n',
           'static const struct fpu_case fpu_cases[] = {\n']
    for name, w, mode, a, b, c, r, fpscr, crf in rows:
        out.append('\t{"%s", 0x%08x, %d, 0x%xull, 0x%xull, 0x%xull, 0x%xull, 0x%x, %d},\n'
                   % (name, w, mode, a, b, c, r, fpscr, crf))
    out.append('};\n\n#endif\n')
    write('usr/tests/fpu_cases.h', ''.join(out))

    rows = spe_cases()
    out = [HEAD, '// SPE instructions: rD=r5, rA=r6, rB=r7, compares into cr3; SPEFSCR starts as the rounding\n'
           '// mode alone. Shared by tests/math_emu (host) and tests/target (on the board).\n',
           '#pragma once\n#include <stdint.h>\n\n',
           'struct spe_case {\n\tconst char *name;\n\tuint32_t word, mode;\n\tuint64_t a, b, d, result;\n'
           '\tuint32_t sticky;\n\tint32_t crf;\n};\n\n',
           'static const struct spe_case spe_cases[] = {\n']
    for name, w, mode, a, b, d, r, st, crf in rows:
        out.append('\t{"%s", 0x%08x, %d, 0x%xull, 0x%xull, 0x%xull, 0x%xull, 0x%x, %d},\n'
                   % (name, w, mode, a, b, d, r, st, crf))
    out.append('};\n\n')
    out.append('struct spe_round_case {\n\tconst char *name;\n\tuint32_t word, mode;\n\tuint64_t d, result;\n};\n\n')
    out.append('static const struct spe_round_case spe_round_cases[] = {\n')
    for name, w, mode, d, r in spe_round_cases():
        out.append('\t{"%s", 0x%08x, %d, 0x%xull, 0x%xull},\n' % (name, w, mode, d, r))
    out.append('};\n')
    write('tests/math_emu/spe_cases.h', ''.join(out))


if __name__ == '__main__':
    sys.exit(main())
