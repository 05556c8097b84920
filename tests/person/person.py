#!/usr/bin/env python3
# Adding a step: write `def step_something(s):` below that acts through `s` (s.keys, s.type_path, s.menu)
# and waits on what it checks (s.wait_file, s.wait_title, s.wait_zip, s.wait_exit); then list it in STEPS.
"""The person test: the built program on a real X display (Xvfb, no window
manager), in a temporary HOME holding a prepared folder, used with the keyboard
as a person uses it (xdotool), and judged by the files on disk and the
window's title. Each step waits on what it checks with a short poll and a
time-out, never a fixed sleep. Xvfb and the program are ended on every way
out, and die with this script if it is killed.

    person.py PROGRAM
"""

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

from session import *  # noqa: F401,F403  the session and its helpers


def step_open_folder_by_typing_its_path(s):
    s.type_path(os.path.join(s.work, "docs"))


def step_copy_a_file_with_the_clipboard_and_the_address_bar(s):
    # End then Home: the current row moves twice and the first file is selected.
    s.keys("End", "Home", "ctrl+c")
    s.type_path(os.path.join(s.work, "inbox"))
    s.keys("ctrl+v")
    s.wait_file(os.path.join(s.work, "inbox", "report.txt"), "the quarterly report\n")


def step_icon_view_and_back(s):
    s.type_path(os.path.join(s.work, "docs"))
    s.keys("ctrl+3")  # Large icons: the selection and the keys work there too
    s.keys("Home", "End", "ctrl+c")
    s.type_path(os.path.join(s.work, "inbox"))
    s.keys("ctrl+v")
    s.wait_file(os.path.join(s.work, "inbox", "zz-notes.txt"), "notes\n")
    s.keys("ctrl+1")
    s.wait_title("inbox")


def step_open_and_close_a_tab(s):
    s.keys("ctrl+t")
    s.type_path(os.path.join(s.work, "docs"))  # in the new tab
    s.keys("ctrl+w")
    s.wait_title("inbox")  # the first tab again


def step_compress_a_folder_from_the_file_menu(s):
    s.type_path(s.work)
    s.keys("Home", "End")  # folders docs, inbox, pack: pack is selected
    s.menu("File", "Compress to .zip")
    s.wait_zip(os.path.join(s.work, "pack.zip"), {"pack/a.txt": "alpha\n", "pack/sub/b.txt": "beta\n"})


def step_a_zip_round_trip_keeps_an_executable_its_date_and_an_empty_folder(s):
    kit = os.path.join(s.work, "kit")
    s.type_path(kit)
    s.keys("End", "Home")  # the one folder, tools
    s.menu("File", "Compress to .zip")
    zip_path = os.path.join(kit, "tools.zip")
    s.wait_zip(zip_path, {"tools/run.sh": "#!/bin/sh\necho hello\n"})
    with zipfile.ZipFile(zip_path) as z:
        kept = {i.filename: i.external_attr >> 16 for i in z.infolist()}
    if kept.get("tools/run.sh", 0) & 0o777 != 0o755 or "tools/empty/" not in kept:
        raise StepFailed(f"the archive keeps {kept}")
    # Away and back: the list shows the new archive, after its folder.
    s.type_path(s.work)
    s.type_path(kit)
    s.keys("Home", "End")  # tools.zip
    s.menu("File", "Extract Here")

    def extracted():
        for name in os.listdir(kit):
            script = os.path.join(kit, name, "tools", "run.sh")
            if name != "tools" and os.path.isfile(script):
                with open(script) as f:
                    if f.read() != "#!/bin/sh\necho hello\n":
                        return False
                st = os.stat(script)
                return (st.st_mode & 0o777 == 0o755 and abs(st.st_mtime - s.script_time) <= 2
                        and os.path.isdir(os.path.join(kit, name, "tools", "empty")))
        return False
    wait_for("tools.zip extracted with run.sh executable, dated as before, and the empty folder", extracted)
    s.wait_title("kit")


