#!/usr/bin/env python3
"""Frames per second, CPU and memory of the real program, one rack at a time, each under
an X server of its own (Xvfb, so Mesa's llvmpipe draws in software).

The NTP servers in the settings are loopback ports nobody answers, so nothing
leaves the machine and the clocks run on the system time. Frames are counted at
the buffer swap (or the glFlush ending a frame copied to the window in parts) by
the preloaded swap_counter library; CPU comes from
/proc/PID/stat (utime + stime) over the measured interval, as a share of one
core, and per shown frame (which a busy machine disturbs less); "main ms/frame"
is the main thread's CPU per shown frame. Memory is read from
/proc/PID/smaps_rollup at the end: resident, and the private dirty part (the
process's own written pages: heap, and the software renderer's textures and
buffers).

Usage: bench_render.py --program PATH --counter-lib PATH [--seconds S] [--warmup S]
                       [--second-renderer] [RACK ...]
"""

import argparse
import os
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import rackharness as h  # noqa: E402

STYLES = ["Led", "Lcd", "LcdNegative", "Vfd", "Nixie", "DotMatrix", "Flip"]
ZONES = ["UTC", "Asia/Tokyo", "America/New_York", "Europe/Paris", "Australia/Lord_Howe",
         "Asia/Kathmandu", "Europe/London"]
COLOURS = [(255, 38, 28), (255, 150, 20), (50, 255, 90), (50, 240, 200), (130, 215, 255),
           (175, 95, 255), (240, 240, 232)]


def clocks(styles):
    return [dict(id=i + 1, zone=ZONES[i % len(ZONES)], label="", style=s, colour=COLOURS[i % len(COLOURS)],
                 hour24=i % 2 == 0) for i, s in enumerate(styles)]


def mixed(n):
    return [STYLES[i % len(STYLES)] for i in range(n)]


RACKS = {
    "1-led": ("1 Led", ["Led"]),
    "1-flip": ("1 Flip", ["Flip"]),
    "4-mixed": ("4 mixed", mixed(4)),
    "4-nixie": ("4 Nixie", ["Nixie"] * 4),
    "12-mixed": ("12 mixed", mixed(12)),
}


def cpu_ticks(path):
    with open(path, "rb") as f:
        stat = f.read().decode()
    # The name in parentheses may hold spaces; fields 14 and 15 follow it.
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def read_counter(path):
    with open(path, "rb") as f:
        data = f.read(8)
    return struct.unpack("=Q", data)[0] if len(data) == 8 else 0


def memory_kb(pid):
    # Resident, and what of it is the process's own and written: heap, the
    # software renderer's textures and buffers.
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Private_Dirty"):
                out[key] = int(rest.split()[0])
    return out


def measure(args, styles):
    with h.Session(args.program) as s:
        s.start_xvfb()
        wm = None
        if args.fullscreen:  # full screen is a request to a window manager
            wm = s._spawn(["openbox"], "openbox", s.xenv())
            time.sleep(1.0)
        try:
            return measure_on(args, styles, s)
        finally:
            s._end(wm)


def measure_on(args, styles, s):
    # Loopback ports that nobody answers: the program keeps asking, never leaves the machine.
    s.write_settings(h.settings_text("127.0.0.1:%d" % h.free_udp_port(),
                                     "127.0.0.1:%d" % h.free_udp_port(), len(styles) + 1, clocks(styles)))
    counter = os.path.join(s.dir, "swaps")
    env = s.xenv()
    env.update(HALVORAN_RACK_CONFIG=s.settings_path, LD_PRELOAD=args.counter_lib, HR_SWAP_COUNTER=counter)
    argv = [args.program] + (["--direct3d"] if args.second_renderer else []) + \
        (["--fullscreen"] if args.fullscreen else [])
    s.app = s._spawn(argv, "program", env)
    s.find_window()
    s.x("xdotool", "mousemove", "1919", "1079")  # the pointer off every control
    time.sleep(args.warmup)  # the first frames fit the window and bake the fonts
    s._geometry()
    pid = s.app.pid
    proc, main = "/proc/%d/stat" % pid, "/proc/%d/task/%d/stat" % (pid, pid)
    tck = os.sysconf("SC_CLK_TCK")
    f0, c0, m0, t0 = read_counter(counter), cpu_ticks(proc), cpu_ticks(main), time.monotonic()
    time.sleep(args.seconds)
    f1, c1, m1, t1 = read_counter(counter), cpu_ticks(proc), cpu_ticks(main), time.monotonic()
    h.check(s.app.poll() is None, "the program ended: %s" % s.log("program"))
    mem = memory_kb(pid)
    frames, wall = f1 - f0, t1 - t0
    h.check(frames > 0, "no frames counted (is %s preloaded?)" % args.counter_lib)
    return dict(size=s.size, fps=frames / wall, cpu=100.0 * (c1 - c0) / tck / wall,
                all_ms=1000.0 * (c1 - c0) / tck / frames, main_ms=1000.0 * (m1 - m0) / tck / frames,
                rss_mb=mem.get("Rss", 0) / 1024.0, dirty_mb=mem.get("Private_Dirty", 0) / 1024.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--counter-lib", required=True)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=3.0)
    ap.add_argument("--second-renderer", action="store_true", help="run with --direct3d (OpenGL 2 on Linux)")
    ap.add_argument("--fullscreen", action="store_true", help="run with --fullscreen under openbox")
    ap.add_argument("racks", nargs="*", default=list(RACKS), help="from: " + ", ".join(RACKS))
    a = ap.parse_args()
    a.program = os.path.abspath(a.program)
    a.counter_lib = os.path.abspath(a.counter_lib)
    for r in a.racks:
        h.check(r in RACKS, "unknown rack %r (choose from %s)" % (r, ", ".join(RACKS)))
    print("%-10s %11s %7s %13s %14s %14s %8s %14s" % ("rack", "window", "fps", "CPU (1 core)", "CPU ms/frame",
                                                      "main ms/frame", "RSS MB", "own dirty MB"))
    for r in a.racks:
        name, styles = RACKS[r]
        m = measure(a, styles)
        print("%-10s %11s %7.1f %12.0f%% %14.2f %14.2f %8.1f %14.1f" % (
            name, "%dx%d" % m["size"], m["fps"], m["cpu"], m["all_ms"], m["main_ms"], m["rss_mb"], m["dirty_mb"]),
            flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except h.Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
