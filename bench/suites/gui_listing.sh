#!/usr/bin/env bash
# Opening a folder of PANE_LISTING_COUNT (100,000) files as a person would:
# the program and PCManFM-Qt (in its icon and its detailed view) each started
# on the folder on an X server of their own (Xvfb), all timed the same way,
# as whole processes from launch until the process's processor use falls
# idle, with their peak memory. Prints the medians of BENCH_REPS (5) rounds
# and the ratios of the program to PCManFM-Qt (goal at 1,000,000 entries
# against its icon view: time <= 0.5, memory <= 0.5). Above 200,000 entries
# the detailed view is left out unless GUI_LISTING_DETAILED=1 (it takes many
# minutes there).
#
# PCManFM-Qt is only needed here: this script installs it (Debian package
# pcmanfm-qt) when it is missing.
set -euo pipefail
: "${CORVEL_BENCH_BIN:?}" "${CORVEL_BENCH_CORPUS:?}"
ROUNDS=${GUI_LISTING_ROUNDS:-${BENCH_REPS:-5}}
program="$(cd "$CORVEL_BENCH_BIN/.." && pwd)/corvel-explorer"
source "$(dirname "$0")/../listing_corpus.sh"

missing=()
for p in pcmanfm-qt xvfb dbus-bin; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing for this benchmark: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

echo "load before: $(uptime)"
detailed=${GUI_LISTING_DETAILED:-}
if [ -z "$detailed" ]; then
    detailed=$([ "$COUNT" -le 200000 ] && echo 1 || echo 0)
fi
python3 - "$program" "$dir" "$ROUNDS" "$detailed" "$COUNT" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

program, folder, rounds, detailed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
count = int(sys.argv[5])
TICK = os.sysconf("SC_CLK_TCK")

def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()

def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICK

def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0

def child_named(parent, name):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        comm = text[text.index("(") + 1:text.rindex(")")]
        ppid = int(text.rsplit(")", 1)[1].split()[1])
        if ppid == parent and comm.startswith(name[:15]):
            return int(entry)
    return None

def measure(kind, display):
    home = tempfile.mkdtemp(prefix="gui-listing-")
    env = dict(os.environ, HOME=home, DISPLAY=display, XDG_CONFIG_HOME=home + "/.config",
               XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share",
               XDG_RUNTIME_DIR=home)
    env.pop("QT_QPA_PLATFORM", None)
    os.chmod(home, 0o700)
    if kind == "program":
        cmd = [program, folder]
    else:
        mode = "icon" if kind == "pcmanfm_icon" else "detailed"
        os.makedirs(home + "/.config/pcmanfm-qt/default")
        with open(home + "/.config/pcmanfm-qt/default/settings.conf", "w") as f:
            f.write(f"[FolderView]\nMode={mode}\n")
        cmd = ["dbus-run-session", "--", "pcmanfm-qt", folder]
    t0 = time.monotonic()
    log = open(home + "/stderr.log", "wb")
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=log,
                            start_new_session=True)
    pid = proc.pid
    if kind != "program":
        while time.monotonic() - t0 < 20:
            found = child_named(proc.pid, "pcmanfm-qt")
            if found:
                pid = found
                break
            time.sleep(0.01)
    last_cpu, last_busy, peak = 0.0, t0, 0
    ended = False
    try:
        while True:
            time.sleep(0.1)
            now = time.monotonic()
            try:
                cpu = cpu_ms(pid)
                peak = max(peak, peak_kb(pid))
            except OSError:
                ended = True  # it left by itself: no listing to time
                break
            # Busy: at least a fifth of one processor since the last look.
            if cpu - last_cpu >= 20:
                last_busy = now
            last_cpu = cpu
            if now - t0 > 3 and now - last_busy >= 2.0:
                break
            if now - t0 > 900:
                print(f"{kind}: still busy after 900 s", file=sys.stderr)
                break
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except Exception:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        # The next round starts once this one's program has gone entirely
        # (a file manager holding gigabytes takes a while to leave, and one
        # still there can make the next one leave at once).
        deadline = time.monotonic() + 60
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.05)
        log.close()
        with open(home + "/stderr.log", "rb") as f:
            said = f.read().decode("utf-8", "replace").strip().splitlines()[-5:]
        shutil.rmtree(home, ignore_errors=True)
    # A round in which the program left by itself, or went idle at once
    # without listing (under a second of processor time, for a folder whose
    # listing takes it several), times no listing.
    if ended or (kind != "program" and count >= 50000 and last_cpu < 1000 and last_busy - t0 < 1.0):
        what = "left by itself" if ended else "went idle at once without listing"
        print(f"{kind}: the program {what}; it said: {' | '.join(said) or 'nothing'}", file=sys.stderr)
        return None
    return last_busy - t0, last_cpu, peak

def measured(kind, display):
    for attempt in range(3):
        r = measure(kind, display)
        if r is not None:
            return r
        print(f"{kind}: round run again", file=sys.stderr)
    raise SystemExit(f"{kind}: no listing timed in three tries")

xvfb, display = start_xvfb()
kinds = ("program", "pcmanfm_icon") + (("pcmanfm_detailed",) if detailed else ())
results = {k: [] for k in kinds}
try:
    for _ in range(rounds):
        for kind in results:
            results[kind].append(measured(kind, display))
finally:
    xvfb.terminate()
    xvfb.wait()

med = {k: tuple(statistics.median(r[i] for r in v) for i in range(3)) for k, v in results.items()}
for kind, (secs, cpu, peak) in med.items():
    runs = " ".join(f"{r[0]:.2f}" for r in results[kind])
    print(f"gui_{kind} {secs:.2f} s to idle (runs {runs})  cpu {cpu / 1000:.2f} s  peak {peak / 1024:.1f} MB")
p = med["program"]
for other in kinds[1:]:
    o = med[other]
    goal = "  (goal <= 0.5)" if other == "pcmanfm_icon" else ""
    print(f"gui_time_ratio program/{other} {p[0] / o[0]:.2f}{goal}")
    print(f"gui_memory_ratio program/{other} {p[2] / o[2]:.2f}{goal}")
PY
echo "load after: $(uptime)"
