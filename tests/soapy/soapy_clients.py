#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""SoapySDR's own tools as clients of the module, each bounded in time.

  find         SoapySDRUtil --find lists the simulated receiver once, by its serial
               too, none for another serial, and says why when the plug-in
               library does not load
  probe        SoapySDRUtil --probe shows the rates, their passbands, the frequency
               range, the correction's range and the formats
  rate-free    SoapySDRUtil --rate in free pacing, lossless: faster than real time, no overflow
  rate-real    SoapySDRUtil --rate in real-time pacing: no overflow, close to 6.144 Msps
               (a generous bound)
  remote       SoapySDRServer on a free loopback port with the module, probed and
               streamed from through driver=remote; the server is stopped afterwards.
               VQR_DNSSD_STANDIN names a library preloaded into the server in place
               of the DNS-SD daemon it insists on
  remote-restarts
               the same server running a sanitizer build of the module (its runtime,
               VQR_SERVER_RUNTIME, preloaded first), and Debian's Python bindings as
               the client: five activations, each read and deactivated; the server's
               sanitizer must report nothing

The environment names the module (SOAPY_SDR_PLUGIN_PATH), the plug-in
(VQR_SOAPY_PLUGIN) and the scenario (VQR_SIM_SCENARIO). Exits non-zero with
a line saying what was wrong."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

UTIL = "SoapySDRUtil"
SERVER = "SoapySDRServer"
LOCAL = "driver=vqr2710"


def fail(text, output=""):
    if output:
        print(output)
    print("FAIL: " + text)
    sys.exit(1)


def run(args, seconds, exit_codes=(0,)):
    """Runs to completion within `seconds` and one of `exit_codes`; returns its output (stdout and stderr)."""
    try:
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=seconds)
    except subprocess.TimeoutExpired as e:
        fail("%s did not finish within %d s" % (" ".join(args), seconds), e.output or "")
    if done.returncode not in exit_codes:
        fail("%s exited with %d" % (" ".join(args), done.returncode), done.stdout)
    return done.stdout


