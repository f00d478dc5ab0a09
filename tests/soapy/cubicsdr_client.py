#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Debian's CubicSDR as a client of the module.

  first-start  an empty home directory: CubicSDR starts from no configuration,
               with its centre of 100 MHz, above the receiver's range
  configured   a configuration with the centre at 7 MHz, in range: CubicSDR then
               goes on to ask about the TX side, which the receiver lacks

CubicSDR runs under its own Xvfb (a free display, found by -displayfd) with
a home directory of its own. It opens its device list, in which the test
selects the receiver and presses "Start" with XTest's synthetic mouse (the
list has no other way in). The receiver streams for some seconds; then
CubicSDR must still be running and the simulator's log must show the
stream started and the blocks of those seconds read, and CubicSDR's
waterfall must move (it draws only what it reads from the stream).

The environment names the module (SOAPY_SDR_PLUGIN_PATH), the plug-in
(VQR_SOAPY_PLUGIN) and the scenario (VQR_SIM_SCENARIO). Exits 0 when it
holds, 77 (skipped) when CubicSDR, Xvfb or the X libraries are absent, and
1 with a line saying what was wrong otherwise. It stops everything it
started. Threads: one; whatever it starts is its own child process."""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
DIALOG_TITLE = "SDR Devices"
# Where the device list puts its entries in CubicSDR 0.2.7's "SDR Devices"
# window (700 x 467 under Xvfb): the first local device's row, and the
# "Start" button, from the window's top left corner.
DEVICE_ROW = (200, 64)
START_BUTTON = (288, 412)
# A column through the waterfall of the main window (1280 x 600): it
# fills and scrolls only while CubicSDR takes samples from the stream.
MAIN_TITLE = "www.cubicsdr.com"
WATERFALL_COLUMN = (400, 300, 270)
STREAM_SECONDS = 8
# CubicSDR starts at the lower of the two rates offered, band A.
BAND_A_BLOCKS_PER_SECOND = 192_000 / 12_288


def fail(text, output=""):
    if output:
        print(output[-6000:])
    print("FAIL: " + text)
    sys.exit(1)


def skip(text):
    print("SKIP: " + text)
    sys.exit(SKIP)


class Display:
    """The few Xlib and XTest calls the test needs, through ctypes."""

    def __init__(self, name):
        x11 = ctypes.util.find_library("X11")
        xtst = ctypes.util.find_library("Xtst")
        if not x11 or not xtst:
            skip("libX11 or libXtst is missing")
        self.x = ctypes.CDLL(x11)
        self.t = ctypes.CDLL(xtst)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(name.encode())
        if not self.d:
            fail("cannot open the display " + name)
        self.root = self.x.XDefaultRootWindow(self.d)

    def window(self, title_part):
        """(x, y, width, height) of the top-level window whose name contains title_part, or None."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        for k in range(count.value):
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.d, children[k], ctypes.byref(name)) and name.value:
                if title_part in name.value.decode(errors="replace"):
                    x, y = ctypes.c_int(), ctypes.c_int()
                    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
                    self.x.XGetGeometry(self.d, children[k], ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                        ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
                    found = (x.value, y.value, w.value, h.value)
                self.x.XFree(name)
            if found:
                break
        if children:
            self.x.XFree(children)
        return found

    def column(self, x, y, height):
        """The pixel values of a column of the screen, top down."""
        image = self.x.XGetImage(self.d, self.root, x, y, 1, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            fail("cannot read the screen")
        pixels = [self.x.XGetPixel(image, 0, k) & 0xFFFFFF for k in range(height)]
        self.x.XDestroyImage(image)
        return pixels

    def click(self, x, y):
        self.t.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x.XFlush(self.d)
        time.sleep(0.2)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XFlush(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)


def start_xvfb():
    """An Xvfb on a display number it chooses itself; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        fail("Xvfb did not report its display")
    return xvfb, ":" + number.decode().strip()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(what, condition, seconds, cubic, output_path):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        if cubic.poll() is not None:
            fail("CubicSDR ended (exit %d) while waiting for %s" % (cubic.returncode, what), read(output_path))
        time.sleep(0.25)
    fail("no %s within %d s" % (what, seconds), read(output_path))


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def stream_events(log_path):
    """Whether the receiver was told to start, and the bulk reads completed after that."""
    started, blocks = False, 0
    with open(log_path) as f:
        for line in f:
            if '"REQ_START"' in line:
                started = True
            elif started and '"readComplete"' in line:
                blocks += 1
    return started, blocks


# CubicSDR's configuration file with nothing but the centre frequency.
CONFIGURED_CENTRE = """<?xml version="1.0" ?>
<cubicsdr_config>
 <window>
  <center_freq>7000000</center_freq>
 </window>
</cubicsdr_config>
"""


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "first-start"
    if mode not in ("first-start", "configured"):
        fail("unknown mode " + mode)
    for program in ("CubicSDR", "Xvfb"):
        if shutil.which(program) is None:
            skip(program + " is not installed (Debian: cubicsdr, xvfb)")
    with tempfile.TemporaryDirectory(prefix="vqr_cubicsdr_") as work:
        home = os.path.join(work, "home")
        os.mkdir(home)
        if mode == "configured":
            os.mkdir(os.path.join(home, ".CubicSDR"))
            with open(os.path.join(home, ".CubicSDR", "config.xml"), "w") as f:
                f.write(CONFIGURED_CENTRE)
        output_path = os.path.join(work, "cubicsdr.txt")
        log_path = os.path.join(work, "sim.jsonl")
        xvfb, display = start_xvfb()
        cubic = None
        screen = None
        try:
            # SOAPY_SDR_ROOT elsewhere: SoapySDR then loads the module alone,
            # not the system's SoapyRemote, whose discovery would go out on
            # the network.
            env = dict(os.environ, HOME=home, DISPLAY=display, VQR_SIM_LOG=log_path,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=work,
                       SOAPY_SDR_ROOT=os.path.join(work, "no_soapy_root"))
            env.pop("PULSE_SERVER", None)
            with open(output_path, "w") as output:
                cubic = subprocess.Popen(["CubicSDR"], env=env, stdout=output, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
            screen = Display(display)
            wait_for("enumeration", lambda: "Reporting enumeration complete." in read(output_path), 30, cubic,
                     output_path)
            dialog = wait_for("device list window", lambda: screen.window(DIALOG_TITLE), 10, cubic, output_path)
            time.sleep(1)  # the list fills on the window's timer
            screen.click(dialog[0] + DEVICE_ROW[0], dialog[1] + DEVICE_ROW[1])
            time.sleep(1)
            screen.click(dialog[0] + START_BUTTON[0], dialog[1] + START_BUTTON[1])
            wait_for("stream start in the simulator's log", lambda: stream_events(log_path)[0], 15, cubic,
                     output_path)
            main_window = wait_for("main window", lambda: screen.window(MAIN_TITLE), 5, cubic, output_path)
            x, y, height = WATERFALL_COLUMN
            time.sleep(STREAM_SECONDS / 2)
            before = screen.column(main_window[0] + x, main_window[1] + y, height)
            time.sleep(STREAM_SECONDS / 2)
            after = screen.column(main_window[0] + x, main_window[1] + y, height)
            if cubic.poll() is not None:
                fail("CubicSDR ended (exit %d) while streaming" % cubic.returncode, read(output_path))
            drawn = sum(1 for p in after if p != 0)
            if drawn == 0 or before == after:
                fail("CubicSDR's waterfall does not move (%d of %d pixels drawn): it takes no samples" %
                     (drawn, height), read(output_path))
            started, blocks = stream_events(log_path)
            if blocks < STREAM_SECONDS * BAND_A_BLOCKS_PER_SECOND * 3 // 4:
                fail("only %d blocks read in %d s of streaming" % (blocks, STREAM_SECONDS), read(output_path))
            text = read(output_path)
            for bad in ("terminate called", "Unhandled unknown exception", "Error making device", "Aborted"):
                if bad in text:
                    fail("CubicSDR says '%s'" % bad, text)
            print("CubicSDR ran %d s streaming: %d blocks read after the start, %d of %d waterfall pixels drawn" %
                  (STREAM_SECONDS, blocks, drawn, height))
        finally:
            if screen is not None:
                screen.close()
            if cubic is not None:
                stop(cubic)
            stop(xvfb)


if __name__ == "__main__":
    main()
