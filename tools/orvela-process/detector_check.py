"""orvela-process with the sound-event detector on: a file fed far faster than real time still
gives every line, the last one included, each printed as its type and text.

usage: detector_check.py orvela-process ipu_model_gen.py
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE, BLOCK = 16000, 640
CLASSES, FRAMES = 447, 250
LINE = 'sound event {"event_id":12, "confidence":0.8765, "start_frame":200, "end_frame":249}'


def main():
    tool, gen = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as d:
        # Class 12 high over the newest stride of every inference, whatever the audio.
        table = np.zeros((CLASSES, FRAMES), np.float32)
        table[12, 200:] = 0.87654
        table.tofile(os.path.join(d, 'table.f32'))
        model = os.path.join(d, 'sed.img')
        subprocess.run([sys.executable, gen, 'sed_table', model, 'mels=128', 'window=1000',
                        'classes=%d' % CLASSES, 'frames=%d' % FRAMES, 'table=' + os.path.join(d, 'table.f32')],
                       check=True, stdout=subprocess.DEVNULL)
        config = os.path.join(d, 'config.txt')
        with open(config, 'w') as f:
            f.write('enable_ai_sed=1\nbackend_type=ipu\nsed_event=-1\nsed_model_path=%s\n' % model)
        # 500 blocks: inferences complete in blocks 251, 301, ..., 451 (the last one 2 s before the end).
        mic = os.path.join(d, 'mic.wav')
        with wave.open(mic, 'wb') as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(np.zeros(500 * BLOCK, '<i2').tobytes())
        r = subprocess.run([tool, '-q', '-c', config, mic, '-o', os.path.join(d, 'out.wav')],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print('orvela-process failed: %s' % r.stderr)
            return 1
        lines = [l for l in r.stdout.splitlines() if l.startswith(('sound event', 'audio tag'))]
        if lines != [LINE] * 5:
            print('expected 5 times %r, got %r' % (LINE, lines))
            return 1
    print('detector lines: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
