#!/usr/bin/env python3
"""Makes docs/rack.png: the program itself under a private X server, locked to a
chrony peer on loopback, showing all seven display styles.

Usage: make_screenshot.py --program PATH --out PNG
"""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import rackharness as h  # noqa: E402
from rackharness import check  # noqa: E402

# One clock per style, each in another preset colour and zone.
CLOCKS = [
    dict(id=1, zone="UTC", label="", style="Led", colour=(255, 38, 28), hour24=True),
    dict(id=2, zone="Europe/London", label="", style="Lcd", colour=(130, 215, 255), hour24=True),
    dict(id=3, zone="America/New_York", label="", style="LcdNegative", colour=(255, 225, 50), hour24=False),
    dict(id=4, zone="Asia/Tokyo", label="", style="Vfd", colour=(50, 240, 200), hour24=True),
    dict(id=5, zone="Europe/Berlin", label="Lab bench", style="Nixie", colour=(255, 150, 20), hour24=True),
    dict(id=6, zone="Australia/Sydney", label="", style="DotMatrix", colour=(50, 255, 90), hour24=True),
    dict(id=7, zone="America/Los_Angeles", label="", style="Flip", colour=(240, 240, 232), hour24=False),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    with h.Session(a.program) as s:
        s.start_xvfb()
        port = s.start_chrony()
        s.write_settings(h.settings_text("127.0.0.1:%d" % port, "", len(CLOCKS) + 1, CLOCKS))
        s.start_program()
        s.find_window()
        s.wait_size((1040, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT * len(CLOCKS)))
        s.move_window(0, 0)  # placed for the initial size, the grown window runs off the screen
        s.x("xdotool", "mousemove", "1900", "1060")  # keep the pointer off the controls
        end = time.monotonic() + 30
        while h.status_of(s.screenshot()) != "LOCKED":
            check(time.monotonic() < end, "the rack did not lock: %s" % s.log("program"))
            time.sleep(0.1)
        time.sleep(1.0)  # a settled frame
        raw = os.path.join(s.dir, "rack.png")
        img = s.root_capture(raw)
        check(h.status_of(img) == "LOCKED", "lamp is not green in the capture")
        r = subprocess.run([h.CONVERT, raw, "-strip", "-define", "png:compression-level=9",
                            "-define", "png:compression-filter=5", out], stderr=subprocess.PIPE)
        check(r.returncode == 0, "convert failed: %s" % r.stderr.decode())
        check(s.terminate_program() == 0, "the program did not end cleanly")
    print("%s: %d bytes" % (out, os.path.getsize(out)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except h.Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
