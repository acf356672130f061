#!/usr/bin/python3
"""Reference model of the fixed-point digital AGC, in plain Python integers.

Every 32-bit wrap the device makes is spelled out with w32()/u32(); every other operation is
exact, and check() asserts that such values stay in the range their device type holds, so the
model also proves where wrapping can and cannot happen.

Usage:
  agc_model.py curves                 print the gain curves used as golden values by the gtest
  agc_model.py compare DUMP_EXE       run the library through DUMP_EXE on a set of signals and
                                      compare every output sample and the end state bit for bit
"""
import math
import struct
import os
import subprocess
import sys

import numpy as np

# A program built for another processor runs through its emulator (the target build sets it).
RUN_PREFIX = os.environ.get("DRAVIK_RUN_PREFIX", "").split()


def w32(x):
    return ((x + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def u32(x):
    return x & 0xFFFFFFFF


def w16(x):
    return ((x + (1 << 15)) & 0xFFFF) - (1 << 15)


def check(x, bits=32):
    assert -(1 << (bits - 1)) <= x < (1 << (bits - 1)), x
    return x


def tdiv(a, b):
    """C division: truncation toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


def div16(num, den):
    return 32767 if den == 0 else w16(tdiv(num, den))


def div32(num, den):
    return 0x7FFFFFFF if den == 0 else w32(tdiv(num, den))


def clz(x):
    x = u32(x)
    return 32 - x.bit_length()


def norm_u32(x):
    return 0 if u32(x) == 0 else clz(x)


def norm_w32(x):
    if x == 0:
        return 0
    return clz(~x if x < 0 else x) - 1


def sat16(x):
    return max(-32768, min(32767, x))


def scale_diff(c, a, b):
    return w32(b + w32((a >> 16) * c) + (((a & 0xFFFF) * c) >> 16))


G = [round(256 * (i / math.log(2) + math.log1p(math.exp(-i)) / math.log(2))) for i in range(128)]


def gain_table(C, T, limiter, R):
    """The 32-entry curve, or None when it cannot be built."""
    max_gain = max(R - T + div16((C - R) * 2 + 1, 3), R - T)
    diff_gain = div16(2 * C + 1, 3)
    if not 0 <= diff_gain <= 127:
        return None
    limiter_idx = 2 + div16(R * 8192, 24660)
    limiter_lvl = T
    const_max_gain = G[diff_gain]
    den = 20 * const_max_gain
    curve = []
    for i in range(32):
        in_level = check(diff_gain * 16384 - div32(2 * (i - 1) * 49321 + 1, 3))
        a = abs(in_level)
        int_part, frac = a >> 14, a & 0x3FFF
        if int_part + 1 > 127:
            return None
        t1 = (G[int_part + 1] - G[int_part]) * frac + (G[int_part] << 14)
        assert 0 <= t1 < 1 << 32
        log_approx = t1 >> 8
        if in_level < 0:
            z = norm_u32(a)
            s = 0
            if z < 15:
                t2 = u32((a >> (15 - z)) * 23637)
                if z < 9:
                    s = 9 - z
                    t1 >>= s
                else:
                    t2 >>= z - 9
            else:
                t2 = u32(a * 23637) >> 6
            log_approx = (t1 - t2) >> (8 - s) if t1 > t2 else 0
        num = check((check(max_gain * const_max_gain) << 6) - log_approx * diff_gain)
        if num > (den >> 8) or -num > (den >> 8):
            z = norm_w32(num)
        else:
            z = norm_w32(den) + 8
        num = check(num << z)
        d = den << (z - 9) if z >= 9 else den >> (9 - z)
        y = tdiv(num, d)
        y = (y + 1) >> 1 if y >= 0 else -((1 - y) >> 1)
        if limiter and i < limiter_idx:
            y = div32((i - 1) * 49321 - (limiter_lvl << 14) + 10, 20)
        if y > 39000:
            e = (check((y >> 1) * 54426) + 4096) >> 13
        else:
            e = (check(y * 54426) + 8192) >> 14
        e += 16 << 14
        if e > 0:
            ip, f = e >> 14, e & 0x3FFF
            if ip > 30:
                return None
            if f >= 8192:
                fr = 16384 - (((16384 - f) * 9951) >> 13)
            else:
                fr = (f * 6433) >> 13
            part = fr << (ip - 14) if ip >= 14 else fr >> (14 - ip)
            curve.append(check((1 << ip) + part))
        else:
            curve.append(0)
    return curve


def config_curve(target, gain, limiter):
    """What set_config builds from a configuration, or None when it refuses."""
    if limiter not in (0, 1) or not 0 <= target <= 31 or gain > 90:
        return None
    C = w16(gain + target)
    return gain_table(C, target, limiter, C)


class Vad:
    def __init__(self):
        self.dec = [0] * 8
        self.hp = 0
        self.counter = 3
        self.logratio = 0
        self.mean_long = 15360
        self.var_long = 128000
        self.std_long = 0
        self.mean_short = 15360
        self.var_short = 128000
        self.std_short = 0

    def downsample(self, x):
        s = self.dec
        out = []
        for i in range(4):
            x0, x1 = x[2 * i], x[2 * i + 1]
            v = x0 * 1024
            t1 = scale_diff(12199, v - s[1], s[0]); s[0] = v
            t2 = scale_diff(37471, t1 - s[2], s[1]); s[1] = t1
            s[3] = scale_diff(60255, t2 - s[3], s[2]); s[2] = t2
            v = x1 * 1024
            t1 = scale_diff(3284, v - s[5], s[4]); s[4] = v
            t2 = scale_diff(24441, t1 - s[6], s[5]); s[5] = t1
            s[7] = scale_diff(49528, t2 - s[7], s[6]); s[6] = t2
            out.append(sat16((s[3] + s[7] + 1024) >> 11))
        return out

    @staticmethod
    def fsqrt(x):
        if x < 0:
            return 0
        return w16(int(np.sqrt(np.float32(x))))

    def process(self, x):
        n = len(x)
        L = 16 if n == 160 else 8
        nrg = 0
        for k in range(10):
            sub = x[k * L:(k + 1) * L]
            if L == 16:
                sub = [(sub[2 * i] + sub[2 * i + 1]) >> 1 for i in range(8)]
            for s in self.downsample(sub):
                o = s + self.hp
                self.hp = w16(((600 * o) >> 10) - s)
                nrg = u32(nrg + o * tdiv(o, 64) + tdiv(o * tmod(o, 64), 64))
        zeros = 31 if nrg == 0 else clz(nrg)
        dB = w16((15 - zeros) * 2048)
        if self.counter < 250:
            self.counter += 1
        dB2 = (dB * dB) >> 12
        self.mean_short = w16((15 * self.mean_short + dB) >> 4)
        self.var_short = tdiv(dB2 + 15 * self.var_short, 16)
        self.std_short = self.fsqrt(w32((self.var_short << 12) - self.mean_short ** 2))
        c1 = sat16(self.counter + 1)
        self.mean_long = div16(dB + self.counter * self.mean_long, c1)
        self.var_long = div32(dB2 + self.counter * self.var_long, c1)
        self.std_long = self.fsqrt(w32((self.var_long << 12) - self.mean_long ** 2))
        t = div32(w16(dB - self.mean_long) * 12288, self.std_long)
        t = w32(t + ((self.logratio * 53248) >> 10)) >> 6
        self.logratio = max(-2048, min(2048, t))
        return self.logratio


class Agc:
    def __init__(self, rate, target, gain, limiter):
        self.rate = rate
        self.curve = config_curve(target, gain, limiter)
        assert self.curve is not None
        self.slow = 0
        self.fast = 0
        self.gain = 65536
        self.gate_prev = 0
        self.vad = Vad()

    def frame(self, x):
        L, L2 = (8, 3) if self.rate == 8000 else (16, 4)
        x = list(x)
        assert len(x) == 10 * L
        logratio = self.vad.process(x)
        if logratio > 1024:
            decay = -65
        elif logratio < 0:
            decay = 0
        else:
            decay = (-logratio * 65) >> 10
        env = [max(v * v for v in x[k * L:(k + 1) * L]) for k in range(10)]
        cv = self.curve
        gains = [self.gain]
        for k in range(10):
            self.fast = scale_diff(-1000, self.fast, self.fast)
            if env[k] > self.fast:
                self.fast = env[k]
            if env[k] > self.slow:
                self.slow = scale_diff(500, env[k] - self.slow, self.slow)
            else:
                self.slow = scale_diff(decay, self.slow, self.slow)
            level = max(self.fast, self.slow)
            z = 31 if level == 0 else norm_u32(level)
            frac = (u32(level << z) & 0x7FFFFFFF) >> 19
            # Exact product: a wrapped one would leave the two entries on steep curves.
            gains.append(check(cv[z] + (((cv[z - 1] - cv[z]) * frac) >> 12)))
        zl = w16((z << 9) - (frac >> 3))
        zf = 31 if self.fast == 0 else norm_u32(self.fast)
        zf = w16((zf << 9) - ((u32(self.fast << zf) & 0x7FFFFFFF) >> 22))
        gate = w16(1000 + zf - zl - self.vad.std_short)
        if gate < 0:
            self.gate_prev = 0
        else:
            gate = w16((gate + 7 * self.gate_prev) >> 3)
            self.gate_prev = gate
        if gate > 0:
            adj = (2500 - gate) >> 5 if gate < 2500 else 0
            for k in range(10):
                d = w32(gains[k + 1] - cv[0])
                if d > 8388608:
                    g = w32((d >> 8) * (178 + adj))
                else:
                    g = (d * (178 + adj)) >> 8
                gains[k + 1] = w32(cv[0] + g)
        for k in range(10):
            z = 10 if gains[k + 1] <= 47453132 else 16 - norm_w32(gains[k + 1])
            A = (env[k] >> 12) + 1
            limit = 32767 << (2 * (11 - z)) if 11 - z >= 0 else 32767 >> (2 * (z - 11))
            while True:
                B = u32(((gains[k + 1] >> z) + 1) ** 2)
                if u32(u32((B >> 13) * A) + ((u32((B & 0x1FFF) * A)) >> 13)) <= limit:
                    break
                if gains[k + 1] < 8388608:
                    gains[k + 1] = tdiv(w32(gains[k + 1] * 253), 256)
                else:
                    gains[k + 1] = tdiv(gains[k + 1], 256) * 253
        for k in range(1, 10):
            gains[k] = min(gains[k], gains[k + 1])
        self.gain = gains[10]
        out = []
        delta = w32((gains[1] - gains[0]) << (4 - L2))
        g = w32(gains[0] << 4)
        for v in x[:L]:
            # Exact product: a wrapped one would flip the sign of loud samples after quiet input.
            t = (v * (w32(g + 127) >> 7)) >> 16
            if t > 4095:
                out.append(32767)
            elif t < -4096:
                out.append(-32768)
            else:
                out.append(w16(w32(v * (g >> 4)) >> 16))
            g = w32(g + delta)
        for k in range(1, 10):
            delta = w32((gains[k + 1] - gains[k]) << (4 - L2))
            g = w32(gains[k] << 4)
            for v in x[k * L:(k + 1) * L]:
                out.append(sat16((v * (g >> 4)) >> 16))
                g = w32(g + delta)
        return out

    def state(self):
        return [self.slow, self.fast, self.gain, self.gate_prev, self.vad.logratio,
                self.vad.std_short, self.vad.std_long]


# The configurations whose curves the gtest holds as golden values.
CURVE_CONFIGS = [(3, 9, 1), (3, 12, 1), (0, 0, 0), (31, 30, 1), (3, 90, 1)]


def print_curves():
    for t, g, _ in CURVE_CONFIGS:
        for lim in (1, 0):
            c = config_curve(t, g, lim)
            print("    {{%d, %d, %d}, {%s}}," % (t, g, lim, ", ".join(str(v) for v in c)))


def signals():
    """(name, rate, config, samples) of the signals compared with the library."""
    rng = np.random.default_rng(7)
    out = []
    n = 16000 * 2
    t = np.arange(n)
    amp = 32768 * 10 ** (-33 / 20)
    # Ten seconds of a steady tone: the long-term deviation reaches 0 after about 9 s, the
    # division by it saturates and the log-ratio sum wraps.
    t10 = np.arange(16000 * 10)
    out.append(("sine-33", 16000, (3, 12, 1), np.round(amp * np.sin(2 * np.pi * 1000 * t10 / 16000))))
    sq = np.where((t // 8) % 2 == 0, 32767, -32768)
    out.append(("square-full", 16000, (3, 12, 1), sq))
    # After silence the gain of a 90 dB curve is at its largest when the square wave starts.
    out.append(("square-after-silence-90", 16000, (3, 90, 1), np.where(t < 3200, 0, sq)))
    # A quiet tone sweeping through the steep part of a high-gain curve.
    sweep = (10 + 90 * t / n) * np.sin(2 * np.pi * 500 * t / 16000)
    out.append(("quiet-sweep-31-30", 16000, (31, 30, 1), np.round(sweep)))
    out.append(("quiet-sweep-10-40", 16000, (10, 40, 1), np.round(sweep * 4)))
    out.append(("silence", 16000, (3, 9, 1), np.zeros(n)))
    # Bursts of noise between quiet stretches, so the gate, the decay and the limiter all move.
    env = np.where((t // 4000) % 2 == 0, 12000.0, 150.0)
    out.append(("bursts", 16000, (3, 12, 1), np.clip(np.round(rng.standard_normal(n) * env), -32768, 32767)))
    out.append(("bursts-nolim", 16000, (0, 0, 0), np.clip(np.round(rng.standard_normal(n) * env), -32768, 32767)))
    out.append(("bursts-31-30", 16000, (31, 30, 1), np.clip(np.round(rng.standard_normal(n) * env), -32768, 32767)))
    t8 = np.arange(8000 * 2)
    out.append(("sine-8k", 8000, (3, 9, 1),
                np.round(3000 * np.sin(2 * np.pi * 440 * t8 / 8000) * ((t8 // 2000) % 2))))
    out.append(("sine-48k", 48000, (3, 12, 1), np.round(amp * np.sin(2 * np.pi * 300 * t / 16000))))
    return [(a, b, c, [int(v) for v in d]) for a, b, c, d in out]


def compare(exe):
    failures = 0
    for name, rate, (tg, cg, lim), x in signals():
        L = 80 if rate == 8000 else 160
        x = x[: len(x) // L * L]
        agc = Agc(rate, tg, cg, lim)
        want = []
        for i in range(0, len(x), L):
            want += agc.frame(x[i:i + L])
        want_state = agc.state()
        if name == "sine-33":
            assert agc.vad.std_long == 0, "the steady tone no longer reaches a zero deviation"
        proc = subprocess.run(RUN_PREFIX + [exe, str(rate), str(tg), str(cg), str(lim)],
                              input=struct.pack("<%dh" % len(x), *x), capture_output=True, check=True)
        got = list(struct.unpack("<%dh" % len(x), proc.stdout[: 2 * len(x)]))
        got_state = list(struct.unpack("<7i", proc.stdout[2 * len(x):]))
        bad = [i for i in range(len(x)) if got[i] != want[i]]
        if bad or got_state != want_state:
            failures += 1
            i = bad[0] if bad else -1
            print("%s: %d samples differ (first at %d: got %s want %s); state got %s want %s"
                  % (name, len(bad), i, got[i] if bad else "-", want[i] if bad else "-",
                     got_state, want_state))
        else:
            print("%s: %d samples match, end state %s" % (name, len(x), got_state))
    return failures


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "curves":
        print_curves()
    elif len(sys.argv) >= 3 and sys.argv[1] == "compare":
        sys.exit(1 if compare(sys.argv[2]) else 0)
    else:
        print(__doc__)
        sys.exit(2)
