"""What the person test's steps act through: the session (Xvfb, a session bus
and the program in a temporary HOME), the keys and menus a person uses, and
waiting on what a step checks."""

import ctypes
import hashlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import struct
import urllib.parse
import zipfile
import zlib

APP = "Corvel Explorer"
WAIT = 20.0  # seconds a step waits for what it checks (a loaded machine is slow)
POLL = 0.05

# The menus as the keyboard walks them: Alt and the menu's letter open it with
# its first entry lit, and each Down moves to the next entry that can be
# chosen (separators and disabled entries are passed over). A feature that
# adds an entry adds it here too.
MENUS = {
    "File": ("f", ["New Window", "New Tab", "Close Tab", "Open", "New Folder", "New Text Document",
                   "Compress to .zip", "Extract Here", "Show in File Manager", "Properties",
                   "Empty Trash", "Quit"]),
    # With an item of the Trash selected, Restore and Restore to... can be chosen too.
    "File in the Trash": ("f", ["New Window", "New Tab", "Close Tab", "Open", "New Folder", "New Text Document",
                                "Compress to .zip", "Extract Here", "Show in File Manager", "Properties",
                                "Empty Trash", "Restore", "Restore to...", "Quit"]),
    "View": ("v", ["Details", "Extra large icons", "Large icons", "Medium icons", "List",
                   "Show Hidden Files", "Show Previews"]),
}

# The right-click menus the same way: no entry is lit when one opens, and the
# first Down lights the first entry that can be chosen. The folder's menu
# starts with the Edit menu's Paste, Undo and Redo; Undo and Redo are passed
# over while they are disabled, so only Paste is chosen from it by index.
POPUPS = {
    "text file": ["Open", "Open with", "Show in File Manager", "Compress to .zip", "Cut", "Copy",
                  "Copy as Path", "Rename", "Move to Trash", "Delete permanently", "Properties"],
    # No Rename in the Trash: an item there keeps the name its record goes by.
    "trashed text file": ["Open", "Open with", "Show in File Manager", "Compress to .zip", "Cut", "Copy",
                          "Copy as Path", "Restore", "Restore to...", "Delete permanently", "Properties"],
    "folder": ["Paste", "Undo", "Redo", "New", "Add to Quick access", "Show hidden files", "Refresh",
               "Terminal here", "Properties"],
}

# Lines Qt may write to standard error on a bare X server that are notes
# about the server, not faults of the program. Anything else there fails the
# test.
KNOWN_NOTES = [
    r"^qt\.qpa\.xcb: X server does not support XInput 2",
    r"^$",
]


def png(width, height):
    """A small RGB picture (a colour ramp) as PNG bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes((x * 255 // width, y * 255 // height, 128)) for x in range(width))
                    for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class StepFailed(Exception):
    pass


def _die_with_parent():
    """Runs in a child before it starts: it gets SIGKILL when this script dies."""
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def wait_for(what, check, timeout=WAIT):
    """Polls `check` until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = check()
            if value:
                return value
        except Exception as error:  # a half-written file, a window not there yet
            last = error
        if time.monotonic() > end:
            raise StepFailed(f"timed out after {timeout:.0f} s waiting for {what}"
                             + (f" ({last})" if last else ""))
        time.sleep(POLL)


