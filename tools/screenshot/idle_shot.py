#!/usr/bin/env python3
"""A shot of the rack with nothing hovered, for comparing two builds pixel for
pixel: the clocks of docs/rack.png, the wall clock frozen by libfaketime and the
server's port closed, so every text and digit is the same from run to run.

Usage: idle_shot.py --program PATH --out PNG --port PORT
Two builds, the same free port:
  idle_shot.py --program OLD --out old.png --port P
  idle_shot.py --program NEW --out new.png --port P
  compare -metric AE old.png new.png diff.png      # 0: no pixel differs
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.path.insert(0, here)
import rackharness as h  # noqa: E402
from make_screenshot import CLOCKS  # noqa: E402

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--port", type=int, required=True, help="a closed UDP port on 127.0.0.1")
    a = ap.parse_args()
    with h.Session(a.program) as s:
        s.start_xvfb()
        s.write_settings(h.settings_text("127.0.0.1:%d" % a.port, "", len(CLOCKS) + 1, CLOCKS))
        env = s.xenv()
        env["HALVORAN_RACK_CONFIG"] = s.settings_path
        env["LD_PRELOAD"] = FAKETIME
        env["FAKETIME"] = "2026-12-13 11:59:58"  # a date alone stops the wall clock there
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"  # frames and polls keep their pace
        s.app = s._spawn([a.program], "program", env)
        s.find_window()
        s.wait_size((1040, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT * len(CLOCKS)))
        s.move_window(0, 0)
        s.x("xdotool", "mousemove", "1900", "1060")  # off the window
        time.sleep(6.0)  # the first poll has failed and its error is shown
        s.root_capture(os.path.abspath(a.out))
        h.check(s.terminate_program() == 0, "the program did not end cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
