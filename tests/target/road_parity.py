#!/usr/bin/python3
"""The processing road gives on the device's processor what it gives on the PC.

usage: road_parity.py HOST_TOOL "TARGET_EMULATOR TARGET_TOOL" speech.wav

Runs orvela-process of the PC build and of the target build (through its emulator) on the
same seeded noisy speech, with the default road, each stage alone and the microphone array on
two channels, and requires the two outputs to be byte for byte the same. Both builds take the same code paths (the vector
code of the FFT has one portable form), so no tolerance is allowed.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000

# Each stage alone (the default road's other stages off), then the default road itself.
OFF = ["enable_dsp_ns=0", "enable_dsp_agc=0", "enable_dsp_tone_detector=0", "enable_noise_gate=0",
       "enable_limiter=0"]
CASES = {
    "default road": [],
    "DC notch and block tail only": OFF,
    "MSR noise suppressor": OFF + ["enable_dsp_ns=1"],
    "tone detector": OFF + ["enable_dsp_tone_detector=1"],
    "noise gate": OFF + ["enable_noise_gate=1"],
    "limiter": OFF + ["enable_limiter=1"],
    "digital AGC": OFF + ["enable_dsp_agc=1"],
    "pre-AGC": OFF + ["enable_pre_agc=1"],
    "pre-emphasis and de-emphasis": OFF + ["enable_pre_de_emphasis=1"],
    "level meter": OFF + ["enable_spl=1"],
    "feedback suppressor": OFF + ["enable_afs=1"],
}
# The microphone array on two channels (the second a delayed, noisier copy), through LAPACK's
# Fortran interface, whose hidden string lengths are 32 bits on the target.
ARRAY_CASES = {
    "microphone array, MVDR": ["enable_mic_array=1", "input_audio_channel=2", "mic_array_mode=3"],
    "microphone array, default mode": ["enable_mic_array=1", "input_audio_channel=2"],
}
# Stages that may leave this input as it is (the level meter only measures; the gate and the AGC
# act with the suppressor's decisions). Every other stage must change
# the audio, so that a key the parser does not know cannot pass as a stage that agrees.
MAY_BE_UNCHANGED = {"level meter", "tone detector", "noise gate", "digital AGC"}
BASE = "DC notch and block tail only"


def noisy_speech(path, seconds):
    with wave.open(path, "rb") as w:
        speech = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64)
    n = seconds * RATE
    x = np.tile(speech, n // len(speech) + 1)[:n]
    rng = np.random.default_rng(7)
    t = np.arange(n) / RATE
    x = x + 300.0 * rng.standard_normal(n) + 200.0 * np.sin(2 * np.pi * 50.0 * t)
    # A steady tone in the last two seconds, as feedback or a signalling tone would sound.
    x[-2 * RATE:] += 6000.0 * np.sin(2 * np.pi * 1000.0 * t[-2 * RATE:])
    return np.clip(np.round(x), -32768, 32767).astype("<i2")


def main():
    host_tool, target_cmd, speech_path = sys.argv[1], sys.argv[2].split(), sys.argv[3]
    failures = []
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        runs = ((20, 1, ["default road"]), (5, 1, [c for c in CASES if c != "default road"]),
                (5, 2, list(ARRAY_CASES)))
        for seconds, channels, cases in runs:
            mic = os.path.join(tmp, f"mic{seconds}_{channels}.wav")
            x = noisy_speech(speech_path, seconds)
            if channels == 2:
                rng = np.random.default_rng(11)
                second = np.roll(x.astype(np.float64), 2) + 200.0 * rng.standard_normal(len(x))
                x = np.stack([x, np.clip(np.round(second), -32768, 32767).astype("<i2")], axis=1).reshape(-1)
            with wave.open(mic, "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(x.astype("<i2").tobytes())
            for name in cases:
                cfg = os.path.join(tmp, "cfg.txt")
                with open(cfg, "w") as f:
                    f.write("".join(line + "\n" for line in {**CASES, **ARRAY_CASES}[name]))
                outs = []
                for which, cmd in (("pc", [host_tool]), ("target", target_cmd)):
                    out = os.path.join(tmp, f"out_{which}.wav")
                    r = subprocess.run(cmd + ["-q", "-c", cfg, mic, "-o", out], capture_output=True, text=True)
                    if r.returncode != 0:
                        failures.append(f"{name}: {which} build failed: {r.stderr.strip()}")
                        break
                    with open(out, "rb") as f:
                        outs.append(f.read())
                if len(outs) != 2:
                    continue
                if outs[0] != outs[1]:
                    a = np.frombuffer(outs[0][44:], "<i2").astype(int)
                    b = np.frombuffer(outs[1][44:], "<i2").astype(int)
                    m = min(len(a), len(b))
                    diff = np.nonzero(a[:m] != b[:m])[0]
                    first = int(diff[0]) if len(diff) else m
                    failures.append(f"{name}: outputs differ (lengths {len(outs[0])}/{len(outs[1])} bytes, "
                                    f"{len(diff)} samples differ, first at {first})")
                else:
                    print(f"{name}: identical ({len(outs[0])} bytes)")
                results[name] = outs[0]
    for name, out in results.items():
        if name in (BASE, "default road") or BASE not in results:
            continue
        if out == results[BASE] and name not in MAY_BE_UNCHANGED:
            failures.append(f"{name}: output equals the road without stages")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
