#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""GNU Radio's Soapy source (gr-soapy) with the module, in a headless
flowgraph as a GNU Radio Companion graph would build it: source, head,
file sink, run to the end.

  scene    one second of band B at 7,000,000 Hz in real time: exactly the
           samples asked for, in about a second, with the carrier 10 kHz
           above the LO at -20 dBFS (within 0.5 dB)
  counter  a million samples in free pacing (lossless): the counter pattern
           complete and in order, in CS16 (GNU Radio's sc16)
  decimated
           half a second at 384,000 S/s (band B decimated by 16) in free
           pacing (lossless): the carrier 57.6 kHz above the LO at -20 dBFS
           (within 0.5 dB), and the carrier 268.8 kHz below it, outside the
           band, which decimation would fold to +115.2 kHz, rejected there
           by at least 90 dB below its -10 dBFS

The module and the plug-in come from SOAPY_SDR_PLUGIN_PATH and
VQR_SOAPY_PLUGIN; the scenario from VQR_SIM_SCENARIO. Exits non-zero with
a line saying what was wrong."""

import os
import sys
import tempfile
import time

import numpy as np
from gnuradio import blocks, gr, soapy

RATE = 6_144_000
LO_HZ = 7_000_000


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def run_graph(kind, item_size, count, device_args, stream_args, rate=RATE):
    """Runs source -> head(count) -> file sink; returns the samples and the seconds it took."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "samples")
        top = gr.top_block()
        source = soapy.source("driver=vqr2710", kind, 1, device_args, stream_args, [""], [""])
        source.set_sample_rate(0, rate)
        source.set_frequency(0, LO_HZ)
        if source.get_sample_rate(0) != rate or source.get_frequency(0) != LO_HZ:
            fail("the source reports %r S/s at %r Hz" % (source.get_sample_rate(0), source.get_frequency(0)))
        head = blocks.head(item_size, count)
        sink = blocks.file_sink(item_size, path)
        top.connect(source, head, sink)
        started = time.monotonic()
        top.run()
        seconds = time.monotonic() - started
        data = np.fromfile(path, np.complex64 if kind == "fc32" else np.int16)
    return data, seconds


def check_scene():
    x, seconds = run_graph("fc32", gr.sizeof_gr_complex, RATE, "", "")
    print("%d samples in %.2f s" % (len(x), seconds))
    if len(x) != RATE:
        fail("%d samples, asked for %d" % (len(x), RATE))
    if not 0.8 <= seconds <= 5.0:
        fail("one second of band B took %.2f s" % seconds)
    n = 1 << 20
    window = np.hanning(n)
    spectrum = np.fft.fftshift(np.fft.fft(x[-n:] * window))
    freqs = np.fft.fftshift(np.fft.fftfreq(n, 1.0 / RATE))
    power = np.abs(spectrum) ** 2 / (n * np.sum(window ** 2))
    peak = int(np.argmax(power))
    level = 10 * np.log10(np.sum(power[peak - 4:peak + 5]))
    print("strongest tone at %+.1f Hz, %.2f dBFS" % (freqs[peak], level))
    if abs(freqs[peak] - 10_000) > 2 * RATE / n:
        fail("the strongest tone is at %+.1f Hz, expected +10000 Hz" % freqs[peak])
    if abs(level - (-20.0)) > 0.5:
        fail("the tone is at %.2f dBFS, expected -20 dBFS within 0.5 dB" % level)


def blackman_harris(n):
    """The 4-term Blackman-Harris window: sidelobes 92 dB down."""
    t = 2 * np.pi * np.arange(n) / n
    return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t)


def level_at(x, rate, hz):
    """The windowed level in dBFS at hz: a tone of amplitude 1 reads 0."""
    w = blackman_harris(len(x))
    turn = np.exp(-2j * np.pi * hz * np.arange(len(x)) / rate)
    return 10 * np.log10(np.abs(np.sum(w * x * turn)) ** 2 / np.sum(w) ** 2)


def check_decimated():
    rate = 384_000
    x, seconds = run_graph("fc32", gr.sizeof_gr_complex, rate // 2, "lossless=true", "", rate)
    print("%d samples in %.2f s" % (len(x), seconds))
    if len(x) != rate // 2:
        fail("%d samples, asked for %d" % (len(x), rate // 2))
    n = 1 << 16
    tail = x[-n:]
    w = blackman_harris(n)
    power = np.abs(np.fft.fftshift(np.fft.fft(tail * w))) ** 2 / np.sum(w) ** 2
    freqs = np.fft.fftshift(np.fft.fftfreq(n, 1.0 / rate))
    peak = freqs[int(np.argmax(power))]
    level = level_at(tail, rate, 57_600)
    folded = level_at(tail, rate, 115_200)
    print("strongest tone at %+.1f Hz, %.2f dBFS; at +115200 Hz %.1f dB below the -10 dBFS carrier"
          % (peak, level, -10 - folded))
    if abs(peak - 57_600) > 2 * rate / n:
        fail("the strongest tone is at %+.1f Hz, expected +57600 Hz" % peak)
    if abs(level - (-20.0)) > 0.5:
        fail("the tone is at %.2f dBFS, expected -20 dBFS within 0.5 dB" % level)
    if folded > -10 - 90:
        fail("the carrier outside the band folds to +115200 Hz at %.1f dBFS, less than 90 dB below its level"
             % folded)


def check_counter():
    count = 1_000_000
    x, _ = run_graph("sc16", 4, count, "lossless=true", "buffers=64")
    if len(x) != 2 * count:
        fail("%d samples, asked for %d" % (len(x) // 2, count))
    i = x[0::2].astype(np.int64)
    q = x[1::2].astype(np.int64)
    n = (i & 0xFFFF) | (q << 16)
    bad = np.nonzero(np.diff(n) != 1)[0]
    if len(bad):
        k = int(bad[0])
        fail("sample %d has sequence %d, the one before %d (%d breaks in all)" % (k + 1, n[k + 1], n[k], len(bad)))
    print("%d samples, sequence %d to %d in order" % (len(n), n[0], n[-1]))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    checks = {"scene": check_scene, "counter": check_counter, "decimated": check_decimated}
    if mode not in checks:
        fail("usage: gnuradio_client.py scene|counter|decimated")
    checks[mode]()
    print("PASS")


if __name__ == "__main__":
    main()
