#!/usr/bin/env python3
"""The install rules, checked on a real install: `cmake --install` into a
temporary prefix gives exactly the expected files, the desktop and AppStream
validators accept them, the theme icons are the pictures of the .icns, and
the installed program is started by a private session bus for a ShowItems
call, answers it, and takes the folder of a second start.

    install.py BUILD_DIR SOURCE_DIR VERSION DESKTOP_ID
"""

import os
import plistlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

WAIT = 30.0
SIZES = (16, 32, 48, 64, 128, 256, 512)


class Failed(Exception):
    pass


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=WAIT, **kw)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise Failed("not a PNG")
    return struct.unpack(">II", data[16:24])


def icns_chunks(data):
    """(type, PNG bytes) of each chunk of an ICNS file."""
    if data[:4] != b"icns":
        raise Failed("not an ICNS file")
    chunks, at = {}, 8
    while at < len(data):
        kind, length = data[at:at + 4].decode(), struct.unpack(">I", data[at + 4:at + 8])[0]
        chunks[kind] = data[at + 8:at + length]
        at += length
    return chunks


def wait_for(what, check):
    end = time.monotonic() + WAIT
    while not check():
        if time.monotonic() > end:
            raise Failed(f"timed out waiting for {what}")
        time.sleep(0.05)


