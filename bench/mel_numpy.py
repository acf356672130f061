"""numpy implementation of the tagging preset's whole-signal log-mel pipeline, timed.

Usage: mel_numpy.py SECONDS REPEATS. Prints the best wall time of one run, in seconds, on
the last line. The pipeline is the one a numpy user would write: reflect padding, strided
frames, periodic Hann window, rfft, power, dense mel matrix, 10 log10 with a 1e-10 floor.
"""
import sys
import time

import numpy as np

SR, N_FFT, HOP, MELS = 16000, 512, 160, 64


def htk_mel_basis():
    bins = N_FFT // 2 + 1
    freq = np.arange(bins) * (SR / N_FFT)
    hz_to_mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    mel_to_hz = lambda m: 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    pts = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SR / 2), MELS + 2))
    lo, ce, hi = pts[:-2, None], pts[1:-1, None], pts[2:, None]
    rise = (freq[None, :] - lo) / (ce - lo)
    fall = (hi - freq[None, :]) / (hi - ce)
    return np.maximum(0.0, np.minimum(rise, fall)).astype(np.float32)


def log_mel(x, basis, window):
    p = N_FFT // 2
    x = np.pad(x, p, mode="reflect")
    frames = (len(x) - N_FFT) // HOP + 1
    strided = np.lib.stride_tricks.as_strided(x, (frames, N_FFT), (x.strides[0] * HOP, x.strides[0]))
    spec = np.fft.rfft(strided * window, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32)
    return 10.0 * np.log10(np.maximum(power @ basis.T, 1e-10))


def main():
    seconds, repeats = float(sys.argv[1]), int(sys.argv[2])
    rng = np.random.default_rng(5)
    x = rng.normal(0.0, 0.2, int(SR * seconds)).astype(np.float32)
    basis = htk_mel_basis()
    window = (0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(N_FFT) / N_FFT))).astype(np.float32)
    log_mel(x, basis, window)  # warm up
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = log_mel(x, basis, window)
        best = min(best, time.perf_counter() - t0)
    print(out.shape)
    print(best)


if __name__ == "__main__":
    main()