class Session:
    """The program on its display, and what a step may do with it."""

    def __init__(self, program):
        self.program = program
        self.tmp = tempfile.mkdtemp(prefix="corvel-person-")
        self.home = os.path.join(self.tmp, "home")
        self.work = os.path.join(self.home, "work")
        self.xvfb = None
        self.bus = None
        self.bus_address = None
        self.app = None
        self.display = None
        self.window = None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")

    # ---- Set-up and tear-down

    def prepare(self):
        files = {
            "docs/report.txt": "the quarterly report\n",
            "docs/zz-notes.txt": "notes\n",
            "pack/a.txt": "alpha\n",
            "pack/sub/b.txt": "beta\n",
        }
        for rel, text in files.items():
            path = os.path.join(self.work, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.makedirs(os.path.join(self.work, "inbox"))
        os.makedirs(os.path.join(self.work, "my docs"))
        with open(os.path.join(self.work, "my docs", "plan a.txt"), "w") as f:
            f.write("the plan\n")
        # Enough files that a click anywhere in the list lands on one.
        os.makedirs(os.path.join(self.work, "many"))
        for i in range(60):
            with open(os.path.join(self.work, "many", f"m{i:02}.txt"), "w") as f:
                f.write(f"file {i:02}\n")
        os.makedirs(os.path.join(self.work, "album"))
        for name, size in (("sky.png", (400, 300)), ("LEAF.PNG", (120, 480))):
            with open(os.path.join(self.work, "album", name), "wb") as f:
                f.write(png(*size))
        # The desktop's default application for text files: a program of the
        # test's own that writes down the file it was given.
        self.opened_record = os.path.join(self.tmp, "opened.txt")
        recorder = os.path.join(self.tmp, "record-opened")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$1" > "{0}.tmp" && mv "{0}.tmp" "{0}"\n'.format(self.opened_record))
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "corvel-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %f\nMimeType=text/plain;\n")
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ntext/plain=corvel-recorder.desktop;\n")
        # An executable script dated long ago and an empty folder beside it,
        # for the zip round trip.
        self.script_time = time.mktime((2011, 6, 7, 8, 9, 10, 0, 0, -1))
        script = os.path.join(self.work, "kit", "tools", "run.sh")
        os.makedirs(os.path.join(self.work, "kit", "tools", "empty"))
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho hello\n")
        os.chmod(script, 0o755)
        os.utime(script, (self.script_time, self.script_time))
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.runtime = runtime

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        number = b""
        end = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or self.xvfb.poll() is not None:
                raise StepFailed("Xvfb gave no display number")
            ready, _, _ = select.select([read_end], [], [], left)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise StepFailed("Xvfb closed its display pipe")
                number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def start_bus(self):
        """A session bus of the test's own, which starts no services: the
        program serves org.freedesktop.FileManager1 there."""
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<busconfig><type>session</type><listen>unix:dir={self.tmp}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>""")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    preexec_fn=_die_with_parent)
        self.bus_address = self.bus.stdout.readline().strip()
        if not self.bus_address:
            raise StepFailed("dbus-daemon gave no address")

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.display,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "QT_QPA_PLATFORM": "xcb",
        }
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start_program(self):
        self.stderr_file = open(self.stderr_path, "wb")
        self.app = subprocess.Popen([self.program, self.home], env=self.env(), cwd=self.tmp,
                                    stdout=subprocess.DEVNULL, stderr=self.stderr_file,
                                    preexec_fn=_die_with_parent)
        self.window = wait_for("the program's window", self._find_window)
        self.xdo("windowfocus", self.window)
        wait_for("the window to take the keyboard",
                 lambda: self.xdo("getwindowfocus").strip() == self.window)
        self.wait_title("home")

    def _find_window(self):
        if self.app.poll() is not None:
            raise StepFailed(f"the program ended early with status {self.app.returncode}")
        found = self.xdo("search", "--onlyvisible", "--name", re.escape(f" - {APP}") + "$", check=False)
        ids = found.split()
        return ids[0] if ids else None

    def stop(self):
        for proc in (self.app, self.xvfb, self.bus):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
        if getattr(self, "stderr_file", None):
            self.stderr_file.close()

    def stderr_lines(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    # ---- What a person does

    def xdo(self, *args, check=True):
        done = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=WAIT)
        if check and done.returncode != 0:
            raise StepFailed(f"xdotool {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def keys(self, *combos):
        """Presses keys one after the other, as xdotool names them ("ctrl+l", "End", "Return")."""
        for combo in combos:
            self.xdo("key", "--clearmodifiers", combo)

    def type_text(self, text):
        self.xdo("type", "--delay", "8", "--", text)

    def type_path(self, path):
        """Opens a folder the way a person types it: Ctrl+L, the path, Return."""
        self.keys("ctrl+l")
        self.type_text(path)
        self.keys("Return")
        # The Trash is called the Trash, not by the folder that holds it.
        trash = path.rstrip("/") == trash_files(self)
        self.wait_title("Trash" if trash else os.path.basename(path.rstrip("/")) or "/")

    def menu(self, title, entry):
        """Chooses a menu entry with the keyboard: Alt+letter, Down to the entry, Return."""
        letter, entries = MENUS[title]
        self.keys(f"alt+{letter}")
        for _ in range(entries.index(entry)):
            self.keys("Down")
        self.keys("Return")

    def popup(self, x, y, kind, entry):
        """Right-clicks at (x, y) of the window and chooses an entry of the menu
        that opens with the keyboard: Down to the entry, Return."""
        self.xdo("mousemove", "--window", self.window, str(x), str(y))
        self.xdo("click", "3")
        wait_for("the menu to open", self._popup_shown)
        for _ in range(POPUPS[kind].index(entry) + 1):
            self.keys("Down")
        self.keys("Return")

    def _popup_shown(self):
        # A menu is a window of its own, beside the main window.
        found = self.xdo("search", "--onlyvisible", "--pid", str(self.app.pid), check=False)
        return bool(set(found.split()) - {self.window})

    # ---- What a step waits on

    def title(self):
        return self.xdo("getwindowname", self.window).rstrip("\n")

    def wait_title(self, folder_name):
        want = f"{folder_name} - {APP}"
        wait_for(f"the title {want!r} (it is {self.title()!r})", lambda: self.title() == want)

    def wait_file(self, path, text=None):
        def there():
            if not os.path.isfile(path):
                return False
            if text is None:
                return True
            with open(path) as f:
                return f.read() == text
        wait_for(f"the file {os.path.relpath(path, self.home)}", there)

    def wait_zip(self, path, members):
        """Waits for an archive that Python's zipfile reads whole, holding exactly `members` (name: text)."""
        def complete():
            with zipfile.ZipFile(path) as z:
                if z.testzip() is not None:
                    return False
                files = {i.filename: z.read(i).decode() for i in z.infolist() if not i.is_dir()}
                return files == members
        wait_for(f"the archive {os.path.relpath(path, self.home)} with {sorted(members)}", complete)

    def wait_gone(self, path):
        wait_for(f"{os.path.relpath(path, self.home)} to be gone", lambda: not os.path.lexists(path))

    def wait_folder(self, path):
        wait_for(f"the folder {os.path.relpath(path, self.home)}", lambda: os.path.isdir(path))

    def wait_exit(self):
        wait_for("the program to end", lambda: self.app.poll() is not None)
        return self.app.returncode


# ---- Steps ------------------------------------------------------------------


def trash_files(s):
    return os.path.join(s.home, ".local", "share", "Trash", "files")


def trash_info(s, name):
    return os.path.join(s.home, ".local", "share", "Trash", "info", name + ".trashinfo")
