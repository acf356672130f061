#!/usr/bin/python3
"""Float32 reference model of the MSR noise suppressor, compared with the library's output.

Usage: msr_ns_model.py DUMP_EXECUTABLE SPEECH_WAV

Builds 300 hops of seeded noisy speech (the speech clip repeated, white noise at 5 dB SNR, a
steady hum), takes their 512-point square-root-Hann spectra, runs them through the library
(via the dump executable) and through the model below, and requires every output to agree
within 1e-5 relative.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

# A program built for another processor runs through its emulator (the target build sets it).
RUN_PREFIX = os.environ.get("DRAVIK_RUN_PREFIX", "").split()

f32 = np.float32
HOP, RATE, HOPS = 256, 16000, 300
MIN_GAIN = f32(0.44)
EPS = f32(1e-10)
Q30 = f32(1073741824.0)

CFG = dict(tau_noise=f32(0.4), tau_speech=f32(2.6817689), xi_smoothing=f32(0.941634),
           bin_p01=f32(0.05), bin_p10=f32(0.99), frame_p01=f32(0.01), frame_p10=f32(0.870009),
           min_gain=MIN_GAIN, dd_weight=f32(0.79), gain_floor=f32(0.001),
           gain_smoothing=f32(0.85), xi_min=f32(0.001), xi_max=f32(1000.0))


def clamp(x, lo, hi):
    """Clamp where +inf goes to hi and NaN to lo."""
    x = np.where(x > hi, hi, x)
    return np.where(x >= lo, x, lo).astype(f32)


def seq_sum(x):
    """Sum in float32 from the first element to the last, one addition at a time."""
    if x.size == 0:
        return f32(0.0)
    return np.add.accumulate(x.astype(f32), dtype=f32)[-1]


class Model:
    def __init__(self, hop, rate, cfg):
        self.hop, self.c = hop, cfg
        n = hop
        self.A = np.ones(n, f32)
        self.gprev = np.ones(n, f32)
        self.gfinal = np.ones(n, f32)
        self.Q = np.zeros(n, np.int32)
        self.gu = np.zeros(n, f32)
        self.xi = np.zeros(n, f32)
        self.post = np.zeros(n, f32)
        self.r = np.zeros(n, f32)
        self.p = np.zeros(n, f32)
        self.S = np.ones(n, f32)
        self.lam = np.zeros(n, f32)
        self.Y = np.zeros(n, f32)
        self.dt = f32(hop) / f32(rate)
        self.band = (int(hop * 0.045), int(hop * 0.65))
        self.O, self.P, self.snr, self.count = f32(0), f32(0), f32(1), 1

    def frame(self, spec, apply, tone):
        c, dt, hop = self.c, self.dt, self.hop
        one = f32(1.0)
        k = np.arange(1, hop)
        re = spec[:hop + 1].copy()
        im = spec[hop + 1:].copy()
        lo, hi = (tone - 1, tone + 1) if tone > 0 else self.band
        nb = f32(hi - lo + 1)
        inband = (k >= lo) & (k <= hi)

        y = re[k] * re[k] + im[k] * im[k]
        lam = self.lam[k]
        gamma = y / (lam + EPS)
        t = self.S[k] / (lam + EPS) - one
        t = np.where(t < 0, f32(0), t).astype(f32)
        xi = c['xi_smoothing'] * self.xi[k] + (one - c['xi_smoothing']) * t
        v = gamma * xi / (xi + one)
        v = np.where(v > f32(700), f32(700), v).astype(f32)
        with np.errstate(over='ignore'):
            lr = clamp(np.exp(v) * one / (xi + one), f32(1e-10), f32(1000))
        r = ((c['bin_p01'] + self.r[k] * (one - c['bin_p10'])) * lr) / \
            (c['bin_p10'] * self.r[k] + (one - c['bin_p01']))
        p = clamp(r / (r + one), f32(0), f32(1))
        sum_lr = seq_sum(lr[inband])
        sum_log = seq_sum(np.log(lr[inband]))
        G = f32(0.8) * np.exp(f32(sum_log / nb)) + f32(0.19999999) * f32(sum_lr / nb)
        G = min(f32(G), f32(1000))
        self.O = f32(((c['frame_p01'] + self.O * (one - c['frame_p10'])) * G) /
                     (c['frame_p10'] * self.O + (one - c['frame_p01'])))
        P = clamp(np.array([self.O / (self.O + one)], f32), f32(0), f32(1))[0]
        self.P = P

        if self.count > 1:
            cnt = f32(self.count)
            if c['tau_noise'] / dt <= cnt:
                a = (one - p) * (one - P) * dt / c['tau_noise']
                lam = (one - a) * lam + a * y
            else:
                lam = (one - one / cnt) * lam + y / cnt
            b = p * P * dt / c['tau_speech']
            self.S[k] = (one - b) * self.S[k] + b * y
        self.count += 1

        snr_b = clamp(y / (lam + EPS), f32(1), f32(20000))
        sum_snr = seq_sum(snr_b[inband])
        q = xi / (xi + one)
        gu = y / (lam + EPS)
        cc = p * P * dt / c['tau_speech']
        xi = (one - cc) * xi + cc * (q * q) * gu
        Q = np.trunc((P * Q30) * p).astype(np.int32)
        d = f32(dt * P / f32(10.0))
        self.snr = f32((one - d) * self.snr + d * f32(sum_snr / nb))

        excess = gu - one
        excess = np.where(excess < 0, f32(0), excess).astype(f32)
        xdd = clamp(c['dd_weight'] * self.A[k] + (one - c['dd_weight']) * excess, c['xi_min'], c['xi_max'])
        g = clamp(xdd / (xdd + one), f32(0.001), f32(1.0))
        gw = c['gain_floor'] + g * (one - c['gain_floor'])
        gp = (((one - c['min_gain']) / Q30) * Q.astype(f32) + c['min_gain']) * gw
        gf = (one - c['gain_smoothing']) * self.gprev[k] + c['gain_smoothing'] * gp
        if apply:
            if 1 <= tone <= hop - 1:
                gf[tone - 1] = one
            re[k] = re[k] * gf
            im[k] = im[k] * gf

        self.Y[k], self.lam[k], self.xi[k], self.r[k], self.p[k] = y, lam, xi, r, p
        self.gu[k], self.post[k], self.Q[k] = gu, gu, Q
        self.gfinal[k], self.gprev[k], self.A[k] = gf, gf, gf * gf * gu
        return np.concatenate([re, im]).astype(f32)


def read_wav(path):
    with wave.open(path, 'rb') as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float64) / 32768.0


def spectra(speech):
    rng = np.random.default_rng(20270101)
    n = HOPS * HOP
    x = np.resize(speech, n)
    noise = rng.standard_normal(n)
    noise *= np.sqrt(np.mean(speech ** 2) / np.mean(noise ** 2) / 10 ** 0.5)
    hum = 0.01 * np.sin(2 * np.pi * 1250.0 * np.arange(n) / RATE)
    x = x + noise + hum
    win = np.sqrt(0.5 * (1 - np.cos(2 * np.pi * np.arange(512) / 512)))
    frames = []
    buf = np.zeros(512)
    for h in range(HOPS):
        buf = np.concatenate([buf[HOP:], x[h * HOP:(h + 1) * HOP]])
        X = np.fft.rfft(buf * win)
        s = np.concatenate([X.real, X.imag]).astype(f32)
        s[HOP + 1] = s[2 * HOP + 1] = 0
        frames.append(s)
    return frames


def controls(h):
    """apply and tone bin per hop: analysis only for a stretch, and tone bins inside and at the edges."""
    apply = 0 if 100 <= h < 120 else 1
    tone = 40 if 150 <= h < 200 else 1 if 200 <= h < 210 else 255 if 210 <= h < 220 else 0
    return apply, tone


def main():
    dump, wav = sys.argv[1], sys.argv[2]
    frames = spectra(read_wav(wav))
    with tempfile.TemporaryDirectory() as tmp:
        fin, fout = os.path.join(tmp, 'in.bin'), os.path.join(tmp, 'out.bin')
        with open(fin, 'wb') as f:
            np.array([HOP, RATE, HOPS], np.int32).tofile(f)
            np.array([MIN_GAIN], f32).tofile(f)
            for h, s in enumerate(frames):
                np.array(controls(h), np.int32).tofile(f)
                s.tofile(f)
        subprocess.run(RUN_PREFIX + [dump, fin, fout], check=True)
        got = np.fromfile(fout, f32)
    per = 2 * (HOP + 1) + 3 * HOP + 2
    assert got.size == per * HOPS, got.size
    got = got.reshape(HOPS, per)

    model = Model(HOP, RATE, CFG)
    worst = {}
    failures = 0
    for h, s in enumerate(frames):
        apply, tone = controls(h)
        out = model.frame(s, apply, tone)
        row = got[h]
        o = 0
        parts = []
        for name, ref, n in (('spectrum', out, 2 * (HOP + 1)), ('gain', model.gfinal, HOP),
                             ('presence', model.p, HOP), ('posterior', model.post, HOP),
                             ('frame presence', np.array([model.P], f32), 1),
                             ('snr', np.array([model.snr], f32), 1)):
            parts.append((name, ref, row[o:o + n]))
            o += n
        for name, ref, lib in parts:
            if not np.all(np.isfinite(lib)):
                print(f'hop {h}: {name} not finite')
                failures += 1
                continue
            err = np.abs(lib.astype(np.float64) - ref) / np.maximum(np.abs(ref.astype(np.float64)), 1e-30)
            err = np.where(ref == lib, 0.0, err)
            worst[name] = max(worst.get(name, 0.0), float(err.max()))
            if err.max() > 1e-5:
                i = int(err.argmax())
                print(f'hop {h}: {name}[{i}] library {lib[i]!r} model {ref[i]!r} (rel {err.max():.3g})')
                failures += 1
        if failures > 20:
            break
    for name, w in worst.items():
        print(f'{name}: worst relative difference {w:.3g}')
    if failures:
        print(f'{failures} mismatches')
        return 1
    # The run must have gone through all hops and really suppressed something.
    assert model.count == HOPS + 1
    assert float(np.min(model.gfinal[1:])) < 0.5, 'no bin was suppressed'
    print(f'{HOPS} hops agree within 1e-5 relative')
    return 0


if __name__ == '__main__':
    sys.exit(main())
