#!/usr/bin/env python3
"""The real program on a private X server, kept on time by a chrony peer on
loopback, driven with a real pointer:

- the receiver starts unsynchronised (its server's port is still closed), locks
  once chrony answers, and falls into holdover when chrony is gone and SYNC is
  clicked;
- a click on the first module's "24 HR" reaches the settings file, byte for
  byte, after the autosave delay;
- the window is sized to the rack and the program ends cleanly on SIGTERM.

Usage: test_rack_e2e.py --program PATH [--artifacts DIR]
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rackharness as h  # noqa: E402
from rackharness import check  # noqa: E402

AUTOSAVE_S = 0.8
RETRY_AFTER_FAILURE_S = 8.0
MANUAL_POLL_GAP_S = 8.0


def clocks(first_hour24):
    return [
        dict(id=1, zone="UTC", label="", style="Led", colour=(255, 38, 28), hour24=first_hour24),
        # A label that needs escapes and raw UTF-8 in the file.
        dict(id=3, zone="Europe/Zurich", label='Z\u00fcrich "lab" \\ desk', style="Nixie",
             colour=(255, 150, 20), hour24=True),
    ]


def settings(server, first_hour24):
    return h.settings_text(server, "", 5, clocks(first_hour24))


def bright_pixels(img, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(img.px(x, y)) >= 200)


class Timeline:
    def __init__(self):
        self.t0 = time.monotonic()
        self.notes = []

    def now(self):
        return time.monotonic() - self.t0

    def note(self, text):
        self.notes.append("%7.2f s  %s" % (self.now(), text))
        print(self.notes[-1], flush=True)


def watch_status(s, want, allowed, timeout):
    """Screenshots until the lamp shows `want`; every other frame must show one of
    `allowed`. Returns (image, seconds before the last frame without it, seconds
    until the first frame with it), both measured from the call."""
    start = time.monotonic()
    last_without = 0.0
    while True:
        img = s.screenshot()
        seen = time.monotonic() - start
        status = h.status_of(img)
        if status == want:
            return img, last_without, seen
        check(status in allowed, "lamp shows %s (%s) while waiting for %s" % (status, h.lamp_colour(img), want))
        last_without = seen
        check(seen < timeout, "no %s within %.0f s; still %s" % (want, timeout, status))
        time.sleep(0.05)


def first_frame(s, timeout):
    """The first screenshot with the rack drawn (a mapped window starts black)."""
    end = time.monotonic() + timeout
    while True:
        img = s.screenshot()
        if h.receiver_buttons(img):
            return img
        check(time.monotonic() < end, "the rack was not drawn within %.0f s" % timeout)
        time.sleep(0.05)


def run(program, artifacts):
    tl = Timeline()
    with h.Session(program) as s:
        last = {}
        try:
            _run(s, tl, last)
        except Exception:
            if artifacts and "img" in last:
                os.makedirs(artifacts, exist_ok=True)
                try:
                    s.root_capture(os.path.join(artifacts, "e2e-failure.png"))
                except Exception:
                    pass
            for name in ("program", "chronyd", "xvfb"):
                print("---- %s output:\n%s" % (name, s.log(name)))
            raise


def _run(s, tl, last):
    s.start_xvfb()
    tl.note("Xvfb on %s" % s.display)
    port = h.free_udp_port()
    server = "127.0.0.1:%d" % port
    original = settings(server, True)
    path = s.write_settings(original)
    inode = os.stat(path).st_ino

    # The server's port is closed at start, so the first poll fails at once and the
    # rack must show NO SYNC until its retry.
    started = time.monotonic()
    s.start_program()
    s.find_window()
    # Inner size fitted to the rack: the receiver unit and two modules.
    s.wait_size((1040, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT * 2))
    tl.note("window %s at %s, %dx%d" % (s.window, s.origin, *s.size))

    img = last["img"] = first_frame(s, 30)
    tl.note("first frame drawn")
    check(h.lamp_colour(img) == h.LAMP["NO SYNC"], "first lamp colour %s" % (h.lamp_colour(img),))
    nosync_width = h.status_word_extent(img)
    # The fast window dump and the full-screen capture through ImageMagick agree on
    # the unit's static left part. (The frames right after the start-up resize can
    # still differ in the last bit, so a few tries.)
    for attempt in range(4):
        time.sleep(0.5)
        root = s.root_capture()
        img = s.screenshot()
        diff = [(x, y) for y in range(h.RECEIVER_HEIGHT) for x in range(272) if img.px(x, y) != root.px(x, y)]
        if not diff:
            break
    check(not diff, "xwd -id and the root capture differ at %s" % [(p, img.px(*p), root.px(*p)) for p in diff[:5]])
    check(h.lamp_colour(img) == h.LAMP["NO SYNC"], "lamp colour %s before the server answers" % (h.lamp_colour(img),))

    s.start_chrony(port)
    tl.note("chronyd answers on %s" % server)
    img, red_until, green_at = watch_status(s, "LOCKED", ("NO SYNC",), RETRY_AFTER_FAILURE_S + 15)
    last["img"] = img
    locked_seen = time.monotonic()
    since_start = locked_seen - started
    tl.note("LOCKED seen %.2f s after the program started (red until %.2f s, green by %.2f s after chronyd was ready)"
            % (since_start, red_until, green_at))
    # The retry after a failed first poll waits 8 s; the lock cannot come sooner.
    check(since_start >= RETRY_AFTER_FAILURE_S,
          "locked %.2f s after start, before the 8 s retry" % since_start)
    check(h.lamp_colour(img) == (60, 240, 90), "locked lamp colour")
    locked_width = h.status_word_extent(img)
    check(None not in (nosync_width, locked_width) and locked_width < nosync_width,
          "status word widths: NO SYNC %s, LOCKED %s" % (nosync_width, locked_width))

    # Receiver controls, measured on screen: right to left "+ ADD CLOCK", "SYNC",
    # then the "SERVER" drop-down.
    boxes = h.receiver_buttons(img)
    check(len(boxes) >= 3, "receiver controls found: %s" % boxes)
    add, sync, combo = boxes[:3]
    check(add[2] - add[0] > sync[2] - sync[0] and combo[2] < sync[0] < add[0],
          "unexpected receiver controls %s" % boxes)
    check(s.size[0] - 42 <= add[2] <= s.size[0] - 38, "+ ADD CLOCK does not end at the controls' right edge: %s" % (add,))
    tl.note("SYNC at %s, + ADD CLOCK at %s" % (sync, add))

    # The server goes away; SYNC once the 8 s since the last poll started are over.
    s.stop_chrony()
    tl.note("chronyd stopped")
    wait = locked_seen + MANUAL_POLL_GAP_S + 0.3 - time.monotonic()
    if wait > 0:
        time.sleep(wait)
    check(h.status_of(s.screenshot()) == "LOCKED", "lamp left LOCKED before SYNC was clicked")
    clicked = s.click(*h.centre(sync))
    tl.note("SYNC clicked")
    img, _, _ = watch_status(s, "HOLDOVER", ("LOCKED",), 10)
    last["img"] = img
    tl.note("HOLDOVER seen %.2f s after the SYNC click" % (time.monotonic() - clicked))
    check(h.lamp_colour(img) == (255, 170, 30), "holdover lamp colour")
    holdover_width = h.status_word_extent(img)
    check(holdover_width is not None and holdover_width > locked_width,
          "status word widths: LOCKED %s, HOLDOVER %s" % (locked_width, holdover_width))

    # Nothing so far is a settings change: the file is the one written, untouched.
    check(s.read_settings() == original and os.stat(path).st_ino == inode, "settings file changed before any edit")

    # "24 HR" is the first control of the first module's second row.
    rows = h.module_buttons(img, 0)
    check(len(rows) == 2 and rows[1][0][1] > rows[0][0][3], "module controls found: %s" % rows)
    hour_button = rows[1][0]
    check(abs(hour_button[0] - (s.size[0] - 242)) <= 2, "24 HR is not at the controls' left edge: %s" % (hour_button,))
    y0 = h.RECEIVER_HEIGHT
    meridiem_area = (42, y0 + 90, 204, y0 + 107)
    check(bright_pixels(img, *meridiem_area) == 0, "AM/PM shown in 24-hour mode")

    expected = settings(server, False)
    check(expected != original, "fixture")
    clicked = s.click(*h.centre(hour_button))
    saved = None
    while time.monotonic() - clicked < 5:
        data = s.read_settings()
        if data != original:
            saved = time.monotonic() - clicked
            break
        time.sleep(0.01)
    check(saved is not None, "no save within 5 s of the 24 HR click")
    tl.note("settings file saved %.2f s after the 24 HR click" % saved)
    check(data == expected, "saved settings differ:\n%s\n---- expected:\n%s" % (data.decode(), expected.decode()))
    check(saved > AUTOSAVE_S, "saved %.2f s after the change, sooner than the autosave delay" % saved)
    img = last["img"] = s.screenshot()
    check(bright_pixels(img, *meridiem_area) > 20, "no AM/PM line after switching to 12 hours")

    # No later write: the file stays as saved.
    time.sleep(1.5)
    check(s.read_settings() == expected, "settings file changed again without an edit")

    rc = s.terminate_program()
    tl.note("program ended with %d after SIGTERM" % rc)
    check(rc == 0, "exit status %d after SIGTERM" % rc)
    check(s.read_settings() == expected, "settings file changed at exit")
    left = sorted(os.listdir(os.path.dirname(path)))
    check(left == ["settings.json"], "files beside the settings: %s" % left)


if __name__ == "__main__":
    sys.exit(h.main(run))
