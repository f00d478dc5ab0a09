#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python client of vqr_soapy_realtime_bench: reads CF32 from the
module through SoapySDR's own bindings at band B's real rate, `chunk`
samples per readStream, and prints one JSON line with its process and main
thread CPU time per second of streaming, measured over `seconds` after half
a second of warming up (the interpreter's start, the open and the first
blocks are not measured).

The module and the plug-in come from SOAPY_SDR_PLUGIN_PATH and
VQR_SOAPY_PLUGIN; the scenario from VQR_SIM_SCENARIO.

  python_client.py SECONDS CHUNK"""

import json
import sys
import time

import numpy as np
import SoapySDR
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_RX

RATE = 6_144_000


def main():
    seconds, chunk = float(sys.argv[1]), int(sys.argv[2])
    device = SoapySDR.Device({"driver": "vqr2710"})
    device.setSampleRate(SOAPY_SDR_RX, 0, RATE)
    device.setFrequency(SOAPY_SDR_RX, 0, 7e6)
    stream = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, [0], {})
    buffer = np.zeros(chunk, np.complex64)
    device.activateStream(stream)

    def run(duration):
        samples = calls = 0
        end = time.monotonic() + duration
        while time.monotonic() < end:
            result = device.readStream(stream, [buffer], chunk, timeoutUs=1_000_000)
            calls += 1
            if result.ret > 0:
                samples += result.ret
        return samples, calls

    run(0.5)
    cpu, main_cpu, start = time.process_time(), time.thread_time(), time.monotonic()
    samples, calls = run(seconds)
    elapsed = time.monotonic() - start
    cpu, main_cpu = time.process_time() - cpu, time.thread_time() - main_cpu
    device.deactivateStream(stream)
    device.closeStream(stream)
    print(json.dumps({"cpu": cpu / elapsed, "main_cpu": main_cpu / elapsed, "rate": samples / elapsed,
                      "calls": calls / elapsed}))


if __name__ == "__main__":
    main()
