"""Pieces for driving the real rack program: a private X server, a chrony peer on
loopback, the program itself, screenshots and pointer clicks.

Everything started here is owned by a Session and ended by Session.close(), which
is safe to call in any state (use the Session as a context manager).
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import traceback

CONVERT = "/usr/bin/convert"  # /usr/local/bin/convert can be a stand-in

RECEIVER_HEIGHT = 64
MODULE_HEIGHT = 132

# Lamp colours of the receiver unit, by status.
LAMP = {
    "NO SYNC": (240, 50, 40),
    "LOCKED": (60, 240, 90),
    "HOLDOVER": (255, 170, 30),
}
LAMP_CENTRE = (180, 32)  # window-relative: the receiver unit starts at the top-left
BUTTON_FACE = (38, 40, 44)  # resting button background
TEXT_BRIGHT = (240, 241, 242)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---------------------------------------------------------------- settings text

def _string(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def settings_text(server, backup, next_id, clocks):
    """The settings file as the program writes it. clocks: dicts with id, zone,
    label, style, colour (r, g, b) and hour24."""
    lines = ["{",
             '  "server": %s,' % _string(server),
             '  "backup": %s,' % ("null" if backup is None else _string(backup)),
             '  "next_id": %d,' % next_id]
    if not clocks:
        lines.append('  "clocks": []')
    else:
        lines.append('  "clocks": [')
        for i, c in enumerate(clocks):
            r, g, b = c["colour"]
            lines += ["    {",
                      '      "id": %d,' % c["id"],
                      '      "zone": %s,' % _string(c["zone"]),
                      '      "label": %s,' % _string(c["label"]),
                      '      "style": %s,' % _string(c["style"]),
                      '      "colour": [',
                      "        %d," % r,
                      "        %d," % g,
                      "        %d" % b,
                      "      ],",
                      '      "hour24": %s' % ("true" if c["hour24"] else "false"),
                      "    }" + ("," if i + 1 < len(clocks) else "")]
        lines.append("  ]")
    lines.append("}")
    return "\n".join(lines).encode("utf-8")  # no line feed after the last brace


# ---------------------------------------------------------------- NTP on loopback

def free_udp_port():
    """A port free on both 127.0.0.1 and ::1 at the moment of asking."""
    for _ in range(50):
        s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s4.bind(("127.0.0.1", 0))
            port = s4.getsockname()[1]
            s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            try:
                s6.bind(("::1", port))
                return port
            except OSError:
                continue
            finally:
                s6.close()
        finally:
            s4.close()
    raise Failure("no free UDP port on loopback")


def ntp_stratum(port, timeout=0.3):
    """Sends one client-mode request to 127.0.0.1:port; the stratum of the
    answer, or None without a valid answer."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        req = bytearray(48)
        req[0] = (4 << 3) | 3  # version 4, client
        stamp = struct.pack("!Q", int((time.time() + 2208988800) * 2**32))
        req[40:48] = stamp
        s.sendto(bytes(req), ("127.0.0.1", port))
        data, _ = s.recvfrom(512)
        if len(data) < 48 or data[0] & 7 != 4 or data[24:32] != stamp:
            return None
        return data[1]
    except OSError:
        return None
    finally:
        s.close()


# ---------------------------------------------------------------- images

