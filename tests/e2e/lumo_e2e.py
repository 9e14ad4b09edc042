"""Drives the real LumoInstaller.exe under Wine as a user would, for the end-to-end tests.

Runs inside tools/wine-run, which provides WINEPREFIX, DISPLAY (a 1920x1080 screen showing a Wine virtual
desktop) and, with --pulse, PULSE_SERVER. Input goes through the X display (xdotool); state is read with
lumo-probe.exe, a small Windows program in the same prefix.
"""

import argparse
import os
import stat
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGEMAGICK = "/usr/bin/convert"  # the real one, not a shim that may sit earlier on PATH

# The window's parts by the names a screen reader hears (its accessible children, which the probe reads):
# tests find them by name, wherever the layout puts them.
INSTALL = "安装脚本"
GROUP_LINK = "加入Q群"
MUSIC_OFF = "关闭音乐"
MUSIC_ON = "打开音乐"
MUSIC = (MUSIC_OFF, MUSIC_ON)  # the music button, whichever of the pair shows: they take turns at one place
PROGRESS = "安装进度"  # the progress panel, while an install runs
# The design, for the tests of the layout itself: each part's rectangle in client pixels at 96 DPI.
DESIGN = {
    INSTALL: (16, 360, 160, 56),
    GROUP_LINK: (16, 432, 160, 56),
    MUSIC_OFF: (334, 4, 30, 30),
    MUSIC_ON: (334, 4, 30, 30),
    PROGRESS: (16, 494, 160, 32),
}


class Config:
    exe = None
    probe = None
    resources = None
    artifacts = None
    extra = {}


def parse_arguments(extra=()):
    """Reads --exe, --probe, --resources, --artifacts (and the test's own options), leaves the rest to
    unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--resources", default=os.path.join(HERE, "..", "..", "resources"))
    parser.add_argument("--artifacts", default=None)
    for name in extra:
        parser.add_argument(name)
    known, rest = parser.parse_known_args()
    Config.exe = os.path.abspath(known.exe)
    Config.probe = os.path.abspath(known.probe)
    Config.resources = os.path.abspath(known.resources)
    Config.artifacts = os.path.abspath(known.artifacts or os.path.join(os.path.dirname(Config.exe), "e2e-artifacts"))
    os.makedirs(Config.artifacts, exist_ok=True)
    Config.extra = {k: v for k, v in vars(known).items() if k not in ("exe", "probe", "resources", "artifacts")}
    sys.argv = [sys.argv[0]] + rest


def main(extra=()):
    parse_arguments(extra)
    unittest.main(verbosity=2)


# What the last install put in place: it stays, hidden, in the scripts folder, for the next one's backup.
RECORD = ".lumo-installed"


def windows_path(unix_path):
    """The Z: drive maps the Linux root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def user_profile():
    """The Linux side of C:\\users\\<user> in this prefix."""
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    user = os.environ.get("USER") or "root"
    path = os.path.join(users, user)
    if not os.path.isdir(path):
        names = [n for n in os.listdir(users) if n != "Public"]
        path = os.path.join(users, names[0])
    return path


def roaming():
    """The Linux side of %APPDATA% in this prefix."""
    return os.path.join(user_profile(), "AppData", "Roaming")


def stand_dir():
    return os.path.join(roaming(), "Stand")


def scripts_dir():
    """Where the installer puts the pack."""
    return os.path.join(stand_dir(), "Lua Scripts")