def run_interrupted(args, seconds):
    """Runs for `seconds`, then interrupts it as Ctrl+C would; returns its output."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    try:
        output, _ = process.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
        fail("%s did not stop after the interrupt" % " ".join(args), output)
    return output


def check_probe(output):
    for pattern, what in [(r"driver=vqr2710", "the driver"),
                          (r"Stream formats: CF32, CS16, CS8", "the stream formats"),
                          (r"Native format: CF32", "the native format"),
                          (r"Sample rates: 0\.048, 0\.096, 0\.192, 0\.384, 0\.768, 1\.536, 3\.072, 6\.144 MSps",
                           "the sample rates"),
                          (r"Filter bandwidths: 0\.0384, 0\.0768, 0\.1536, 0\.3072, 0\.6144, 1\.2288, 2\.4576, "
                           r"4\.9152 MHz", "the passbands"),
                          (r"RF freq range: \[0, 61\.44\] MHz", "the frequency range"),
                          (r"CORR freq range: \[-0\.0001, 0\.0001\] MHz", "the correction's range (ppm, shown as if Hz)"),
                          (r"serial=27100001", "the serial"),
                          (r"\[key=buffers, units=blocks, default=128, type=int\]", "the stream argument"),
                          (r"firmware_version=1\.07", "the firmware version")]:
        if not re.search(pattern, output):
            fail("the probe does not show %s (/%s/)" % (what, pattern), output)


def rates(output):
    """The Msps figures that the rate test printed, and whether it reported an overflow."""
    figures = [float(m) for m in re.findall(r"([0-9.]+) Msps\s+[0-9.]+ MBps", output)]
    # The rate test prints an O for every overflow between its spinner characters.
    overflowed = re.search(r"O", output.split("Starting stream loop", 1)[-1]) is not None
    return figures, overflowed


def rate_test(args, seconds):
    output = run_interrupted([UTIL, "--args=" + args, "--rate=6.144e6", "--direction=RX"], seconds)
    figures, overflowed = rates(output)
    if not figures:
        fail("the rate test printed no rate", output)
    return output, figures, overflowed


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(client, preload=(), env_extra=None):
    """Runs SoapySDRServer on a free loopback port, calls client(remote args) and
    stops the server; returns the server's output."""
    port = free_port()
    env = dict(os.environ)
    env.update(env_extra or {})
    standin = os.environ.get("VQR_DNSSD_STANDIN")
    libraries = list(preload) + ([standin] if standin else [])
    if libraries:
        env["LD_PRELOAD"] = " ".join(libraries)
    server = subprocess.Popen([SERVER, "--bind=127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env=env)
    output = ""
    try:
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if server.poll() is not None or time.time() > deadline:
                    fail("the server did not listen on 127.0.0.1:%d" % port)
                time.sleep(0.1)
        client("driver=remote,remote=tcp://127.0.0.1:%d,remote:driver=vqr2710" % port)
    finally:
        server.send_signal(signal.SIGINT)
        try:
            output, _ = server.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.communicate()
            fail("the server did not stop after the interrupt")
    return output


def check_remote():
    def client(remote):
        check_probe(run([UTIL, "--probe=" + remote], 30))
        # Longer than the local runs: on a busy machine the server's open of
        # the device and the stream's set-up take seconds before any figure.
        output, figures, overflowed = rate_test(remote, 12)
        print("through the server: %s Msps" % figures)
        if max(figures) < 1.0:
            fail("hardly any samples came through the server", output)
    serve(client)


def check_remote_restarts():
    runtime = os.environ["VQR_SERVER_RUNTIME"]
    # The client is a plain process: it must not load the sanitizer build.
    server_env = {"SOAPY_SDR_PLUGIN_PATH": os.environ.pop("SOAPY_SDR_PLUGIN_PATH", ""),
                  "TSAN_OPTIONS": "halt_on_error=0 report_signal_unsafe=0"}
    import numpy
    import SoapySDR

    def client(remote):
        device = SoapySDR.Device(remote)
        stream = device.setupStream(SoapySDR.SOAPY_SDR_RX, SoapySDR.SOAPY_SDR_CF32, [0], {})
        buffer = numpy.zeros(4096, numpy.complex64)
        for activation in range(5):
            if device.activateStream(stream) != 0:
                fail("activation %d failed" % activation)
            got, until = 0, time.time() + 10
            while got < 100000 and time.time() < until:
                r = device.readStream(stream, [buffer], len(buffer), timeoutUs=200000)
                if r.ret > 0:
                    got += r.ret
            if got == 0:
                fail("activation %d: no samples through the server" % activation)
            device.deactivateStream(stream)
        device.closeStream(stream)
        del device

    output = serve(client, [runtime], server_env)
    if "ThreadSanitizer" in output:
        fail("the server's module reported under ThreadSanitizer", output)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "find":
        for args, count in [(LOCAL, 1), (LOCAL + ",serial=27100001", 1), (LOCAL + ",serial=1", 0)]:
            # SoapySDRUtil exits 1 when it finds nothing.
            output = run([UTIL, "--find=" + args], 30, (0,) if count else (1,))
            found = re.findall(r"Found device \d+", output)
            if len(found) != count:
                fail("--find=%s: expected %d receivers" % (args, count), output)
            if count and "label = VQR2710 SN 27100001 via libvqr2710_sim.so" not in output:
                fail("expected the simulated receiver with its label", output)
        os.environ["VQR_SOAPY_PLUGIN"] = "/nonexistent/libvqr2710.so"
        output = run([UTIL, "--find=" + LOCAL], 30, (1,))
        if "[WARNING] vqr2710: cannot load the plug-in library '/nonexistent/libvqr2710.so'" not in output:
            fail("find does not say why it found nothing", output)
    elif mode == "probe":
        check_probe(run([UTIL, "--probe=" + LOCAL], 30))
    elif mode == "rate-free":
        # Free pacing: the simulated receiver runs as fast as the plug-in
        # reads, so the module is made lossless to pace the chain by its reader.
        output, figures, overflowed = rate_test(LOCAL + ",lossless=true", 6)
        print("free pacing: %s Msps" % figures)
        if overflowed:
            fail("the rate test reported an overflow", output)
        if figures[-1] <= 6.144:
            fail("%.3f Msps in free pacing, no faster than real time" % figures[-1], output)
    elif mode == "rate-real":
        # Real time, as a receiver streams: the default queue keeps up.
        output, figures, overflowed = rate_test(LOCAL, 6)
        print("real-time pacing: %s Msps" % figures)
        if overflowed:
            fail("the rate test reported an overflow", output)
        if not 6.144 * 0.8 <= figures[-1] <= 6.144 * 1.2:
            fail("%.3f Msps in real time, expected 6.144 within 20 %%" % figures[-1], output)
    elif mode == "remote":
        check_remote()
    elif mode == "remote-restarts":
        check_remote_restarts()
    else:
        fail("usage: soapy_clients.py find|probe|rate-free|rate-real|remote|remote-restarts")
    print("PASS")


if __name__ == "__main__":
    main()
