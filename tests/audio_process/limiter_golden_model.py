#!/usr/bin/python3
# Independent float32 model of the limiter, used to produce the golden trace in
# orvela_limiter_test.cpp (run it: /usr/bin/python3 limiter_golden_model.py); the processing
# road's reference model imports defaults() and process().
import numpy as np

f = np.float32

def defaults():
    return dict(ceiling=f(0.9999), desired=f(0.9), env=f(0), attack=f(0), release=f(0.99),
                gain=f(1.0), cap=f(4.0), amp=f(2.0), step=f(0.2), grow=f(1.01), decay=f(0.99),
                qthr=f(128), lthr=f(0), ampdec=f(0.9823), ampsm=f(0.9975), capmin=f(2.0),
                capmax=f(32.0), ratio=f(0.55))

def process(s, cnt, x, voice):
    x = [f(v) for v in x]
    peak = f(0)
    for v in x:
        peak = max(peak, abs(v))
    if voice >= 0:
        active = voice != 0
    else:
        e = f(0)
        for v in x:
            e = f(e + f(v * v))
        if f(e / f(len(x))) > f(1e-5) or peak > f(0.003):
            cnt['hang'] = 5; active = True
        elif cnt['hang'] >= 1:
            cnt['hang'] -= 1; active = True
        else:
            active = False
    ratio = f(float(s['ceiling']) / (float(peak) + 2.2204e-16))
    reduced = False
    if ratio <= s['amp']:
        s['amp'] = f(float(ratio) * 0.98); reduced = True
    first = True
    out = []
    for v in x:
        v = f(v * s['amp']); a = abs(v)
        if a < s['desired']:
            cnt['q'] = f(cnt['q'] + f(1))
            if cnt['q'] > s['qthr'] and active:
                tgt = s['amp'] if reduced else f(s['amp'] + s['step'])
                s['amp'] = f(f(s['ampsm'] * s['amp']) + f(f(f(1) - s['ampsm']) * tgt))
                cnt['l'] = f(0)
        else:
            cnt['l'] = f(cnt['l'] + f(1))
            if cnt['l'] > s['lthr']:
                s['amp'] = f(s['amp'] * s['ampdec']); cnt['q'] = f(0)
                if active:
                    s['step'] = f(0.012)
        thr = f(s['ceiling'] * s['ratio'])
        if not (s['env'] > thr) or not active:
            if float(s['env']) < 0.4 * float(thr) and active and first:
                s['step'] = min(f(float(s['step']) * 1.02), f(0.18)); first = False
            s['cap'] = min(f(s['cap'] * s['grow']), s['capmax'])
        else:
            s['cap'] = max(f(s['cap'] * s['decay']), s['capmin']); s['step'] = f(0.012)
        s['amp'] = min(s['amp'], s['cap'])
        c = s['attack'] if a > s['env'] else s['release']
        s['env'] = f(f(s['env'] * c) + f(f(f(1) - c) * a))
        t = f(1) if s['env'] == 0 else min(f(s['ceiling'] / s['env']), f(1))
        c = s['release'] if t > s['gain'] else s['attack']
        s['gain'] = f(f(s['gain'] * c) + f(f(f(1) - c) * t))
        if a > s['ceiling']:
            v = f(np.copysign(s['ceiling'], v))
        out.append(f(v * s['gain']))
    return out

def main():
    # The trace: three blocks of 8 samples (loud, quiet voiced, quiet with the own detector).
    blocks = [([0.1, -0.6, 1.4, -2.0, 0.3, 0.05, -0.2, 0.9], 1),
              ([0.01, -0.02, 0.015, 0.0, -0.005, 0.02, 0.01, -0.01], 1),
              ([0.001, -0.002, 0.0015, 0.0, 0.0005, -0.001, 0.002, 0.0], -1)]
    # A fourth block of 200 quiet voiced samples passes the quiet count and lets amp recover;
    # only its last 8 outputs are kept in the trace.
    blocks.append(([0.05 * float(np.sin(0.3 * i)) for i in range(200)], 1))
    s = defaults(); cnt = dict(q=f(0), l=f(0), hang=0)
    for x, voice in blocks:
        print(', '.join('%.9gf' % v for v in process(s, cnt, x, voice)[-8:]) + ',')
    print('state:', ', '.join('%.9gf' % s[k] for k in ['env', 'gain', 'cap', 'amp', 'step']))

    # Second trace, on a configuration that reaches the paths the defaults leave alone: amp starts
    # above the cap, recovery inside a reduced block, a loud count threshold of 2, loud samples
    # without voice (which leave the recovery step alone), a non-zero attack, a cap decaying to
    # its minimum. Inputs are rational so that C and Python build the same floats. Printed per
    # block: the last 4 outputs, then envelope, output gain, cap, amp, recovery step.
    def ramp(n, scale):
        return [scale * ((i * 7) % 13 - 6) / 6.0 for i in range(n)]

    s = defaults()
    s.update(attack=f(0.2), release=f(0.95), lthr=f(2), qthr=f(16), amp=f(3.0), cap=f(2.2), step=f(0.05))
    cnt = dict(q=f(0), l=f(0), hang=0)
    blocks2 = [(ramp(40, 0.01), 1),
               ([0.9] + ramp(60, 0.01), 1),
               (ramp(20, 0.01), 1),
               ([0.9, -0.8, 0.85, -0.9] + ramp(30, 0.01), 0),
               (ramp(40, 0.01), 1),
               ([0.0] * 20, -1),
               ([0.7 if i % 2 else -0.7 for i in range(300)], 1)]
    print('second trace:')
    for x, voice in blocks2:
        out = process(s, cnt, x, voice)
        print('{{' + ', '.join('%.9gf' % v for v in out[-4:]) + '}, {' +
              ', '.join('%.9gf' % s[k] for k in ['env', 'gain', 'cap', 'amp', 'step']) + '}},')


if __name__ == "__main__":
    main()