def snapshot(root, contents=False):
    """Every path under root with its kind, size, mode and modification time, and with `contents` a file's
    bytes."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            content = None
            if contents and stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            seen[path] = (stat.S_ISDIR(st.st_mode), st.st_size, st.st_mode, st.st_mtime_ns, content)
    return seen


def probe_arg(text):
    text = str(text)
    if text.isascii():
        return text
    return "hex:" + text.encode("utf-8").hex()


def parse_probe_output(output):
    values = {}
    for line in output.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            continue
        out, i = [], 0
        while i < len(value):
            c = value[i]
            if c == "\\" and i + 1 < len(value):
                nxt = value[i + 1]
                out.append({"r": "\r", "n": "\n", "\\": "\\"}.get(nxt, nxt))
                i += 2
            else:
                out.append(c)
                i += 1
        values[key] = "".join(out)
    return values


def probe(*args, timeout=60):
    """Runs lumo-probe with the given command and returns its key=value output as a dict."""
    result = subprocess.run(
        ["wine", Config.probe] + [probe_arg(a) for a in args],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        timeout=timeout,
    )
    return parse_probe_output(result.stdout)


def accessible_parts(title="Lumo"):
    """The window's accessible children that have a place, as {name: (left, top, width, height)} in screen
    pixels."""
    tree = probe("msaa", title)
    parts = {}
    for child in range(1, int(tree.get("obtained") or 0) + 1):
        name, place = tree.get("%d.name" % child), tree.get("%d.location" % child)
        if name and place:
            parts.setdefault(name, rect(place))
    return parts


def centre(place):
    left, top, width, height = place
    return left + width // 2, top + height // 2


class Parts:
    """Where one window's parts are on the screen, by name (or a tuple of names: whichever shows). Read
    through the window's accessible object when a name is first asked for, and kept: a window does not
    move its parts while it runs."""

    def __init__(self, title="Lumo"):
        self.title = title
        self.places = {}

    def read(self):
        self.places.update(accessible_parts(self.title))
        return self

    def screen(self, part, timeout=10):
        """The part's place on the screen, waiting up to `timeout` seconds for it to show."""
        names = (part,) if isinstance(part, str) else tuple(part)

        def known():
            return next((self.places[n] for n in names if n in self.places), None)

        if known() is None:
            wait_until(lambda: self.read() and known(), timeout, interval=0.2)
        if known() is None:
            raise AssertionError("the window %s shows no part named %s" % (self.title, " or ".join(names)))
        return known()

    def client(self, part, origin):
        """The part's place in client pixels, the client area's top left corner being at `origin` on the
        screen."""
        left, top, width, height = self.screen(part)
        return left - origin[0], top - origin[1], width, height

    def click(self, part):
        """A real mouse click at the middle of the part."""
        click_screen(*centre(self.screen(part)))


class Background:
    """A probe command running while the test goes on, e.g. 'launch' waiting for an exit code."""

    def __init__(self, *args, env=None, cwd=None):
        self.process = subprocess.Popen(
            ["wine", Config.probe] + [probe_arg(a) for a in args],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            cwd=cwd,
        )

    def result(self, timeout=60):
        out, _ = self.process.communicate(timeout=timeout)
        return parse_probe_output(out)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Installer:
    """One run of LumoInstaller.exe, started through the probe so its full exit code can be read."""

    def __init__(self, *args, env=None, cwd=None, exe=None, title="Lumo"):
        self.title = title
        self.launcher = Background("launch", windows_path(exe or Config.exe), *args, env=env, cwd=cwd)
        found = probe("wait-window", title, 20000)
        if found.get("found") != "1":
            self.launcher.kill()
            raise AssertionError("the window '%s' did not appear" % title)
        self.info = probe("window", title)
        # Read at once, so that a click later is a click and nothing else, timed as such.
        self.parts = Parts(title).read()

    def window(self):
        return probe("window", self.title)

    def place(self, part):
        """Where a part of the window is, in screen pixels (left, top, width, height)."""
        return self.parts.screen(part)

    def client_place(self, part):
        """Where a part of the window is, in client pixels."""
        return self.parts.client(part, self.client_origin())

    def click(self, part):
        """A real mouse click on a part of the window, found by its name."""
        self.parts.click(part)

    def client_origin(self):
        x, y, w, h = (int(v) for v in self.info["client"].split(","))
        return x, y, w, h

    def click_client(self, x, y):
        """A real mouse click at client coordinates (design pixels at 96 DPI)."""
        cx, cy, _, _ = self.client_origin()
        click_screen(cx + x, cy + y)

    def exit_code(self, timeout=30):
        result = self.launcher.result(timeout)
        return int(result["exit"]) if "exit" in result else None

    def close(self):
        """Ends the run if a test left it open."""
        if self.launcher.process.poll() is None:
            press_key("Escape", self.title)
            try:
                self.launcher.result(10)
            except subprocess.TimeoutExpired:
                self.launcher.kill()


