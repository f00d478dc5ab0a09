#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A client of the module through SoapySDR's own Python bindings, as an
application would use it: tune 7,000,000 Hz, read one second of band B, and
judge the samples.

  scene    the carrier 10 kHz above the LO at -20 dBFS (within 0.5 dB)
  counter  the counter pattern complete and in order, in CF32 and in CS16

The module and the plug-in come from SOAPY_SDR_PLUGIN_PATH and
VQR_SOAPY_PLUGIN; the scenario from VQR_SIM_SCENARIO. Exits non-zero with
a line saying what was wrong."""

import sys

import numpy as np
import SoapySDR
from SoapySDR import SOAPY_SDR_RX, SOAPY_SDR_CF32, SOAPY_SDR_CS16, SOAPY_SDR_TIMEOUT

RATE = 6_144_000
LO_HZ = 7_000_000
MTU = 12_288


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def read_second(device, fmt):
    """One second of samples in `fmt`, as complex128 (CF32) or raw int16 pairs (CS16)."""
    if fmt == SOAPY_SDR_CF32:
        out = np.zeros(RATE, np.complex64)
    else:
        out = np.zeros(2 * RATE, np.int16)
    per_sample = 1 if fmt == SOAPY_SDR_CF32 else 2
    # Two seconds of band B may wait for this reader, should the machine be busy.
    stream = device.setupStream(SOAPY_SDR_RX, fmt, [0], {"buffers": "1000"})
    if device.getStreamMTU(stream) != MTU:
        fail("stream MTU %d, expected %d" % (device.getStreamMTU(stream), MTU))
    device.activateStream(stream)
    got = 0
    while got < RATE:
        n = min(MTU, RATE - got)
        result = device.readStream(stream, [out[got * per_sample:]], n, timeoutUs=2_000_000)
        if result.ret == SOAPY_SDR_TIMEOUT:
            fail("readStream timed out after %d samples" % got)
        if result.ret < 0:
            fail("readStream returned %d (%s) after %d samples" % (result.ret, SoapySDR.errToStr(result.ret), got))
        got += result.ret
    device.deactivateStream(stream)
    device.closeStream(stream)
    return out


def open_tuned():
    device = SoapySDR.Device({"driver": "vqr2710"})
    device.setSampleRate(SOAPY_SDR_RX, 0, RATE)
    device.setFrequency(SOAPY_SDR_RX, 0, LO_HZ)
    if device.getSampleRate(SOAPY_SDR_RX, 0) != RATE:
        fail("sample rate %r" % device.getSampleRate(SOAPY_SDR_RX, 0))
    if device.getFrequency(SOAPY_SDR_RX, 0) != LO_HZ:
        fail("frequency %r" % device.getFrequency(SOAPY_SDR_RX, 0))
    return device


def check_scene(device):
    x = read_second(device, SOAPY_SDR_CF32)
    window = np.hanning(len(x))
    spectrum = np.fft.fftshift(np.fft.fft(x * window))
    freqs = np.fft.fftshift(np.fft.fftfreq(len(x), 1.0 / RATE))
    power = np.abs(spectrum) ** 2 / (len(x) * np.sum(window ** 2))
    peak = int(np.argmax(power))
    offset = freqs[peak]
    # The window spreads the tone over a few bins; their sum is its power.
    level = 10 * np.log10(np.sum(power[peak - 4:peak + 5]))
    print("strongest tone at %+.1f Hz, %.2f dBFS" % (offset, level))
    if abs(offset - 10_000) > 5:
        fail("the strongest tone is at %+.1f Hz, expected +10000 Hz" % offset)
    if abs(level - (-20.0)) > 0.5:
        fail("the tone is at %.2f dBFS, expected -20 dBFS within 0.5 dB" % level)


def check_counter(device):
    for fmt in (SOAPY_SDR_CF32, SOAPY_SDR_CS16):
        x = read_second(device, fmt)
        if fmt == SOAPY_SDR_CF32:
            i = np.rint(x.real * 32768).astype(np.int64)
            q = np.rint(x.imag * 32768).astype(np.int64)
        else:
            i = x[0::2].astype(np.int64)
            q = x[1::2].astype(np.int64)
        n = (i & 0xFFFF) | (q << 16)
        steps = np.diff(n)
        bad = np.nonzero(steps != 1)[0]
        if len(bad):
            k = int(bad[0])
            fail("%s: sample %d has sequence %d, the one before %d (%d breaks in all)"
                 % (fmt, k + 1, n[k + 1], n[k], len(bad)))
        print("%s: %d samples, sequence %d to %d in order" % (fmt, len(n), n[0], n[-1]))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    checks = {"scene": check_scene, "counter": check_counter}
    if mode not in checks:
        fail("usage: python_client.py scene|counter")
    device = open_tuned()
    checks[mode](device)
    del device
    print("PASS")


if __name__ == "__main__":
    main()
