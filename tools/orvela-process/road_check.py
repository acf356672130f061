"""orvela-process end to end: noisy speech comes out cleaner and lined up with the input, and
bad input files are refused with a clear message.

usage: road_check.py orvela-process speech.wav
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
FRAME = 256


def write_wav(path, samples, rate=RATE, channels=1, width=2):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        if width == 2:
            w.writeframes(np.asarray(samples, '<i2').tobytes())
        else:
            w.writeframes(np.asarray(samples, np.uint8).tobytes())


def read_wav(path):
    with wave.open(path, 'rb') as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float64)


def frame_power(x):
    n = len(x) // FRAME
    return (x[:n * FRAME].reshape(n, FRAME) ** 2).mean(axis=1)


def snr_estimate(signal, clean):
    """SNR from the frames where the clean speech is active and those where it is silent."""
    pc = frame_power(clean)
    ps = frame_power(signal)
    n = min(len(pc), len(ps))
    pc, ps = pc[:n], ps[:n]
    active = pc > pc.max() * 1e-3
    silent = pc < pc.max() * 1e-6
    silent[: RATE // 4 // FRAME] = False  # the suppressor's first estimate of the noise
    noise = ps[silent].mean()
    return 10 * np.log10(max(ps[active].mean() - noise, 1e-9) / noise)


def run(tool, args):
    return subprocess.run([tool] + args, capture_output=True, text=True)


def main():
    tool, speech_path = sys.argv[1], sys.argv[2]
    failures = []
    with wave.open(speech_path, 'rb') as w:
        speech = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float64)
    pad = np.zeros(RATE // 2)
    clean = np.concatenate([pad, speech, pad])
    rng = np.random.default_rng(5)
    noise = rng.standard_normal(len(clean))
    noise *= np.sqrt((speech ** 2).sum() / (noise[len(pad):len(pad) + len(speech)] ** 2).sum() / 10 ** 0.5)
    mix = np.clip(np.round(clean + noise), -32768, 32767)

    with tempfile.TemporaryDirectory() as d:
        mic = os.path.join(d, 'mic.wav')
        out = os.path.join(d, 'out.wav')
        write_wav(mic, mix)
        r = run(tool, ['-d', '-q', mic, '-o', out])
        if r.returncode != 0:
            print(r.stderr)
            sys.exit('orvela-process failed')
        y = read_wav(out)
        if len(y) != len(mix):
            failures.append('output length %d, input %d' % (len(y), len(mix)))
        snr_in, snr_out = snr_estimate(mix, clean), snr_estimate(y, clean)
        print('SNR estimate: input %.2f dB, output %.2f dB, gain %.2f dB' % (snr_in, snr_out, snr_out - snr_in))
        if snr_out - snr_in < 8.0:
            failures.append('SNR gain %.2f dB below 8 dB' % (snr_out - snr_in))
        # With -d the output lines up with the input: the best match is at lag 0.
        lags = range(-600, 601, 8)
        seg = slice(RATE, RATE + 2 * RATE)
        scores = [np.dot(clean[seg], np.roll(y, -lag)[seg]) for lag in lags]
        best = list(lags)[int(np.argmax(scores))]
        print('best alignment lag: %d samples' % best)
        if best != 0:
            failures.append('latency not compensated: best lag %d' % best)

        # Without -d the output lags by the road's 384 samples at the defaults.
        r = run(tool, ['-q', mic, '-o', out])
        y0 = read_wav(out)
        if r.returncode != 0 or not np.array_equal(y0[384:], y[:len(y) - 384]):
            failures.append('uncompensated output is not the compensated one 384 samples later')

        # Two microphones of the array, the speech arriving at both at once: with -d the beam
        # lines up with microphone 0 (up to the beam's own reference delay of under 3 samples).
        stereo = os.path.join(d, 'array.wav')
        both = np.clip(np.round(clean), -32768, 32767)
        write_wav(stereo, np.stack([both, both], axis=1).reshape(-1), channels=2)
        cfg2 = os.path.join(d, 'array.cfg')
        open(cfg2, 'w').write('enable_mic_array=1\ninput_audio_channel=2\nmic_array_mode=1\n'
                              'enable_noise_gate=0\nenable_limiter=0\nenable_dsp_ns=0\n')
        r = run(tool, ['-c', cfg2, '-d', '-q', stereo, '-o', out])
        if r.returncode != 0:
            failures.append('2-channel array input refused: %r' % r.stderr)
        else:
            y2 = read_wav(out)
            lags = range(-40, 41)
            scores = [np.dot(clean[seg], np.roll(y2, -lag)[seg]) for lag in lags]
            best = list(lags)[int(np.argmax(scores))]
            print('array alignment lag: %d samples' % best)
            if len(y2) != len(clean) or abs(best) > 3:
                failures.append('array output not lined up with microphone 0: lag %d, length %d' % (best, len(y2)))

        bad = {
            'rate.wav': (lambda p: write_wav(p, mix[:8000], rate=8000), 'sample rate 8000 Hz, needs 16000 Hz'),
            'stereo.wav': (lambda p: write_wav(p, np.zeros(2000), channels=2), '2 channels, the configuration needs 1'),
            'eight.wav': (lambda p: write_wav(p, np.zeros(1000) + 128, width=1), 'not 16-bit PCM'),
            'text.wav': (lambda p: open(p, 'w').write('hello'), 'not a WAV file'),
            'missing.wav': (lambda p: None, 'cannot open'),
        }
        for name, (make, message) in bad.items():
            p = os.path.join(d, name)
            make(p)
            r = run(tool, ['-q', p, '-o', out])
            if r.returncode == 0 or message not in r.stderr:
                failures.append('%s: exit %d, stderr %r' % (name, r.returncode, r.stderr))
        r = run(tool, ['-q', mic, os.path.join(d, 'rate.wav'), '-o', out])
        if r.returncode == 0 or 'rate.wav: sample rate 8000 Hz' not in r.stderr:
            failures.append('reference at 8 kHz accepted: %r' % r.stderr)
        r = run(tool, ['-c', os.path.join(d, 'none.cfg'), mic, '-o', out])
        if r.returncode == 0 or 'cannot read configuration' not in r.stderr:
            failures.append('missing configuration accepted: %r' % r.stderr)
        cfg = os.path.join(d, 'bad.cfg')
        open(cfg, 'w').write('shift_size=0\n')
        r = run(tool, ['-c', cfg, mic, '-o', out])
        if r.returncode == 0 or 'error -401' not in r.stderr:
            failures.append('refused configuration not reported: %r' % r.stderr)
        r = run(tool, [mic])
        if r.returncode == 0 or 'usage' not in r.stderr:
            failures.append('missing -o not reported')

    for f in failures:
        print('FAIL:', f)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
