#!/usr/bin/env python3
"""Golden draw sequences of the forest's random primitives.

An independent implementation of MT19937-64 (from its published definition)
and of the draw routines, in exact arithmetic where the C++ code fuses:
Fraction -> float is correctly rounded, so float(Fraction(u) * k + i) is the
fused multiply-add.  Run: python3 random_golden.py > random_golden.txt
"""
from fractions import Fraction

MASK64 = (1 << 64) - 1


class MT64:
    NN, MM = 312, 156
    MATRIX_A = 0xB5026F5AA96619E9
    UM, LM = 0xFFFFFFFF80000000, 0x7FFFFFFF

    def __init__(self, seed=5489):
        self.mt = [0] * self.NN
        self.mt[0] = seed & MASK64
        for i in range(1, self.NN):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64
        self.mti = self.NN

    def raw(self):
        if self.mti >= self.NN:
            mt = self.mt
            for i in range(self.NN):
                x = (mt[i] & self.UM) | (mt[(i + 1) % self.NN] & self.LM)
                xa = x >> 1
                if x & 1:
                    xa ^= self.MATRIX_A
                mt[i] = mt[(i + self.MM) % self.NN] ^ xa
            self.mti = 0
        x = self.mt[self.mti]
        self.mti += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & MASK64


def uniform_index(g, lo, hi):
    if lo == hi:
        return lo
    r = (hi - lo + 1) & MASK64
    if r == 0:
        return (lo + g.raw()) & MASK64
    w = (r - 1).bit_length()
    mask = (1 << w) - 1
    while True:
        v = g.raw() & mask
        if v < r:
            return lo + v


def uniform_unit(g):
    return float(g.raw()) * 2.0 ** -64


def shuffle(lst, g):
    for k in range(len(lst) - 1):
        j = uniform_index(g, 0, len(lst) - 1 - k)
        if j != 0:
            lst[k], lst[k + j] = lst[k + j], lst[k]


def fisher_yates(lst, count, g):
    m = len(lst)
    for i in range(count):
        u = uniform_unit(g)
        j = int(float(Fraction(u) * (m - i) + i))
        j = min(j, m - 1)
        lst[i], lst[j] = lst[j], lst[i]
    return lst[:count]


def draw_distinct(m, count, g):
    if count < m // 10:
        marked, out = set(), []
        for _ in range(count):
            while True:
                d = uniform_index(g, 0, m - 1)
                if d not in marked:
                    break
            marked.add(d)
            out.append(d)
        return out
    return fisher_yates(list(range(m)), count, g)


def draw_distinct_skipping(m, skip, count, g):
    if count < m // 10:
        marked, out = set(), []
        for _ in range(count):
            while True:
                d = uniform_index(g, 0, m - 1 - len(skip))
                for s in skip:
                    if d >= s:
                        d += 1
                if d not in marked:
                    break
            marked.add(d)
            out.append(d)
        return out
    return fisher_yates([v for v in range(m) if v not in skip], count, g)


def weighted_table(w):
    total = 0.0
    for x in w:
        total += x
    c, run = [], 0.0
    for k in range(len(w) - 1):
        run += w[k] / total
        c.append(run)
    return c


def weighted_index(c, g):
    u = uniform_unit(g)
    for k, ck in enumerate(c):
        if ck > u:
            return k
    return len(c)


def draw_distinct_weighted(count, w, g):
    c, marked, out = weighted_table(w), set(), []
    for _ in range(count):
        while True:
            d = weighted_index(c, g)
            if d not in marked:
                break
        marked.add(d)
        out.append(d)
    return out


def line(name, values):
    print(name + " " + " ".join(repr(v) if isinstance(v, float) else str(v) for v in values))


def main():
    g = MT64()
    for _ in range(9999):
        g.raw()
    line("mt_default_10000", [g.raw()])
    g = MT64(42)
    line("raw_seed42", [g.raw() for _ in range(5)])
    g = MT64(7)
    line("uniform_index_0_9_seed7", [uniform_index(g, 0, 9) for _ in range(20)])
    g = MT64(7)
    line("uniform_index_5_5_then_raw_seed7", [uniform_index(g, 5, 5), g.raw()])
    g = MT64(11)
    line("uniform_index_big_seed11", [uniform_index(g, 3, 3 + 1000003) for _ in range(5)])
    g = MT64(7)
    line("uniform_unit_seed7", [uniform_unit(g) for _ in range(5)])
    g = MT64(3)
    lst = list(range(10))
    shuffle(lst, g)
    line("shuffle10_seed3", lst)
    line("shuffle10_seed3_next_raw", [g.raw()])
    g = MT64(5)
    line("draw_distinct_100_9_seed5", draw_distinct(100, 9, g))
    g = MT64(5)
    line("draw_distinct_100_10_seed5", draw_distinct(100, 10, g))
    g = MT64(5)
    line("draw_distinct_20_20_seed5", draw_distinct(20, 20, g))
    g = MT64(9)
    line("draw_distinct_skipping_200_9_seed9", draw_distinct_skipping(200, [3, 50, 51], 9, g))
    g = MT64(9)
    line("draw_distinct_skipping_20_5_seed9", draw_distinct_skipping(20, [0, 7, 19], 5, g))
    w = [0.5, 0.0, 2.0, 1.0, 0.25, 1.5]
    g = MT64(13)
    c = weighted_table(w)
    line("weighted_index_seed13", [weighted_index(c, g) for _ in range(20)])
    g = MT64(13)
    line("draw_distinct_weighted_seed13", draw_distinct_weighted(4, w, g))
    g = MT64(17)
    lst = list(range(12))
    shuffle(lst, g)
    line("shuffle_and_split_12_8_seed17", lst[:8] + ["|"] + lst[8:])


main()