def step_delete_moves_a_file_to_the_trash(s):
    s.type_path(os.path.join(s.work, "docs"))
    s.keys("Home", "End")  # report.txt, zz-notes.txt: the last one is selected
    s.keys("Delete")
    notes = os.path.join(s.work, "docs", "zz-notes.txt")
    s.wait_file(os.path.join(trash_files(s), "zz-notes.txt"), "notes\n")
    wait_for("zz-notes.txt to leave docs", lambda: not os.path.lexists(notes))

    def recorded():
        with open(trash_info(s, "zz-notes.txt")) as f:
            lines = f.read().splitlines()
        return lines[0] == "[Trash Info]" and f"Path={notes}" in lines \
            and any(line.startswith("DeletionDate=") for line in lines)
    wait_for("the .trashinfo of zz-notes.txt naming where it was", recorded)


def step_restore_puts_it_back(s):
    s.type_path(trash_files(s))
    s.keys("End", "Home")  # the one item is selected
    s.menu("File in the Trash", "Restore")
    s.wait_file(os.path.join(s.work, "docs", "zz-notes.txt"), "notes\n")
    wait_for("the Trash to be empty again",
             lambda: not os.listdir(trash_files(s)) and not os.path.lexists(trash_info(s, "zz-notes.txt")))
    s.wait_title("Trash")


def step_large_icons_on_a_folder_of_pictures(s):
    # The previews are made in the background and kept in the desktop's
    # shared thumbnail cache, one private PNG per picture.
    s.type_path(os.path.join(s.work, "album"))
    s.keys("ctrl+3")
    large = os.path.join(s.home, ".cache", "thumbnails", "large")

    def made():
        names = [n for n in os.listdir(large) if n.endswith(".png")]
        return len(names) == 2 and all(os.stat(os.path.join(large, n)).st_mode & 0o777 == 0o600 for n in names)
    wait_for("two previews in the thumbnail cache", made)
    s.keys("ctrl+1")