class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def px(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def find_boxes(self, colour, x0, y0, x1, y1, min_w=8, min_h=8):
        """Bounding boxes (x0, y0, x1, y1; inclusive) of the 4-connected regions
        of exactly this colour inside the given window-relative rectangle."""
        seen = set()
        boxes = []
        for y in range(y0, y1):
            for x in range(x0, x1):
                if (x, y) in seen or self.px(x, y) != colour:
                    continue
                stack = [(x, y)]
                seen.add((x, y))
                bx0 = bx1 = x
                by0 = by1 = y
                while stack:
                    cx, cy = stack.pop()
                    bx0, bx1, by0, by1 = min(bx0, cx), max(bx1, cx), min(by0, cy), max(by1, cy)
                    for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                        if (x0 <= nx < x1 and y0 <= ny < y1 and (nx, ny) not in seen
                                and self.px(nx, ny) == colour):
                            seen.add((nx, ny))
                            stack.append((nx, ny))
                if bx1 - bx0 + 1 >= min_w and by1 - by0 + 1 >= min_h:
                    boxes.append((bx0, by0, bx1, by1))
        return boxes


def parse_xwd(raw):
    """A 24/32-bit TrueColor ZPixmap dump as xwd writes it."""
    head = struct.unpack(">25I", raw[:100])
    (header_size, version, fmt, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bpp, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb, _cmap, ncolors) = head[:20]
    check(version == 7 and fmt == 2 and depth == 24 and bpp == 32, "unexpected xwd header %r" % (head,))
    check((red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF), "unexpected colour masks")
    start = header_size + 12 * ncolors
    order = (2, 1, 0) if byte_order == 0 else (1, 2, 3)  # LSBFirst: B G R x; MSBFirst: x R G B
    data = bytearray(width * height * 3)
    for y in range(height):
        row = raw[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        check(len(row) == width * 4, "short xwd data")
        o = y * width * 3
        for k, c in enumerate(order):
            data[o + k:o + width * 3:3] = row[c::4]
    return Image(width, height, bytes(data))


def parse_ppm(raw):
    # "P6" width height maxval, each followed by white space, then the pixels.
    fields = []
    pos = 0
    while len(fields) < 4:
        while raw[pos:pos + 1].isspace():
            pos += 1
        if raw[pos:pos + 1] == b"#":  # a comment runs to the end of its line
            pos = raw.index(b"\n", pos)
            continue
        start = pos
        while not raw[pos:pos + 1].isspace():
            pos += 1
        fields.append(raw[start:pos])
    pos += 1
    check(fields[0] == b"P6" and fields[3] == b"255", "unexpected PPM header %r" % fields)
    w, h = int(fields[1]), int(fields[2])
    data = raw[pos:pos + w * h * 3]
    check(len(data) == w * h * 3, "short PPM data")
    return Image(w, h, data)


# ---------------------------------------------------------------- the session

class Session:
    """Temp folder, Xvfb, chronyd and the program, all ended by close()."""

    def __init__(self, program):
        self.program = program
        self.dir = tempfile.mkdtemp(prefix="hr-e2e-")
        self.display = None
        self.xvfb = None
        self.chronyd = None
        self.ntp_port = None
        self.app = None
        self.window = None
        self.origin = (0, 0)
        self.size = (0, 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- processes

    def _spawn(self, argv, name, env=None):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        try:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    env=env, start_new_session=True)
        finally:
            out.close()

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".out"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    @staticmethod
    def _end(proc, sig=signal.SIGTERM, grace=5.0):
        if proc is None or proc.poll() is not None:
            return
        try:
            proc.send_signal(sig)
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)
        except ProcessLookupError:
            pass

    def close(self):
        for attr in ("app", "chronyd", "xvfb"):
            try:
                self._end(getattr(self, attr))
            except Exception:  # keep cleaning up the rest
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- X server

    def start_xvfb(self, timeout=20.0):
        rfd, wfd = os.pipe()
        out = open(os.path.join(self.dir, "xvfb.out"), "wb")
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, pass_fds=(wfd,),
                start_new_session=True)
        finally:
            out.close()
            os.close(wfd)
        buf = b""
        end = time.monotonic() + timeout
        try:
            while not buf.endswith(b"\n"):
                check(time.monotonic() < end, "Xvfb gave no display number")
                chunk = os.read(rfd, 64)  # Xvfb writes the number once it accepts clients
                check(chunk, "Xvfb ended: " + self.log("xvfb"))
                buf += chunk
        finally:
            os.close(rfd)
        self.display = ":" + buf.decode().strip()

    def xenv(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def x(self, *argv, timeout=30):
        r = subprocess.run(list(argv), env=self.xenv(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    # -- chrony

    def start_chrony(self, port=None, timeout=15.0):
        """A local stratum-8 chronyd on loopback (on a free port unless one is
        given), ready once it has answered a real query."""
        chronyd = shutil.which("chronyd") or "/usr/sbin/chronyd"
        fixed = port
        for _attempt in range(1 if fixed else 3):  # a free port can be taken before chronyd binds it
            port = fixed or free_udp_port()
            d = os.path.join(self.dir, "chrony-%d" % port)
            sock = os.path.join(d, "sock")
            os.makedirs(sock)
            os.chmod(sock, 0o700)
            conf = os.path.join(d, "chrony.conf")
            with open(conf, "w") as f:
                f.write("local stratum 8\n"
                        "port %d\n"
                        "bindaddress 127.0.0.1\n"
                        "bindaddress ::1\n"
                        "allow 127.0.0.1\n"
                        "allow ::1\n"
                        "cmdport 0\n"
                        "pidfile %s/chronyd.pid\n"
                        "driftfile %s/chrony.drift\n"
                        "bindcmdaddress %s/chronyd.sock\n" % (port, d, d, sock))
            self.chronyd = self._spawn([chronyd, "-d", "-x", "-u", "root", "-f", conf], "chronyd")
            end = time.monotonic() + timeout
            while time.monotonic() < end and self.chronyd.poll() is None:
                if ntp_stratum(port) == 8:
                    self.ntp_port = port
                    return port
                time.sleep(0.05)
            self._end(self.chronyd)
        raise Failure("chronyd does not answer: " + self.log("chronyd"))

    def stop_chrony(self):
        self._end(self.chronyd)
        check(self.chronyd.returncode is not None, "chronyd still running")

    # -- the program

    def write_settings(self, data):
        path = os.path.join(self.dir, "cfg", "settings.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.settings_path = path
        return path

    def read_settings(self):
        with open(self.settings_path, "rb") as f:
            return f.read()

    def start_program(self):
        env = self.xenv()
        env["HALVORAN_RACK_CONFIG"] = self.settings_path
        self.app = self._spawn([self.program], "program", env)

    def find_window(self, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            check(self.app.poll() is None,
                  "program ended with %s: %s" % (self.app.returncode, self.log("program")))
            rc, out = self.x("xdotool", "search", "--onlyvisible", "--name", "^Halvoran Rack$")
            ids = out.split()
            if rc == 0 and len(ids) == 1:
                self.window = ids[0]
                self._geometry()
                return self.window
            check(len(ids) <= 1, "more than one rack window: %s" % ids)
            time.sleep(0.1)
        raise Failure("no rack window after %.0f s" % timeout)

    def _geometry(self):
        rc, out = self.x("xwininfo", "-id", self.window)
        check(rc == 0, "xwininfo failed")
        info = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        self.origin = (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]))
        self.size = (int(info["Width"]), int(info["Height"]))

    def wait_size(self, size, timeout=20.0):
        """Waits until the window's inner size is `size` (the program fits the
        window to the rack in its first frame)."""
        end = time.monotonic() + timeout
        while True:
            self._geometry()
            if self.size == size:
                return
            check(time.monotonic() < end, "window is %dx%d, expected %dx%d" % (*self.size, *size))
            time.sleep(0.05)

    def move_window(self, x, y, timeout=10.0):
        """Moves the window's top-left corner to (x, y) of the screen; with no
        window manager the window stays where the program put it otherwise."""
        rc, _ = self.x("xdotool", "windowmove", "--sync", self.window, str(x), str(y))
        check(rc == 0, "xdotool windowmove failed")
        end = time.monotonic() + timeout
        while True:
            self._geometry()
            if self.origin == (x, y):
                return
            check(time.monotonic() < end, "window stays at %s" % (self.origin,))
            time.sleep(0.05)

    def screenshot(self):
        """The window's pixels, read straight from the X server."""
        r = subprocess.run(["xwd", "-id", self.window, "-silent"], env=self.xenv(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode())
        img = parse_xwd(r.stdout)
        check((img.width, img.height) == self.size, "screenshot is %dx%d" % (img.width, img.height))
        return img

    def root_capture(self, png=None):
        """The window's area of the whole screen through xwd and ImageMagick; also
        written as a stripped PNG when png is given."""
        w, h = self.size
        x, y = self.origin
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.xenv(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        check(xwd.returncode == 0, "xwd failed: %s" % xwd.stderr.decode())
        crop = ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
        if png:
            r = subprocess.run([CONVERT, "xwd:-"] + crop + ["-strip", png], input=xwd.stdout,
                               stderr=subprocess.PIPE, timeout=60)
            check(r.returncode == 0, "convert failed: %s" % r.stderr.decode())
        r = subprocess.run([CONVERT, "xwd:-"] + crop + ["-depth", "8", "ppm:-"], input=xwd.stdout,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        check(r.returncode == 0, "convert failed: %s" % r.stderr.decode())
        img = parse_ppm(r.stdout)
        check((img.width, img.height) == (w, h), "capture is %dx%d" % (img.width, img.height))
        return img

    def click(self, wx, wy):
        """A real pointer click at window-relative (wx, wy); returns the monotonic
        time just before the button went down."""
        x, y = self.origin
        rc, _ = self.x("xdotool", "mousemove", "--sync", str(x + wx), str(y + wy))
        check(rc == 0, "xdotool mousemove failed")
        time.sleep(0.15)  # let a frame see the pointer over the control before the press
        pressed = time.monotonic()
        rc, _ = self.x("xdotool", "click", "1")
        check(rc == 0, "xdotool click failed")
        return pressed

    def terminate_program(self, timeout=15.0):
        self.app.send_signal(signal.SIGTERM)
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("program did not end within %.0f s of SIGTERM" % timeout)


# ---------------------------------------------------------------- reading the rack

def lamp_colour(img):
    """The lamp's centre, required to be one flat colour over its inner 3 x 3 pixels."""
    cx, cy = LAMP_CENTRE
    c = img.px(cx, cy)
    same = all(img.px(cx + dx, cy + dy) == c for dx in (-1, 0, 1) for dy in (-1, 0, 1))
    return c if same else None


def status_of(img):
    c = lamp_colour(img)
    for word, colour in LAMP.items():
        if c == colour:
            return word
    return None


def status_word_extent(img):
    """Width of the status word: the rightmost column of its slot holding text
    (brighter than any of the panel's brushed rows there), relative to its start."""
    right = None
    for x in range(195, 272):
        if any(min(img.px(x, y)) >= 180 for y in range(26, 38)):
            right = x
    return None if right is None else right - 195


def receiver_buttons(img):
    """Resting button faces in the receiver's controls area, right to left."""
    w = img.width
    boxes = img.find_boxes(BUTTON_FACE, w - 282, 16, w - 38, RECEIVER_HEIGHT - 16)
    return sorted(boxes, key=lambda b: -b[0])


def module_buttons(img, index):
    """Resting button faces of module `index`'s controls area, as rows of boxes
    ordered left to right."""
    w = img.width
    y0 = RECEIVER_HEIGHT + MODULE_HEIGHT * index
    boxes = img.find_boxes(BUTTON_FACE, w - 242, y0 + 24, w - 36, y0 + MODULE_HEIGHT - 18)
    rows = []
    for b in sorted(boxes, key=lambda b: (b[1], b[0])):
        if rows and abs(rows[-1][0][1] - b[1]) <= 3:
            rows[-1].append(b)
        else:
            rows.append([b])
    return [sorted(r) for r in rows]


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def main(run):
    """Command line of a test script: run(program, artifacts), then PASSED or FAILED."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--artifacts")
    a = ap.parse_args()
    try:
        run(a.program, a.artifacts)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print("PASSED")
    return 0
