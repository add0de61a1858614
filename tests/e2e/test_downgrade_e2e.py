#!/usr/bin/env python3
"""A downgrade from NTS shows, in the real program on a private X server: the
main server is nts:// with a key-exchange port that refuses, the backup a
plain chrony peer on loopback. Time then comes from the backup, which anyone
who blocks NTS can steer, so the lamp is amber although the word is LOCKED,
and the detail line is the warning, not the server's line.

The same rack with the plain peer as its main server is the reference: a green
lamp, the same status word, and a server line that ends well before the
column's edge, where the warning runs on to it.

Usage: test_downgrade_e2e.py --program PATH [--artifacts DIR]
"""

import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rackharness as h  # noqa: E402
from rackharness import check  # noqa: E402

CLOCKS = [dict(id=1, zone="UTC", label="", style="Led", colour=(255, 38, 28), hour24=True)]
# The top detail line at scale 1: its column starts at 272 and is clipped 286
# points short of the right edge; its text is bright on the panel.
DETAIL_X0 = 272
DETAIL_ROWS = range(14, 28)
TEXT_MIN = 180


def detail_right(img):
    """The rightmost column of the top detail line holding text, or None."""
    right = None
    for x in range(DETAIL_X0, img.width - 286):
        if any(min(img.px(x, y)) >= TEXT_MIN for y in DETAIL_ROWS):
            right = x
    return right


def settle(s, want_lamp, timeout=20.0):
    """The first screenshot whose lamp is want_lamp, taken a second later so
    that the detail line is that state's."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        img = s.screenshot()
        if h.lamp_colour(img) == want_lamp:
            time.sleep(1.0)
            img = s.screenshot()
            check(h.lamp_colour(img) == want_lamp, "lamp left %s" % (want_lamp,))
            return img
        time.sleep(0.1)
    raise h.Failure("lamp is %s, not %s" % (h.lamp_colour(s.screenshot()), want_lamp))


def look(s, main, backup):
    """Starts the rack on these servers and returns the id of the process that
    shows it: when OpenGL 3 cannot start (it happens on a loaded machine) the
    program hands over to a copy of itself on the second renderer, and the
    process started here ends with 0."""
    s.write_settings(h.settings_text(main, backup, 2, CLOCKS))
    s.start_program()
    end = time.monotonic() + 30
    while True:
        rc, out = s.x("xdotool", "search", "--onlyvisible", "--name", "^Halvoran Rack$")
        ids = out.split()
        if rc == 0 and len(ids) == 1:
            s.window = ids[0]
            break
        check(time.monotonic() < end, "no rack window: %s" % s.log("program"))
        check(s.app.poll() in (None, 0), "program ended with %s: %s" % (s.app.returncode, s.log("program")))
        time.sleep(0.1)
    s.wait_size((1040, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT))
    rc, out = s.x("xdotool", "getwindowpid", s.window)
    check(rc == 0 and out.strip().isdigit(), "no process for the window")
    return int(out)


def stop(s, pid):
    """Ends the process that shows the rack, whichever it is."""
    if pid == s.app.pid:
        check(s.terminate_program() == 0, "the program did not end cleanly")
        return
    os.kill(pid, signal.SIGTERM)
    end = time.monotonic() + 15
    while os.path.exists("/proc/%d" % pid):
        check(time.monotonic() < end, "the program's copy did not end")
        time.sleep(0.05)


def run(program, artifacts):
    refused = h.free_udp_port()  # nothing listens on it, TCP included
    with h.Session(program) as s:
        s.start_xvfb()
        port = s.start_chrony()
        plain = "127.0.0.1:%d" % port
        pid = None
        try:
            pid = look(s, plain, "")
            reference = settle(s, h.LAMP["LOCKED"])
            stop(s, pid)
            pid = look(s, "nts://127.0.0.1:%d" % refused, plain)
            img = settle(s, h.LAMP["HOLDOVER"])
            stop(s, pid)
            pid = None
        except Exception:
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
                try:
                    s.root_capture(os.path.join(artifacts, "downgrade-failure.png"))
                except Exception:
                    pass
            print("---- program output:\n%s" % s.log("program"))
            raise
        finally:
            if pid is not None and pid != s.app.pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        word, ref_word = h.status_word_extent(img), h.status_word_extent(reference)
        check(word is not None and word == ref_word, "status word width %s, LOCKED is %s" % (word, ref_word))
        edge = img.width - 286 - 1
        ref_right, right = detail_right(reference), detail_right(img)
        check(ref_right is not None and ref_right < edge - 40, "server line ends at %s" % ref_right)
        check(right is not None and right >= edge - 8,
              "the warning ends at %s, short of the column's edge at %d" % (right, edge))


if __name__ == "__main__":
    sys.exit(h.main(run))
