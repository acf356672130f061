"""Reference mel features, filter banks and median filters computed with numpy.

Usage: mel_reference.py OUTDIR. Writes raw little-endian float64 arrays that the mel tests
read back: filter banks (rows x bins), test signals, the features of both presets for each
signal ([frame][mel]), and median-filtered probability rows.
"""
import ctypes
import os
import sys

import numpy as np

F = np.float32
SR = 16000


def f32(x):
    return np.asarray(x, dtype=np.float32)


# The bank is built in single precision step by step; the elementary functions come from the
# C library's single-precision entry points, so that the bank can be held to 1e-6 (a weight
# near a triangle's edge is a difference of two nearly equal mel values).
_libm = ctypes.CDLL("libm.so.6")
for _name in ("logf", "expf", "log10f", "powf"):
    getattr(_libm, _name).restype = ctypes.c_float
_libm.logf.argtypes = _libm.expf.argtypes = _libm.log10f.argtypes = [ctypes.c_float]
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def _map(fn, x):
    x = f32(x)
    return f32(np.vectorize(lambda v: fn(float(v)), otypes=[np.float32])(x)).reshape(x.shape)


def kaldi_hz_to_mel(hz):
    return F(1127.0) * _map(_libm.logf, F(1.0) + f32(hz) / F(700.0))


def kaldi_mel_to_hz(mel):
    return F(700.0) * (_map(_libm.expf, f32(mel) / F(1127.0)) - F(1.0))


def htk_hz_to_mel(hz):
    return F(2595.0) * _map(_libm.log10f, F(1.0) + f32(hz) / F(700.0))


def htk_mel_to_hz(mel):
    return F(700.0) * (_map(lambda v: _libm.powf(10.0, v), f32(mel) / F(2595.0)) - F(1.0))


def mel_basis(mels, n_fft, sr, fmin, fmax, scale):
    bins = n_fft // 2 + 1
    nyquist = F(sr) * F(0.5)
    fmin, fmax = F(fmin), F(fmax)
    if fmax <= 0:
        fmax = nyquist
    to_mel, to_hz = (kaldi_hz_to_mel, kaldi_mel_to_hz) if scale == 0 else (htk_hz_to_mel, htk_mel_to_hz)
    freq = f32(np.arange(bins)) * (F(sr) / F(n_fft))
    lo, hi = to_mel(fmin), to_mel(fmax)
    i = f32(np.arange(mels + 2))
    points = (hi - lo) * i / F(mels + 1) + lo
    hz = to_hz(points)
    w = np.zeros((mels, bins), dtype=np.float32)
    if scale == 1:
        for m in range(mels):
            l, c, r = hz[m], hz[m + 1], hz[m + 2]
            rise = F(1.0) / (c - l) if c != l else F(0.0)
            fall = F(1.0) / (r - c) if r != c else F(0.0)
            up = (freq >= l) & (freq <= c)
            down = (freq > c) & (freq <= r)
            w[m, up] = rise * (freq[up] - l)
            w[m, down] = fall * (r - freq[down])
    else:
        step = (hi - lo) / F(mels + 1)
        x = to_mel(freq)
        for m in range(mels):
            l = lo + F(m) * step
            c = lo + F(m + 1) * step
            r = lo + F(m + 2) * step
            rise = (x - l) / (c - l)
            fall = (r - x) / (r - c)
            w[m] = np.maximum(F(0.0), np.minimum(rise, fall))
    return w


def hann(n, periodic):
    d = n if periodic else n - 1
    return 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(n) / d))


PRESETS = {
    # name: mels, win, periodic, preemphasis, decibel, normalise, scale, fmax
    "sed": (128, 400, False, True, False, True, 0, 7000.0),
    "at": (64, 512, True, False, True, False, 1, 8000.0),
}


def features(signal, preset, n_fft=512, hop=160):
    mels, win, periodic, pre, db, norm, scale, fmax = PRESETS[preset]
    x = signal.astype(np.float64)
    if pre:
        x = x[1:] - 0.97 * x[:-1]
    p = n_fft // 2
    x = np.pad(x, p, mode="reflect")
    window = np.zeros(n_fft)
    start = (n_fft - win) // 2
    window[start:start + win] = hann(win, periodic)
    frames = (len(x) - n_fft) // hop + 1
    idx = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spec = np.fft.rfft(x[idx] * window, axis=1)
    power = spec.real ** 2 + spec.imag ** 2
    basis = mel_basis(mels, n_fft, SR, 0.0, fmax, scale).astype(np.float64)
    band = power @ basis.T
    out = 10.0 * np.log10(np.maximum(band, 1e-10)) if db else np.log(np.maximum(band, 1e-7))
    if norm:
        out = (out + 4.5) / 5.0
    return out


def median_rows(rows, length):
    if length <= 1:
        return rows.copy()
    h = length // 2
    out = np.empty_like(rows)
    frames = rows.shape[1]
    for t in range(frames):
        seg = np.sort(rows[:, max(0, t - h):min(frames, t + h + 1)], axis=1)
        out[:, t] = seg[:, seg.shape[1] // 2]
    return out


def save(outdir, name, array):
    np.ascontiguousarray(array, dtype="<f8").tofile(os.path.join(outdir, name))


def main():
    outdir = sys.argv[1]
    bases = {
        "sed": (128, 7000.0, 0),
        "at": (64, 8000.0, 1),
        "at_fmax0": (64, 0.0, 1),
        "kaldi1": (1, 7000.0, 0),
        "htk1": (1, 8000.0, 1),
        "melaxis_htk": (40, 8000.0, 2),
    }
    for name, (mels, fmax, scale) in bases.items():
        save(outdir, "basis_" + name + ".f64", mel_basis(mels, 512, SR, 0.0, fmax, scale))

    rng = np.random.default_rng(1234)
    t = np.arange(SR) / SR
    signals = {
        "noise": rng.normal(0.0, 0.3, SR),
        "chirp": 0.5 * np.sin(2 * np.pi * (100 * t + (7400 / 2) * t ** 2)),
        "tones": 0.2 * (np.sin(2 * np.pi * 440 * t) + np.sin(2 * np.pi * 1000 * t) + np.sin(2 * np.pi * 3000 * t)),
        "silence": np.zeros(SR),
        "odd": rng.uniform(-0.5, 0.5, 4321),
    }
    for name, sig in signals.items():
        sig = sig.astype(np.float32)
        save(outdir, "signal_" + name + ".f64", sig)
        for preset in PRESETS:
            save(outdir, "feat_" + preset + "_" + name + ".f64", features(sig, preset))

    ins, outs = [], []
    for length in (1, 2, 8, 9):
        for frames in range(1, 21):
            rows = rng.uniform(0.0, 1.0, (3, frames)).astype(np.float32)
            ins.append(rows.ravel())
            outs.append(median_rows(rows, length).ravel())
    save(outdir, "median_in.f64", np.concatenate(ins))
    save(outdir, "median_out.f64", np.concatenate(outs))


if __name__ == "__main__":
    main()