def step_a_folder_of_hostile_pictures_in_large_icons(s):
    # A picture that names itself, a pipe named like a picture and a cut-off
    # PNG beside a good picture: the program stays up, the good preview
    # comes, the cut-off one is recorded as failed, the pipe is never read.
    folder = os.path.join(s.work, "downloads")
    os.makedirs(folder)
    with open(os.path.join(folder, "self.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                'width="64" height="64"><image width="64" height="64" xlink:href="self.svg"/></svg>')
    os.mkfifo(os.path.join(folder, "x.jpg"))
    with open(os.path.join(folder, "good.png"), "wb") as f:
        f.write(png(300, 200))
    with open(os.path.join(folder, "cut.png"), "wb") as f:
        f.write(png(300, 200)[:400])
    s.type_path(folder)
    s.keys("ctrl+3")
    cache = os.path.join(s.home, ".cache", "thumbnails")

    def entry(name):
        return hashlib.md5(("file://" + os.path.join(folder, name)).encode()).hexdigest() + ".png"
    wait_for("the preview of good.png", lambda: os.path.exists(os.path.join(cache, "large", entry("good.png"))))
    wait_for("the preview of self.svg", lambda: os.path.exists(os.path.join(cache, "large", entry("self.svg"))))
    fail = os.path.join(cache, "fail")
    wait_for("cut.png recorded as failed",
             lambda: any(os.path.exists(os.path.join(fail, d, entry("cut.png"))) for d in os.listdir(fail)))
    s.wait_title("downloads")
    s.keys("ctrl+1")


def step_return_on_a_text_file_opens_it_in_its_application(s):
    # xdg-open hands it to the default application for text/plain, the
    # recorder of the test's own desktop entry.
    s.type_path(os.path.join(s.work, "docs"))
    s.keys("End", "Home", "Return")
    s.wait_file(s.opened_record, os.path.join(s.work, "docs", "report.txt") + "\n")
    s.wait_title("docs")


def step_search_lists_a_file_of_a_sub_folder_and_esc_brings_the_folder_back(s):
    # Return in the search box lists every match below the open folder, and
    # the list takes the keyboard: Home and Return open the one match, deep
    # in pack/sub, in its application (the recorder).
    s.type_path(s.work)
    s.keys("ctrl+f")
    s.type_text("b.txt")
    s.keys("Return")
    match = os.path.join(s.work, "pack", "sub", "b.txt")

    def opened():
        with open(s.opened_record) as f:
            return f.read() == match + "\n"
    # The matches arrive a moment after Return: try again each second.
    end = time.monotonic() + WAIT
    while True:
        s.keys("Home", "Return")
        try:
            wait_for("the match in pack/sub to be opened", opened, timeout=1.0)
            break
        except StepFailed:
            if time.monotonic() > end:
                raise
    # Esc leaves the results: the folder is listed again, folders first, so
    # Home and Return now enter its first folder.
    s.keys("Escape")
    s.keys("Home", "Return")
    s.wait_title("album")


def step_properties_of_a_folder(s):
    s.type_path(s.work)
    s.keys("End", "Home")  # the first folder, album
    s.keys("alt+Return")
    found = wait_for("the Properties window",
                     lambda: s.xdo("search", "--onlyvisible", "--name", "^Properties$", check=False).split())
    dialog = found[0]
    s.xdo("windowfocus", dialog)
    s.keys("Escape")
    wait_for("the Properties window to close",
             lambda: not s.xdo("search", "--onlyvisible", "--name", "^Properties$", check=False).split())
    s.xdo("windowfocus", s.window)
    wait_for("the window to take the keyboard again", lambda: s.xdo("getwindowfocus").strip() == s.window)
    s.wait_title("work")


def step_copy_a_file_from_its_menu_and_paste_it_from_the_folders_menu(s):
    # A right-click in the middle of a long list lands on one of its files,
    # which it selects; the same in a folder of two files lands on empty space.
    s.type_path(os.path.join(s.work, "many"))
    s.popup(700, 380, "text file", "Copy")
    s.type_path(os.path.join(s.work, "inbox"))
    s.popup(700, 660, "folder", "Paste")

    def pasted():
        names = [n for n in os.listdir(os.path.join(s.work, "inbox")) if n.startswith("m")]
        if len(names) != 1:
            return None
        with open(os.path.join(s.work, "inbox", names[0])) as f:
            whole = f.read() == f"file {names[0][1:3]}\n"
        # Copied, not moved: the file is still in its folder.
        return whole and os.path.isfile(os.path.join(s.work, "many", names[0]))
    wait_for("one file of many copied whole into inbox", pasted)
    s.wait_title("inbox")


def step_trash_a_folders_files_and_restore_one_from_its_menu_in_the_trash(s):
    many = os.path.join(s.work, "many")
    s.type_path(many)
    s.keys("ctrl+a", "Delete")
    wait_for("the files of many in the Trash", lambda: not os.listdir(many))
    trash = os.path.join(s.home, ".local", "share", "Trash", "files")
    s.type_path(trash)
    s.popup(700, 380, "trashed text file", "Restore")

    def restored():
        names = os.listdir(many)
        if len(names) != 1:
            return False
        with open(os.path.join(many, names[0])) as f:
            return f.read() == f"file {names[0][1:3]}\n" and not os.path.exists(os.path.join(trash, names[0]))
    wait_for("one file back in many from the Trash", restored)
    s.wait_title("Trash")


def step_the_trash_sorts_by_date_deleted_and_original_location(s):
    # Two items another program trashed long ago, as its records tell: the
    # first deleted lived in "zeta", the later one in "0-alpha" (both in the
    # home folder, before "work" where the rest came from). By name neither
    # comes first.
    items = (("z-old-1.txt", os.path.join(s.home, "zeta"), "2001-02-03T04:05:06"),
             ("z-old-2.txt", os.path.join(s.home, "0-alpha"), "2002-02-03T04:05:06"))
    for name, folder, date in items:
        with open(os.path.join(trash_files(s), name), "w") as f:
            f.write(name)
        with open(trash_info(s, name), "w") as f:
            f.write(f"[Trash Info]\nPath={os.path.join(folder, name)}\nDeletionDate={date}\n")
    s.type_path(trash_files(s))
    # In the Trash, Details shows Name, Original Location, Date Deleted.
    for header_x, (name, folder, _) in ((950, items[0]), (700, items[1])):
        s.xdo("mousemove", "--window", s.window, str(header_x), "63")
        s.xdo("click", "1")
        s.keys("End", "Home")  # the first row by that column is selected
        s.menu("File in the Trash", "Restore")
        s.wait_file(os.path.join(folder, name), name)
        s.wait_gone(trash_info(s, name))
    s.wait_title("Trash")


def step_new_folder_with_a_typed_name(s):
    s.type_path(os.path.join(s.work, "inbox"))
    s.keys("ctrl+shift+n")
    found = wait_for("the New Folder box",
                     lambda: s.xdo("search", "--onlyvisible", "--name", "^New Folder$", check=False).split())
    s.xdo("windowfocus", found[0])
    wait_for("the box to take the keyboard", lambda: s.xdo("getwindowfocus").strip() == found[0])
    s.keys("ctrl+a")
    s.type_text("Letters")
    s.keys("Return")
    s.wait_folder(os.path.join(s.work, "inbox", "Letters"))
    wait_for("the New Folder box to close",
             lambda: not s.xdo("search", "--onlyvisible", "--name", "^New Folder$", check=False).split())
    s.xdo("windowfocus", s.window)
    wait_for("the window to take the keyboard again", lambda: s.xdo("getwindowfocus").strip() == s.window)


def step_f2_renames_in_the_list(s):
    # The new folder is selected: F2 opens the name editor on it.
    s.keys("F2")
    s.keys("ctrl+a")
    s.type_text("Letters 2025")
    s.keys("Return")
    s.wait_folder(os.path.join(s.work, "inbox", "Letters 2025"))
    s.wait_gone(os.path.join(s.work, "inbox", "Letters"))


def step_undo_and_redo_a_copy(s):
    s.type_path(os.path.join(s.work, "docs"))
    s.keys("End", "Home", "ctrl+c")  # report.txt
    s.type_path(os.path.join(s.work, "pack"))
    s.keys("ctrl+v")
    copy = os.path.join(s.work, "pack", "report.txt")
    s.wait_file(copy, "the quarterly report\n")
    s.keys("ctrl+z")  # the copy goes to the Trash
    s.wait_gone(copy)
    s.wait_file(os.path.join(trash_files(s), "report.txt"), "the quarterly report\n")
    s.keys("ctrl+y")  # and is made again
    s.wait_file(copy, "the quarterly report\n")
    s.wait_file(os.path.join(s.work, "docs", "report.txt"), "the quarterly report\n")


def step_a_name_that_is_not_utf8_is_copied_and_trashed_and_not_its_look_alike(s):
    # "raw\xffname.txt" holds a byte that is not UTF-8; its look-alike has
    # U+FFFD's own bytes in that place. Both show the same text, but every
    # command must reach the very file that was selected.
    folder = os.path.join(s.work, "bytes")
    kept = os.path.join(s.work, "kept")
    os.makedirs(folder)
    os.makedirs(kept)
    raw_name, alike_name = b"raw\xffname.txt", b"raw\xef\xbf\xbdname.txt"
    contents = {raw_name: b"the raw byte's own\n", alike_name: b"the look-alike's own\n",
                b"alpha.txt": b"alpha\n", b"zulu.txt": b"zulu\n"}
    for name, data in contents.items():
        fd = os.open(os.path.join(os.fsencode(folder), name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.close(fd)

    def holds(path, data):
        with open(path, "rb") as f:
            return f.read() == data

    raw = os.path.join(os.fsencode(folder), raw_name)
    alike = os.path.join(os.fsencode(folder), alike_name)

    def select_the_raw_file():
        # alpha.txt, then type-ahead to the first name starting "raw": the
        # raw byte sorts before U+FFFD.
        s.type_path(folder)
        s.keys("End", "Home")
        s.type_text("raw")

    select_the_raw_file()
    s.keys("ctrl+c")
    s.type_path(kept)
    s.keys("ctrl+v")
    wait_for("the raw-byte file copied into kept under its own bytes",
             lambda: os.listdir(os.fsencode(kept)) == [raw_name]
             and holds(os.path.join(os.fsencode(kept), raw_name), contents[raw_name]))
    s.wait_title("kept")

    select_the_raw_file()
    s.keys("Delete")
    wait_for("the raw-byte file to leave bytes", lambda: not os.path.lexists(raw))
    record_line = "Path=" + urllib.parse.quote(raw)  # the byte as %FF
    info = os.fsencode(os.path.join(s.home, ".local", "share", "Trash", "info"))

    def trashed():
        for name in os.listdir(info):
            with open(os.path.join(info, name), "rb") as f:
                if record_line in f.read().decode().splitlines():
                    item = os.path.join(os.fsencode(trash_files(s)), name[:-len(b".trashinfo")])
                    return holds(item, contents[raw_name])
        return False
    wait_for(f"a Trash record with {record_line!r} for the raw file's contents", trashed)
    if not holds(alike, contents[alike_name]) or sorted(os.listdir(os.fsencode(folder))) != \
            [b"alpha.txt", alike_name, b"zulu.txt"]:
        raise StepFailed("the look-alike or a neighbour of the raw-byte file changed")
    s.wait_title("bytes")


def file_url(path):
    return "file://" + urllib.parse.quote(path)


def other_window(s, name):
    """A window of the program other than the first, by its title."""
    found = s.xdo("search", "--onlyvisible", "--pid", str(s.app.pid), "--name",
                  "^" + re.escape(f"{name} - {APP}") + "$", check=False).split()
    return [w for w in found if w != s.window]


def focus(s, window):
    s.xdo("windowfocus", window)
    wait_for("the window to take the keyboard", lambda: s.xdo("getwindowfocus").strip() == window)


def step_another_program_shows_a_file_in_a_new_window_with_it_selected(s):
    # "Show in folder" of another program: ShowItems on the session bus.
    plan = os.path.join(s.work, "my docs", "plan a.txt")
    done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                           "array:string:" + file_url(plan), "string:"],
                          env=s.env(), capture_output=True, text=True, timeout=WAIT)
    if done.returncode != 0:
        raise StepFailed("ShowItems: " + done.stderr.strip())
    shown = wait_for("a new window on my docs", lambda: other_window(s, "my docs"))[0]
    # What is selected there is what Copy takes.
    focus(s, shown)
    s.keys("ctrl+c")
    s.keys("ctrl+l")
    s.type_text(os.path.join(s.work, "inbox"))
    s.keys("Return")
    wait_for("the new window to show inbox", lambda: s.xdo("getwindowname", shown).startswith("inbox - "))
    s.keys("ctrl+v")
    s.wait_file(os.path.join(s.work, "inbox", "plan a.txt"), "the plan\n")
    focus(s, s.window)


def step_a_second_start_with_a_file_url_opens_a_window_of_the_running_program(s):
    # It ends once the running program has taken its folder; a start that
    # kept a window of its own would still run.
    try:
        second = subprocess.run([s.program, file_url(os.path.join(s.work, "my docs"))], env=s.env(), cwd=s.tmp,
                                capture_output=True, timeout=WAIT)
    except subprocess.TimeoutExpired:
        raise StepFailed("the second start did not hand its folder over")
    if second.returncode != 0:
        raise StepFailed(f"the second start ended with {second.returncode}")
    wait_for("a window of the running program on my docs", lambda: other_window(s, "my docs"))
    focus(s, s.window)


def chooser(s):
    """The "Choose an app" window, found by the title the window system shows."""
    def found():
        ids = s.xdo("search", "--onlyvisible", "--pid", str(s.app.pid), check=False).split()
        return [w for w in ids if s.xdo("getwindowname", w, check=False).rstrip("\n") == "Choose an app"]
    window = wait_for("the Choose an app window, titled just so", found)[0]
    focus(s, window)
    return window


def open_with_other(s):
    """Open with > Other... on a file of many, from its right-click menu."""
    s.type_path(os.path.join(s.work, "many"))
    s.popup(700, 380, "text file", "Open with")  # Return opens the submenu
    s.keys("Up", "Return")  # from its first entry up to its last, Other...
    return chooser(s)


def step_open_with_other_picks_an_application_by_its_name(s):
    if os.path.exists(s.opened_record):
        os.remove(s.opened_record)
    window = open_with_other(s)
    s.type_text("recorder")  # the filter keeps the Recorder; Return takes it
    s.keys("Return")

    def opened():
        with open(s.opened_record) as f:
            path = f.read().rstrip("\n")
        return os.path.dirname(path) == os.path.join(s.work, "many") and path.endswith(".txt")
    wait_for("the Recorder to be given a file of many", opened)
    wait_for("the chooser to close", lambda: window not in s.xdo("search", "--onlyvisible", "--pid",
                                                                   str(s.app.pid), check=False).split())
    focus(s, s.window)


def step_a_custom_command_opens_the_file_and_is_kept_as_a_desktop_entry(s):
    out = os.path.join(s.tmp, "custom.txt")
    open_with_other(s)
    s.keys("alt+u")  # Use a custom command
    s.type_text(f"sh -c 'printf \"%s\\n\" \"$1\" > {out}' sh %f")
    s.keys("Return")

    def written():
        with open(out) as f:
            path = f.read().rstrip("\n")
        return os.path.dirname(path) == os.path.join(s.work, "many")
    wait_for("the custom command to be given a file of many", written)
    apps = os.path.join(s.home, ".local", "share", "applications")

    def entry():
        for name in os.listdir(apps):
            if name.startswith("corvel-command-sh-") and name.endswith(".desktop"):
                with open(os.path.join(apps, name)) as f:
                    lines = f.read().splitlines()
                return "NoDisplay=true" in lines and "MimeType=text/plain;" in lines
        return False
    wait_for("a desktop entry of the user's own for the command", entry)
    focus(s, s.window)
    s.wait_title("many")


def program_windows(s, name):
    """The program's windows on the screen whose title is `name`."""
    return s.xdo("search", "--all", "--onlyvisible", "--pid", str(s.app.pid), "--name", "^" + re.escape(name) + "$",
                 check=False).split()


def step_quit_during_a_copy_asks_and_wait_lets_it_finish(s):
    # A copy of many small files runs a few seconds, with its progress
    # window. Ctrl+Q asks once; Return is "Wait": the windows go, the copy
    # goes on to its end, and then the program ends by itself.
    bulk = os.path.join(s.work, "bulk")
    os.makedirs(bulk)
    count = 20000
    for i in range(count):
        with open(os.path.join(bulk, f"b{i:05}.txt"), "w") as f:
            f.write(f"bulk {i}\n")
    s.type_path(s.work)
    s.keys("End", "Home", "Down", "ctrl+c")  # album, bulk: the second folder
    s.type_path(os.path.join(s.work, "inbox"))
    s.keys("ctrl+v")
    copied = os.path.join(s.work, "inbox", "bulk")
    wait_for("the copy's progress window", lambda: program_windows(s, "Corvel Explorer"))
    if os.path.isdir(copied) and len(os.listdir(copied)) == count:
        raise StepFailed("the copy ended before Quit could be asked for: make it larger")
    focus(s, s.window)
    s.keys("ctrl+q")
    question = wait_for("the question whether to quit", lambda: program_windows(s, "Quit"))[0]
    if s.app.poll() is not None:
        raise StepFailed("the program ended without waiting for the copy")
    focus(s, question)
    s.keys("Return")  # Wait, the default
    wait_for("the program to end once the copy is done", lambda: s.app.poll() is not None, timeout=10 * WAIT)
    status = s.app.returncode
    names = sorted(os.listdir(copied)) if os.path.isdir(copied) else []
    if names != [f"b{i:05}.txt" for i in range(count)]:
        raise StepFailed(f"{len(names)} of {count} files reached the target before the program ended")
    with open(os.path.join(copied, f"b{count - 1:05}.txt")) as f:
        if f.read() != f"bulk {count - 1}\n":
            raise StepFailed("the last file copied is not whole")
    if status != 0:
        raise StepFailed(f"exit status {status}")
    notes = [re.compile(p) for p in KNOWN_NOTES]
    unknown = [line for line in s.stderr_lines() if not any(n.search(line) for n in notes)]
    if unknown:
        raise StepFailed("standard error holds:\n  " + "\n  ".join(unknown))


STEPS = [
    step_open_folder_by_typing_its_path,
    step_copy_a_file_with_the_clipboard_and_the_address_bar,
    step_icon_view_and_back,
    step_open_and_close_a_tab,
    step_compress_a_folder_from_the_file_menu,
    step_a_zip_round_trip_keeps_an_executable_its_date_and_an_empty_folder,
    step_delete_moves_a_file_to_the_trash,
    step_restore_puts_it_back,
    step_large_icons_on_a_folder_of_pictures,
    step_a_folder_of_hostile_pictures_in_large_icons,
    step_return_on_a_text_file_opens_it_in_its_application,
    step_open_with_other_picks_an_application_by_its_name,
    step_a_custom_command_opens_the_file_and_is_kept_as_a_desktop_entry,
    step_search_lists_a_file_of_a_sub_folder_and_esc_brings_the_folder_back,
    step_properties_of_a_folder,
    step_copy_a_file_from_its_menu_and_paste_it_from_the_folders_menu,
    step_trash_a_folders_files_and_restore_one_from_its_menu_in_the_trash,
    step_the_trash_sorts_by_date_deleted_and_original_location,
    step_new_folder_with_a_typed_name,
    step_f2_renames_in_the_list,
    step_undo_and_redo_a_copy,
    step_a_name_that_is_not_utf8_is_copied_and_trashed_and_not_its_look_alike,
    step_another_program_shows_a_file_in_a_new_window_with_it_selected,
    step_a_second_start_with_a_file_url_opens_a_window_of_the_running_program,
    step_quit_during_a_copy_asks_and_wait_lets_it_finish,
]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (scripts/setup.sh tests installs it)")
            return 1
    # A kill by the test runner ends the children too, through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    s = Session(os.path.abspath(sys.argv[1]))
    failed = 0
    passed = 0
    try:
        s.prepare()
        s.start_display()
        s.start_bus()
        s.start_program()
        print(f"ok - start on {s.display}")
        passed += 1
        for step in STEPS:
            name = step.__name__[len("step_"):].replace("_", " ")
            started = time.monotonic()
            try:
                step(s)
            except StepFailed as error:
                print(f"FAIL - {name}: {error}")
                failed = 1
                break
            print(f"ok - {name} ({time.monotonic() - started:.1f} s)")
            passed += 1
    except StepFailed as error:
        print(f"FAIL - start: {error}")
        failed = 1
    finally:
        s.stop()
        if failed and os.path.exists(s.stderr_path):
            print("standard error of the program:")
            for line in s.stderr_lines():
                print("  " + line)
        shutil.rmtree(s.tmp, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    sys.exit(main())
