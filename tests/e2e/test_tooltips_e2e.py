#!/usr/bin/env python3
"""The receiver's history tooltip in the real program on a private X server,
locked to a chrony peer on loopback:

- three polls: the start-up poll, then two SYNC clicks at least 8 s apart;
- nothing hovered, no tooltip; the pointer over the detail column brings up the
  toolkit's tooltip with the offset and delay plots (three samples, left to
  right) and five lines of text below them, whose words ("jitter", "next poll
  in", "not authenticated") are told by the toolkit's own glyphs: the same
  words typed into the zone window's search field, with the same font (and
  "authenticated (NTS)" is not there);
- the pointer moved off the column, and the tooltip is gone.

Usage: test_tooltips_e2e.py --program PATH [--artifacts DIR]
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rackharness as h  # noqa: E402
from rackharness import check  # noqa: E402

MANUAL_POLL_GAP_S = 8.0
PLOT_FACE = h.BUTTON_FACE  # the plots are framed in the widgets' background
PLOT_WIDTH = 256
TEXT_MIN = 100  # text is white, anti-aliased, over the dark tooltip
LINE_MIN = 100  # the plot line's grey, anti-aliased, over the face; the zero line is darker
CLOCKS = [
    dict(id=1, zone="Europe/London", label="", style="Led", colour=(255, 38, 28), hour24=True),
    dict(id=2, zone="Asia/Kolkata", label="", style="Lcd", colour=(130, 215, 255), hour24=True),
]


def plot_boxes(img):
    """The pieces of plot face at least most of a plot wide, top to bottom."""
    boxes = img.find_boxes(PLOT_FACE, 0, 0, img.width, img.height, min_w=PLOT_WIDTH - 20, min_h=3)
    return sorted(boxes, key=lambda b: b[1])


def plots(img):
    """(x0, y0, x1, y1) of each plot: face pieces merged where they touch."""
    out = []
    for b in plot_boxes(img):
        if out and b[1] <= out[-1][3] + 3 and abs(b[0] - out[-1][0]) <= 3:
            o = out[-1]
            out[-1] = (min(o[0], b[0]), o[1], max(o[2], b[2]), max(o[3], b[3]))
        else:
            out.append(b)
    return out


def tooltip_bottom(img, x, y):
    """The first row below y where the tooltip's dark background ends, down the
    column x of its left padding."""
    while y < img.height and max(img.px(x, y)) < 60:
        y += 1
    return y


def text_rows(img, x0, y0, x1, y1):
    """Vertical extents of the runs of rows holding text pixels."""
    rows = []
    for y in range(y0, y1):
        lit = any(min(img.px(x, y)) >= TEXT_MIN for x in range(x0, x1))
        if lit and rows and rows[-1][1] == y - 1:
            rows[-1][1] = y
        elif lit:
            rows.append([y, y])
    return [tuple(r) for r in rows]


def lit_rows(img, x0, y0, x1, y1):
    """Each row of the rectangle as an int, bit i set where pixel x0 + i is text."""
    return [sum(1 << i for i in range(x1 - x0) if min(img.px(x0 + i, y)) >= TEXT_MIN) for y in range(y0, y1)]


def word_template(img, box):
    """The lit pixels of the text inside a field's box, cut to their bounds:
    (width, rows)."""
    x0, y0, x1, y1 = box[0] + 2, box[1] + 2, box[2] - 1, box[3] - 1
    rows = lit_rows(img, x0, y0, x1, y1)
    used = [r for r in rows if r]
    check(used, "no text in the field %s" % (box,))
    top = next(i for i, r in enumerate(rows) if r)
    bottom = len(rows) - next(i for i, r in enumerate(reversed(rows)) if r)
    rows = rows[top:bottom]
    union = 0
    for r in rows:
        union |= r
    low = (union & -union).bit_length() - 1
    width = union.bit_length() - low
    return width, [r >> low for r in rows]


def widen(r):
    return r | (r << 1) | (r >> 1)


def best_match(region, template):
    """Fewest pixels, at any place in the region rows, that the template and the
    region do not share within one pixel sideways (text in the middle of a line
    sits at a fraction of a pixel)."""
    width, rows = template
    mask = (1 << width) - 1
    wide_rows = [widen(t) for t in rows]
    span = max(r.bit_length() for r in region) if region else 0
    best = None
    for y in range(len(region) - len(rows) + 1):
        for x in range(max(1, span - width + 1)):
            d = 0
            for dy, t in enumerate(rows):
                r = (region[y + dy] >> x) & mask
                d += bin(t & ~widen(r)).count("1") + bin(r & ~wide_rows[dy]).count("1")
                if best is not None and d >= best:
                    break
            if best is None or d < best:
                best = d
    return best


def run(program, artifacts):
    with h.Session(program) as s:
        shots = {}
        try:
            _run(s, shots)
        except Exception:
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
                for name in shots:
                    try:
                        s.root_capture(os.path.join(artifacts, "tooltips-failure.png"))
                    except Exception:
                        pass
                    break
            for name in ("program", "chronyd", "xvfb"):
                print("---- %s output:\n%s" % (name, s.log(name)))
            raise


def hover(s, wx, wy):
    """Brings the pointer to (wx, wy) of the window with a plain move, as a
    VNC server or a test driver moves it (XTEST), without a button."""
    x, y = s.origin
    rc, _ = s.x("xdotool", "mousemove", "--sync", str(x + wx), str(y + wy))
    check(rc == 0, "xdotool mousemove failed")
    time.sleep(0.5)  # a few frames with the pointer there


def _run(s, shots):
    s.start_xvfb()
    port = s.start_chrony()
    s.write_settings(h.settings_text("127.0.0.1:%d" % port, "", 3, CLOCKS))
    s.start_program()
    s.find_window()
    s.wait_size((1040, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT * len(CLOCKS)))
    s.move_window(0, 0)
    hover(s, 1030, h.RECEIVER_HEIGHT + h.MODULE_HEIGHT * len(CLOCKS) - 5)  # the right ear: nothing there
    end = time.monotonic() + 30
    while h.status_of(s.screenshot()) != "LOCKED":
        check(time.monotonic() < end, "the rack did not lock")
        time.sleep(0.1)
    locked = time.monotonic()
    img = shots["idle"] = s.screenshot()
    check(not plot_boxes(img), "a plot is shown with nothing hovered")
    add, sync = h.receiver_buttons(img)[:2]

    # Two more polls: SYNC once 8 s have passed since the last poll started.
    last = locked
    for _ in range(2):
        wait = last + MANUAL_POLL_GAP_S + 0.5 - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        last = s.click(*h.centre(sync))
    time.sleep(1.0)  # the poll's answer from loopback comes at once
    check(h.status_of(s.screenshot()) == "LOCKED", "not locked after the SYNC clicks")

    # The detail column: its start, L + 272, and a point towards the controls.
    for wx in (274, s.size[0] - 300):
        hover(s, wx, 32)
        img = shots["hover"] = s.screenshot()
        found = plots(img)
        check(len(found) == 2, "plots at x %d: %s" % (wx, found))
        offsets, delays = found
        for p in found:
            check(abs((p[2] - p[0] + 1) - PLOT_WIDTH) <= 1, "plot %s is not %d wide" % (p, PLOT_WIDTH))
        check(delays[1] > offsets[3], "delays are not below the offsets: %s" % found)
        # Three samples: a line from the left of the offsets plot to its right.
        xs = [x for y in range(offsets[1], offsets[3] + 1) for x in range(offsets[0], offsets[2] + 1)
              if min(img.px(x, y)) >= LINE_MIN]
        check(xs and min(xs) <= offsets[0] + 6 and max(xs) >= offsets[2] - 6,
              "the offsets' line spans %s of %s" % ((min(xs), max(xs)) if xs else None, offsets))
        bottom = tooltip_bottom(img, delays[0] - 3, delays[3] + 2)
        rows = text_rows(img, delays[0], delays[3] + 2, delays[0] + PLOT_WIDTH, bottom)
        check(len(rows) == 5, "text rows below the plots: %s" % rows)
        shots["rows"] = (delays[0], rows)

    hover(s, 240, 32)  # the status word, left of the column
    img = shots["away"] = s.screenshot()
    check(not plot_boxes(img), "the tooltip stays with the pointer off the column")

    # The words, told by the toolkit's own glyphs: typed into the zone window's
    # search field (the same font), then found among the tooltip's text rows.
    x0, rows = shots["rows"]
    hovered = shots["hover"]
    region = lit_rows(hovered, x0, rows[0][0] - 1, min(hovered.width, x0 + 2 * PLOT_WIDTH), rows[-1][1] + 2)
    zone_button = h.module_buttons(img, 0)[0][0]
    for word in ("jitter", "next poll in", "not authenticated", "authenticated (NTS)"):
        # ZONE opens the window afresh: an empty search field with the keys.
        s.click(*h.centre(zone_button))
        time.sleep(0.3)
        rc, _ = s.x("xdotool", "windowfocus", "--sync", s.window)
        check(rc == 0, "xdotool windowfocus failed")
        # The toolkit reads keys once a frame: Tab is held over a few, and takes
        # the caret to the next field.
        for argv in (("type", "--delay", "40", word), ("keydown", "Tab"), ("sleep", "0.15"), ("keyup", "Tab")):
            rc, _ = s.x("xdotool", *argv)
            check(rc == 0, "xdotool %s failed" % argv[0])
        time.sleep(0.5)
        shot = s.screenshot()
        field = None
        for b in shot.find_boxes(PLOT_FACE, 0, 0, s.size[0], s.size[1], min_w=150, min_h=12):
            if field is None or b[1] < field[1]:
                field = b  # the search field is the window's first
        check(field is not None, "no search field in the zone window")
        template = word_template(shot, field)
        lit = sum(bin(r).count("1") for r in template[1])
        miss = best_match(region, template)
        print("%-20s %d of %d pixels differ at best" % (word, miss, lit), flush=True)
        if word.startswith("authenticated"):
            check(miss > lit // 5, "the tooltip says %r for a plain server" % word)
        else:
            check(miss <= max(4, lit // 12), "%r is not in the tooltip (%d of %d pixels differ)" % (word, miss, lit))

    check(s.terminate_program() == 0, "the program did not end cleanly")


if __name__ == "__main__":
    sys.exit(h.main(run))