def xdotool(*args, check=True):
    # Bounded: xdotool waits for ever for a window that never appears or never takes the focus.
    return subprocess.run(
        ["xdotool"] + [str(a) for a in args], check=check, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=15
    )


def move_pointer(x, y):
    # Not --sync: that waits for a motion event, which never comes when the pointer is already there.
    xdotool("mousemove", x, y)
    time.sleep(0.1)


def click_screen(x, y):
    move_pointer(x, y)
    xdotool("click", 1)


def move_pointer_away():
    move_pointer(2, 2)


def press_key(key, title="Lumo"):
    """A real key press to the window of that title, brought to the front first as a user would: by a
    click on its title bar (the virtual desktop hands keys to the foreground window)."""
    info = probe("window", title)
    if info.get("found") == "1":
        left, top, width, _ = (int(v) for v in info["outer"].split(","))
        click_screen(left + width // 3, top + 10)
        time.sleep(0.1)
    xdotool("key", key)


def press_focused_key(key):
    """A real key press to whatever window has the keyboard focus."""
    xdotool("key", key)


class Image:
    """An RGB picture read from a PPM."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(blob):
        # P6 <w> <h> <max>\n<bytes>
        parts, pos = [], 0
        while len(parts) < 4:
            while blob[pos : pos + 1].isspace():
                pos += 1
            if blob[pos : pos + 1] == b"#":
                pos = blob.index(b"\n", pos) + 1
                continue
            end = pos
            while not blob[end : end + 1].isspace():
                end += 1
            parts.append(blob[pos:end])
            pos = end
        assert parts[0] == b"P6" and parts[3] == b"255", "unexpected PPM header"
        width, height = int(parts[1]), int(parts[2])
        return Image(width, height, blob[pos + 1 : pos + 1 + width * height * 3])

    @staticmethod
    def from_file(path, *convert_args):
        blob = subprocess.run(
            [IMAGEMAGICK, path] + list(convert_args) + ["-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE
        ).stdout
        return Image.from_ppm(blob)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i : i + 3])

    def crop(self, x, y, w, h):
        rows = [self.data[((y + r) * self.width + x) * 3 : ((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Image(w, h, b"".join(rows))

    def difference(self, other, x=0, y=0, w=None, h=None):
        """Mean and largest absolute channel difference over a region of two same-sized pictures."""
        w = self.width - x if w is None else w
        h = self.height - y if h is None else h
        total, worst = 0, 0
        for r in range(y, y + h):
            a = self.data[(r * self.width + x) * 3 : (r * self.width + x + w) * 3]
            b = other.data[(r * other.width + x) * 3 : (r * other.width + x + w) * 3]
            for p, q in zip(a, b):
                d = p - q if p > q else q - p
                total += d
                if d > worst:
                    worst = d
        return total / float(w * h * 3), worst


def screenshot(name):
    """Saves the whole screen as <artifacts>/<name>.png and returns it as an Image."""
    path = os.path.join(Config.artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return Image.from_file(path)


def reference_window(client_width, client_height, music_button="PauseIcon", scale=1.0):
    """What the client area should show, composed by ImageMagick from the committed pictures: the poster
    scaled to cover and centred, each button fitted into its rectangle and centred, over it."""
    res = Config.resources

    def s(v):
        return int(round(v * scale))

    args = [
        IMAGEMAGICK,
        "(",
        os.path.join(res, "BackgroundPicture.png"),
        "-alpha",
        "off",
        "-filter",
        "Box",
        "-resize",
        "%dx%d^" % (client_width, client_height),
        "-gravity",
        "center",
        "-extent",
        "%dx%d" % (client_width, client_height),
        ")",
        "-gravity",
        "northwest",
    ]
    buttons = [
        ("InstallPicture.png", DESIGN[INSTALL]),
        ("GroupLinkPicture.png", DESIGN[GROUP_LINK]),
        (music_button + ".png", DESIGN[MUSIC_OFF]),
    ]
    for name, (left, top, width, height) in buttons:
        src = png_size(os.path.join(res, name))
        fit = min(s(width) / src[0], s(height) / src[1])
        w, h = max(1, int(round(src[0] * fit))), max(1, int(round(src[1] * fit)))
        x, y = s(left) + (s(width) - w) // 2, s(top) + (s(height) - h) // 2
        args += [
            "(",
            os.path.join(res, name),
            "-filter",
            "Box" if fit < 1 else "Triangle",
            "-resize",
            "%dx%d!" % (w, h),
            ")",
            "-geometry",
            "+%d+%d" % (x, y),
            "-composite",
        ]
    args += ["-alpha", "off", "-depth", "8", "ppm:-"]
    return Image.from_ppm(subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout)


def png_size(png_path):
    with open(png_path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def remove_web_handlers():
    """No program is registered for web addresses any more: the shell's "open" of an https address then
    fails (ShellExecute returns 31), as on a system without a browser."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "no-web-handlers.reg")
    keys = [
        "HKEY_CLASSES_ROOT\\https",
        "HKEY_CLASSES_ROOT\\http",
        "HKEY_CURRENT_USER\\Software\\Classes\\https",
        "HKEY_CURRENT_USER\\Software\\Classes\\http",
    ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("REGEDIT4\n\n" + "".join("[-%s]\n\n" % k for k in keys))
    subprocess.run(
        ["wine", "regedit", "/S", windows_path(path)],
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=60,
    )


def set_dpi(dpi):
    """The system DPI that programs started from now on see (125 % is 120, 150 % is 144)."""
    subprocess.run(
        [
            "wine",
            "reg",
            "add",
            "HKCU\\Control Panel\\Desktop",
            "/v",
            "LogPixels",
            "/t",
            "REG_DWORD",
            "/d",
            str(dpi),
            "/f",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=60,
    )


def rect(text):
    """'left,top,width,height' as four numbers."""
    return tuple(int(v) for v in text.split(","))


def icon_picture(size):
    """The RGB pixels, rows top-down, of the program icon's picture drawn for `size` (from the icon file
    the build embeds), or None when the icon has no picture of that size."""
    with open(os.path.join(Config.resources, "ProgramIcon.ico"), "rb") as f:
        ico = f.read()
    _, _, count = struct.unpack("<HHH", ico[:6])
    for i in range(count):
        width, _, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", ico[6 + 16 * i : 22 + 16 * i])
        if width != size or bits != 32 or ico[offset : offset + 4] != struct.pack("<I", 40):
            continue
        bgra = ico[offset + 40 : offset + 40 + size * size * 4]
        rows = [bgra[y * size * 4 : (y + 1) * size * 4] for y in range(size - 1, -1, -1)]
        return b"".join(bytes((row[x + 2], row[x + 1], row[x])) for row in rows for x in range(0, size * 4, 4))
    return None


def title_bar_icon_difference(title="Lumo"):
    """How far the icon in the window's title bar is from the program's icon as the system renders it at
    the small size (mean channel difference at the best place in the icon box), and that size."""
    program = probe("program-icon", windows_path(Config.exe))
    size = int(program["small_size"])
    expected = bytes.fromhex(program["small_pixels"])
    box = probe("icon-box", title)
    if box.get("found") != "1":
        return None, size, expected
    left, top, right, bottom = (int(v) for v in box["area"].split(","))
    shot = screenshot("title-bar")
    best = None
    for y in range(top - 2, bottom - size + 3):
        for x in range(left - 2, right - size + 3):
            region = shot.crop(x, y, size, size).data
            diff = sum(abs(a - b) for a, b in zip(region, expected)) / len(expected)
            best = diff if best is None or diff < best else best
    return best, size, expected


def first_line(text):
    """A box's first line: what every box has always begun with."""
    return (text or "").split("\r\n")[0].split("\n")[0]


def screenshot_area(name, x, y, w, h):
    """Saves part of the screen as <artifacts>/<name>.png and returns it as an Image."""
    path = os.path.join(Config.artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)
    return Image.from_file(path)


def box_area(caption):
    """Where the top-level window with that caption is, as left, top, width, height; None when absent."""
    found = probe("window", caption)
    return rect(found["outer"]) if found.get("found") == "1" else None
