"""numpy peers of the sound-event service's two halves, timed.

  sed_numpy.py features SECONDS REPEATS
      the sound-event preset's log-mel pipeline over SECONDS of 16-bit noise, the whole signal
      at once: pre-emphasis, reflect padding, strided frames, a 400-sample Hann window in a
      512-point frame, rfft, power, a dense 128-band Kaldi-scale mel matrix up to 7000 Hz,
      natural log with a floor, normalisation.
  sed_numpy.py detect TABLE OUTDIR REPEATS
      the detector on a float32 [classes][frames] table (TABLE holds classes, frames as int32,
      then the floats): median of 9 output frames (fewer at the ends, NaN sorting last, the upper
      middle for even counts), then every run at or above 0.2 in the newest 50 frames is one
      event with its peak. Writes OUTDIR/filtered.f32 and OUTDIR/events.f32 (class, start, end,
      peak per row).

The best wall time of one run, in seconds, is the last line printed.
"""
import os
import sys
import time

import numpy as np

SR, N_FFT, WIN, HOP, MELS, FMAX = 16000, 512, 400, 160, 128, 7000.0


def kaldi_mel_basis():
    bins = N_FFT // 2 + 1
    freq = np.arange(bins) * (SR / N_FFT)
    mel = lambda f: 1127.0 * np.log(1.0 + f / 700.0)
    m = mel(freq)
    pts = np.linspace(mel(0.0), mel(FMAX), MELS + 2)
    lo, ce, hi = pts[:-2, None], pts[1:-1, None], pts[2:, None]
    rise = (m[None, :] - lo) / (ce - lo)
    fall = (hi - m[None, :]) / (hi - ce)
    return np.maximum(0.0, np.minimum(rise, fall)).astype(np.float32)


def log_mel(pcm, basis, window):
    x = pcm.astype(np.float32) / 32768.0
    x = x[1:] - 0.97 * x[:-1]
    p = N_FFT // 2
    x = np.pad(x, p, mode="reflect")
    frames = (len(x) - N_FFT) // HOP + 1
    strided = np.lib.stride_tricks.as_strided(x, (frames, N_FFT), (x.strides[0] * HOP, x.strides[0]))
    spec = np.fft.rfft(strided * window, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32)
    out = np.log(np.maximum(power @ basis.T, 1e-10))
    return (out + 4.5) / 5.0


def features(seconds, repeats):
    rng = np.random.default_rng(5)
    pcm = rng.normal(0.0, 3000.0, int(SR * seconds)).clip(-32768, 32767).astype(np.int16)
    basis = kaldi_mel_basis()
    window = np.zeros(N_FFT, np.float32)
    off = (N_FFT - WIN) // 2
    window[off:off + WIN] = 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(WIN) / WIN))
    log_mel(pcm, basis, window)  # warm up
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = log_mel(pcm, basis, window)
        best = min(best, time.perf_counter() - t0)
    print(out.shape)
    print(best)


def median(p, length):
    half = length // 2
    frames = p.shape[1]
    out = np.empty_like(p)
    if frames > 2 * half:
        body = np.lib.stride_tricks.sliding_window_view(p, 2 * half + 1, axis=1)
        out[:, half:frames - half] = np.sort(body, axis=-1)[..., half]
    for t in list(range(min(half, frames))) + list(range(max(half, frames - half), frames)):
        lo, hi = max(0, t - half), min(frames - 1, t + half)
        out[:, t] = np.sort(p[:, lo:hi + 1], axis=1)[:, (hi - lo + 1) // 2]
    return out


def detect(p, tail, threshold):
    classes, frames = p.shape
    q = median(p, 9)
    part = q[:, frames - tail:]
    on = np.zeros((classes, tail + 2), np.int8)
    on[:, 1:-1] = part >= np.float32(threshold)
    edge = np.diff(on, axis=1)
    rows, starts = np.nonzero(edge == 1)
    _, ends = np.nonzero(edge == -1)  # row-major: paired with the starts
    flat = np.append(part.ravel(), np.float32(0.0))
    bounds = np.empty(2 * len(rows), np.int64)
    bounds[0::2] = rows * tail + starts
    bounds[1::2] = rows * tail + ends
    peaks = np.maximum.reduceat(flat, bounds)[0::2] if len(rows) else np.zeros(0, np.float32)
    first = frames - tail
    events = np.stack([rows, first + starts, first + ends - 1, peaks], axis=1).astype(np.float32)
    return q, events


def detect_main(table, outdir, repeats):
    raw = np.fromfile(table, dtype=np.uint8)
    classes, frames = np.frombuffer(raw[:8].tobytes(), dtype="<i4")
    p = np.frombuffer(raw[8:].tobytes(), dtype="<f4").reshape(classes, frames).copy()
    detect(p.copy(), 50, 0.2)  # warm up
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        q, events = detect(p.copy(), 50, 0.2)
        best = min(best, time.perf_counter() - t0)
    q.astype("<f4").tofile(os.path.join(outdir, "filtered.f32"))
    events.astype("<f4").tofile(os.path.join(outdir, "events.f32"))
    print(len(events))
    print(best)


def main():
    if sys.argv[1] == "features":
        features(float(sys.argv[2]), int(sys.argv[3]))
    else:
        detect_main(sys.argv[2], sys.argv[3], int(sys.argv[4]))


if __name__ == "__main__":
    main()
