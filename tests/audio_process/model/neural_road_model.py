#!/usr/bin/python3
"""Whole-road numpy model of the processing instance with a neural stage on the emulated
neural unit, compared with the library's output.

Usage: neural_road_model.py DUMP_EXECUTABLE MODEL_GENERATOR SPEECH_WAV

Runs one second of speech (with an echo for the echo canceller) through the instance (via the
dump executable) and through the model below, in the default configuration apart from the
neural keys: pre-emphasis on the 16-bit block when enabled; the hop road with its 128 samples
of pre-loaded silence; 512-point square-root-Hann analysis; the model on three-frame
histories with recurrent state; overlap-add synthesis normalised by the summed squared window;
the float DC notch; de-emphasis, the limiter on its own voice detector and the first noise
gate, hop by hop; rounding to 16 bits. Every output sample must lie within 1 LSB. A
configuration whose backend cannot be made must give the same road with the spectrum untouched.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import limiter_golden_model as limiter  # noqa: E402

RUN_PREFIX = os.environ.get("DRAVIK_RUN_PREFIX", "").split()

f32 = np.float32
N, HOP, BLOCK, NULL_SIZE = 512, 256, 640, 128
BINS = N // 2 + 1
BLOCKS = 25
# The configuration's defaults that the road below uses.
ALPHA, NOTCH_R = f32(0.95), f32(0.95)
GATE = dict(threshold=f32(0.001), closing=f32(0.9983), opening=f32(0.9662), closed=f32(0.1), hold_c=512, hold_o=0)
LIMITER = dict(desired=f32(0.75), capmax=f32(40.0), ratio=f32(0.55), grow=f32(1.01), decay=f32(0.99))

i = np.arange(N, dtype=np.float64)
WINDOW = np.sqrt((1.0 - np.cos(2.0 * np.pi * i / N)) * 0.5).astype(f32)
WINDOW[0] = 0
SQUARED = (WINDOW * WINDOW).astype(f32)


class Stft:
    """Analysis history and synthesis accumulators of one stream, held as float32 as the
    processor holds them (the transforms themselves in double precision)."""

    def __init__(self):
        self.history = np.zeros(N, f32)
        self.acc = np.zeros(N, f32)
        self.wacc = np.zeros(N, f32)
        self.first = True

    def forward(self, hop):
        self.history = np.concatenate([self.history[HOP:], hop.astype(f32)])
        return np.fft.rfft((self.history * WINDOW).astype(np.float64)).astype(np.complex64)

    def inverse(self, spectrum):
        spectrum = spectrum.astype(np.complex64).astype(np.complex128)
        spectrum[0] = spectrum[0].real
        spectrum[-1] = spectrum[-1].real
        self.acc = (self.acc + np.fft.irfft(spectrum, N).astype(f32) * WINDOW).astype(f32)
        self.wacc = (self.wacc + SQUARED).astype(f32)
        out = np.zeros(HOP, f32)
        start = 1 if self.first else 0
        out[start:] = self.acc[start:HOP] / self.wacc[start:HOP]
        self.first = False
        self.acc = np.concatenate([self.acc[HOP:], np.zeros(HOP, f32)])
        self.wacc = np.concatenate([self.wacc[HOP:], np.zeros(HOP, f32)])
        return out


def road_gains():
    """The per-bin gains of the noise model (the generator's seeded draw)."""
    return (0.35 + 0.6 * np.random.default_rng(11).random(BINS)).astype(f32)


class NoiseModel:
    """out = g new + 0.25 mid - 0.125 old + 0.3 state, state = out, real and imaginary alike."""

    def __init__(self):
        self.frames = [np.zeros(BINS, np.complex64)] * 3
        self.state = np.zeros(BINS, np.complex64)
        self.g = road_gains()

    def __call__(self, mic, ref):
        self.frames = self.frames[1:] + [mic]
        old, mid, new = self.frames
        self.state = self.g * new + 0.25 * mid - 0.125 * old + 0.3 * self.state
        return self.state


class EchoModel:
    """out = mic new - 0.6 ref new - 0.3 ref mid + 0.2 state, state = out."""

    def __init__(self):
        self.refs = [np.zeros(BINS, np.complex64)] * 3
        self.state = np.zeros(BINS, np.complex64)

    def __call__(self, mic, ref):
        self.refs = self.refs[1:] + [ref]
        self.state = mic - 0.6 * self.refs[2] - 0.3 * self.refs[1] + 0.2 * self.state
        return self.state


def untouched(mic, ref):
    return mic


def preemphasis(x):
    """16-bit pre-emphasis of the whole stream: float arithmetic, clamped, truncated toward zero."""
    xf = x.astype(f32)
    prev = np.concatenate([[f32(0)], xf[:-1]]).astype(f32)
    y = (xf - ALPHA * prev).astype(f32)
    return np.trunc(np.clip(y, -32768, 32767)).astype(np.int16)


class Tail:
    """Float DC notch, de-emphasis, limiter (own detector) and gate 1, state kept across hops."""

    def __init__(self, emphasis):
        self.emphasis = emphasis
        self.m0 = self.m1 = f32(0)
        self.de = f32(0)
        self.lim = limiter.defaults()
        self.lim.update(LIMITER)
        self.lim_counts = dict(q=f32(0), l=f32(0), hang=0)
        self.gain = f32(1)
        self.closing = self.opening = 0

    def notch(self, x):
        r = NOTCH_R
        den = f32(float(r) * float(r) + 0.7 * (1 - float(r)) * (1 - float(r)))
        out = np.empty(len(x), f32)
        for n, v in enumerate(x):
            v0 = f32(v + self.m0)
            self.m0 = f32(self.m1 + f32(2) * f32(f32(r * v0) - v))
            self.m1 = f32(v - f32(den * v0))
            out[n] = f32(r * v0)
        return out

    def deemphasis(self, x):
        out = np.empty(len(x), f32)
        prev = self.de
        for n, v in enumerate(x):
            prev = f32(min(max(f32(v + f32(ALPHA * prev)), f32(-1)), f32(1)))
            out[n] = prev
        self.de = prev
        return out

    def gate(self, x):
        g = GATE
        out = np.empty(len(x), f32)
        for n, v in enumerate(x):
            aim = f32(1) if abs(v) > g["threshold"] else g["closed"]
            if aim < self.gain:
                self.closing += 1
                if self.closing >= g["hold_c"]:
                    self.gain = f32(f32(g["closing"] * self.gain) + f32(f32(f32(1) - g["closing"]) * aim))
                    self.opening = 0
            else:
                self.opening += 1
                if self.opening >= g["hold_o"]:
                    self.gain = f32(f32(g["opening"] * self.gain) + f32(f32(f32(1) - g["opening"]) * aim))
                    self.closing = 0
            out[n] = f32(v * self.gain)
        return out

    def __call__(self, hop):
        x = self.notch(hop.astype(f32))
        if self.emphasis:
            x = self.deemphasis(x)
        x = np.array(limiter.process(self.lim, self.lim_counts, list(x), -1), f32)
        return self.gate(x)


def to_samples(y):
    s = y.astype(f32) * f32(32768)
    return np.where(s >= 32767, 32767, np.where(s <= -32768, -32768, np.rint(s))).astype(np.int16)


def road(mic, ref, model, emphasis):
    """The instance's output for the whole stream."""
    work = preemphasis(mic) if emphasis else mic
    x = np.concatenate([np.zeros(NULL_SIZE, np.int16), work]).astype(f32) / f32(32768)
    r = np.concatenate([np.zeros(NULL_SIZE, np.int16), ref]).astype(f32) / f32(32768)
    mic_stft, ref_stft, synthesis = Stft(), Stft(), Stft()
    tail = Tail(emphasis)
    out = []
    for h in range(len(x) // HOP):
        seg = slice(h * HOP, (h + 1) * HOP)
        spectrum = model(mic_stft.forward(x[seg]), ref_stft.forward(r[seg]))
        out.append(to_samples(tail(synthesis.inverse(spectrum))))
    return np.concatenate(out)[:len(mic)]


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int64)


def main():
    dump, generator, wav = sys.argv[1:4]
    speech = read_wav(wav)
    n = BLOCKS * BLOCK
    talk = speech[:n]
    far = speech[n:2 * n][::-1]  # the far end: other speech
    echo = 0.5 * far + 0.25 * np.concatenate([np.zeros(HOP), far[:-HOP]])
    near = np.clip(np.round(talk + echo), -32768, 32767).astype(np.int16)
    ref = far.astype(np.int16)
    silence = np.zeros(n, np.int16)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for kind, bins in (("ns_road", BINS), ("aec_road", BINS), ("aec_road", 129)):
            subprocess.run([sys.executable, generator, kind, "%s/%s_%d.img" % (tmp, kind, bins), "bins=%d" % bins],
                           check=True)
        ns_model = "model_path=%s/ns_road_%d.img\nbackend_type=2\n" % (tmp, BINS)
        aec_model = "model_path=%s/aec_road_%d.img\nbackend_type=2\n" % (tmp, BINS)
        foreign = "model_path=%s/aec_road_129.img\nbackend_type=2\n" % tmp
        cases = [
            ("noise suppressor, emphasis on", "enable_ai_ns=1\nenable_pre_de_emphasis=1\n" + ns_model,
             talk.astype(np.int16), silence, NoiseModel, True),
            ("echo canceller", "enable_ai_aec=1\n" + aec_model, near, ref, EchoModel, False),
            ("both flags: the echo canceller", "enable_ai_aec=1\nenable_ai_ns=1\n" + aec_model, near, ref,
             EchoModel, False),
            ("noise suppressor, default backend", "enable_ai_ns=1\n", talk.astype(np.int16), silence,
             lambda: untouched, False),
            ("echo canceller, model for another frame size", "enable_ai_aec=1\nenable_pre_de_emphasis=1\n" + foreign,
             near, ref, lambda: untouched, True),
        ]
        for name, config, mic, reference, model, emphasis in cases:
            paths = {k: os.path.join(tmp, k) for k in ("cfg", "mic", "ref", "out")}
            with open(paths["cfg"], "w") as f:
                f.write(config)
            mic.tofile(paths["mic"])
            reference.tofile(paths["ref"])
            subprocess.run(RUN_PREFIX + [dump, paths["cfg"], paths["mic"], paths["ref"], paths["out"]], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            got = np.fromfile(paths["out"], np.int16).astype(np.int64)
            want = road(mic, reference, model(), emphasis).astype(np.int64)
            worst = int(np.max(np.abs(got - want)))
            level = float(np.sqrt(np.mean(want.astype(np.float64) ** 2)))
            ok = worst <= 1 and level > 100
            print("%-45s worst %d LSB, output RMS %.0f %s" % (name, worst, level, "ok" if ok else "FAIL"))
            if not ok:
                at = int(np.argmax(np.abs(got - want)))
                print("  first differences at %d: library %s, model %s" % (at, got[at:at + 4], want[at:at + 4]))
                failures += 1
        # The model did something: the noise road differs from the same road untouched.
        plain = road(talk.astype(np.int16), silence, untouched, True)
        shaped = road(talk.astype(np.int16), silence, NoiseModel(), True)
        if int(np.max(np.abs(plain.astype(np.int64) - shaped))) < 100:
            print("the noise model left the road unchanged")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