class Check:
    def __init__(self, build, source, version, desktop_id):
        self.build, self.source, self.version, self.id = build, source, version, desktop_id
        self.tmp = tempfile.mkdtemp(prefix="corvel-install-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.bus = None
        self.served_pid = None

    def path(self, rel):
        return os.path.join(self.prefix, rel)

    def install(self):
        done = run(["cmake", "--install", self.build, "--prefix", self.prefix])
        if done.returncode != 0:
            raise Failed("cmake --install failed:\n" + done.stdout + done.stderr)

    def files(self):
        found = set()
        for folder, _, names in os.walk(self.prefix):
            found.update(os.path.relpath(os.path.join(folder, n), self.prefix) for n in names)
        want = {
            "bin/corvel-explorer",
            f"share/applications/{self.id}.desktop",
            f"share/metainfo/{self.id}.metainfo.xml",
            f"share/dbus-1/services/{self.id}.FileManager1.service",
            "share/corvel-explorer/corvel-explorer.png",
            "libexec/corvel-explorer/corvel-preview-helper",
        } | {f"share/icons/hicolor/{n}x{n}/apps/corvel-explorer.png" for n in SIZES}
        if found != want:
            raise Failed(f"installed files differ: missing {sorted(want - found)}, extra {sorted(found - want)}")
        if not os.access(self.path("libexec/corvel-explorer/corvel-preview-helper"), os.X_OK):
            raise Failed("the preview helper is not executable")
        if not os.access(self.path("bin/corvel-explorer"), os.X_OK):
            raise Failed("the program is not executable")

    def version_everywhere(self):
        shown = run([self.path("bin/corvel-explorer"), "--version"]).stdout.strip()
        if shown != f"corvel-explorer {self.version}":
            raise Failed(f"--version says {shown!r}")
        info = ET.parse(self.path(f"share/metainfo/{self.id}.metainfo.xml")).getroot()
        if info.findtext("id") != self.id or info.findtext("launchable") != f"{self.id}.desktop":
            raise Failed("the AppStream id or launchable is not the desktop id")
        release = info.find("releases/release")
        if release is None or release.get("version") != self.version:
            raise Failed("the AppStream release is not the project version")
        image = info.find("screenshots/screenshot/image")
        with open(os.path.join(self.source, "packaging", "screenshot.png"), "rb") as f:
            shot = f.read()
        if image is None or png_size(shot) != (int(image.get("width")), int(image.get("height"))):
            raise Failed("the AppStream screenshot is not the size of packaging/screenshot.png")
        if len(shot) > 300 * 1024:
            raise Failed(f"packaging/screenshot.png is {len(shot)} bytes")

    def bundle_template(self):
        """The macOS bundle's Info.plist, which only a Mac builds: it must be a
        property list whose name, id and versions are the build's values."""
        with open(os.path.join(self.source, "packaging", "Info.plist.in"), "rb") as f:
            info = plistlib.loads(f.read())
        want = {"CFBundleIdentifier": "${MACOSX_BUNDLE_GUI_IDENTIFIER}",
                "CFBundleShortVersionString": "${MACOSX_BUNDLE_SHORT_VERSION_STRING}",
                "CFBundleVersion": "${MACOSX_BUNDLE_BUNDLE_VERSION}",
                "CFBundleExecutable": "${MACOSX_BUNDLE_EXECUTABLE_NAME}",
                "CFBundleIconFile": "${MACOSX_BUNDLE_ICON_FILE}",
                "CFBundlePackageType": "APPL"}
        wrong = {k: info.get(k) for k, v in want.items() if info.get(k) != v}
        if wrong:
            raise Failed(f"Info.plist.in has {wrong}")

    def desktop_entry(self):
        with open(self.path(f"share/applications/{self.id}.desktop")) as f:
            lines = f.read().splitlines()
        entry = dict(line.split("=", 1) for line in lines if "=" in line)
        want = {"Name": "Corvel Explorer", "Exec": "corvel-explorer %U", "MimeType": "inode/directory;",
                "Categories": "System;FileTools;FileManager;", "Icon": "corvel-explorer", "Type": "Application"}
        wrong = {k: entry.get(k) for k, v in want.items() if entry.get(k) != v}
        if wrong:
            raise Failed(f"desktop entry has {wrong}")

    def icons(self):
        with open(os.path.join(self.source, "packaging", "corvel-explorer.icns"), "rb") as f:
            chunks = icns_chunks(f.read())
        by_size = {png_size(data)[0]: data for data in chunks.values()}
        for n in SIZES:
            with open(self.path(f"share/icons/hicolor/{n}x{n}/apps/corvel-explorer.png"), "rb") as f:
                data = f.read()
            if png_size(data) != (n, n):
                raise Failed(f"the {n}x{n} icon is {png_size(data)}")
            # Drawn with the .icns, one PNG per size: where the .icns has the
            # size, the picture is the same to the byte.
            if n in by_size and by_size[n] != data:
                raise Failed(f"the {n}x{n} icon is not the picture of the .icns")
        with open(self.path("share/corvel-explorer/corvel-explorer.png"), "rb") as f:
            if f.read() != by_size[512]:
                raise Failed("the program's own icon is not the picture of the .icns")

    def validators(self):
        for args in (["desktop-file-validate", self.path(f"share/applications/{self.id}.desktop")],
                     ["appstreamcli", "validate", "--no-net", self.path(f"share/metainfo/{self.id}.metainfo.xml")],
                     ["appstreamcli", "validate-tree", "--no-net", self.prefix]):
            if not shutil.which(args[0]):
                raise Failed(f"{args[0]} is not installed (scripts/setup.sh tests installs it)")
            done = run(args)
            said = (done.stdout + done.stderr).strip()
            if done.returncode != 0 or re.search(r"^(E|W):|error|warning", said, re.M | re.I):
                raise Failed(f"{' '.join(args[:2])} refuses:\n{said}")

    def service_file(self):
        with open(self.path(f"share/dbus-1/services/{self.id}.FileManager1.service")) as f:
            text = f.read().splitlines()
        want = ["[D-BUS Service]", "Name=org.freedesktop.FileManager1",
                f"Exec={self.path('bin/corvel-explorer')} --bus-service"]
        if text != want:
            raise Failed(f"the service file holds {text}")

    def env(self, bus=True):
        """The environment of the programs, and of the bus, which hands it
        on to the programs it starts."""
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "LANG": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"}
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def start_bus(self):
        """A session bus of its own that starts services from the prefix only."""
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.tmp}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{self.path('share/dbus-1/services')}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    env=self.env(bus=False))
        self.address = self.bus.stdout.readline().strip()
        if not self.address:
            raise Failed("dbus-daemon gave no address")

    def bus_call(self, dest, path, method, *args):
        return run(["dbus-send", "--session", "--print-reply", f"--dest={dest}", path, method, *args], env=self.env())

    def started_by_the_bus(self):
        folder = os.path.join(self.tmp, "home", "my docs")
        os.makedirs(folder)
        with open(os.path.join(folder, "a.txt"), "w") as f:
            f.write("a\n")
        self.start_bus()
        uri = "file://" + folder.replace(" ", "%20") + "/a.txt"
        done = self.bus_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1.ShowItems", f"array:string:{uri}", "string:")
        if done.returncode != 0:
            raise Failed("ShowItems was not answered:\n" + done.stderr)
        owner = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.FileManager1")
        found = re.search(r"uint32 (\d+)", owner.stdout)
        if not found:
            raise Failed("nobody holds org.freedesktop.FileManager1:\n" + owner.stderr)
        self.served_pid = int(found.group(1))
        exe = os.readlink(f"/proc/{self.served_pid}/exe")
        if exe != self.path("bin/corvel-explorer"):
            raise Failed(f"the bus started {exe}")
        own = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{self.id}")
        if f"uint32 {self.served_pid}" not in own.stdout:
            raise Failed("the program started by the bus does not hold its own name")

        # A second start hands its folder over and ends; had it not, it would
        # stay with a window of its own.
        second = subprocess.Popen([self.path("bin/corvel-explorer"), "file://" + folder.replace(" ", "%20")],
                                  env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            second.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise Failed("the second start did not hand its folder over")
        if second.returncode != 0:
            raise Failed(f"the second start ended with {second.returncode}")
        if not os.path.exists(f"/proc/{self.served_pid}"):
            raise Failed("the program that took the folder ended")

    def stop(self):
        if self.served_pid:
            try:
                os.kill(self.served_pid, signal.SIGKILL)
                # The bus that started it takes its exit status.
                end = time.monotonic() + WAIT
                while os.path.exists(f"/proc/{self.served_pid}") and time.monotonic() < end:
                    time.sleep(0.05)
            except ProcessLookupError:
                pass
        if self.bus and self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    c = Check(*sys.argv[1:])
    steps = [c.install, c.files, c.version_everywhere, c.bundle_template, c.desktop_entry, c.icons, c.validators,
             c.service_file, c.started_by_the_bus]
    passed = failed = 0
    try:
        for step in steps:
            name = step.__name__.replace("_", " ")
            try:
                step()
            except (Failed, OSError, subprocess.TimeoutExpired) as error:
                print(f"FAIL - {name}: {error}")
                failed = 1
                break
            print(f"ok - {name}")
            passed += 1
    finally:
        c.stop()
    print(f"{passed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    sys.exit(main())
