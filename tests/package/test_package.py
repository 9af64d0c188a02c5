#!/usr/bin/env python3
"""The Windows packages as a user gets them, under Wine.

  zip        the zip unpacked into a fresh folder: only what ships, nothing of the
             build machine; the launcher starts the hidden service and Quotarion,
             quotes appear, Tools > Exit ends both; port 80 held by another
             program, or a service that stops at once, gives a clear message.
  installer  the installer run silently into a fresh Wine prefix as a plain
             user: files, Start-menu shortcut and Apps entry in place; Quotarion,
             started from the shortcut's target, creates quotarion.db in the
             install folder and shows a stock added through its window; a newer
             build installed over it keeps that stock; a setup that cannot
             finish changes nothing (Quotarion running, also when started while
             the setup's pages are open; a copy of the service it may not end; a
             file another program holds), and says so in its exit code (1 for a
             Cancel in its window); a silent uninstall removes the programs and
             keeps the list.

Every wait polls for the condition it checks, with a generous deadline. The
quote service always runs the simulated market here: nothing leaves this machine.
"""
import argparse
import hashlib
import http.server
import os
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import zipfile

sys.dont_write_bytecode = True  # the module imported from here leaves no cache in the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "service"))
from test_service_http import Server  # noqa: E402  (its polling wait, shared by the Python tests)

DEADLINE = 120  # seconds for any one condition: Wine on a shared machine is slow
FIRST_START_DEADLINE = 480  # the first program of a fresh prefix, while other builds load the machine
IDM_EXIT = 40010
IDM_ADDSTOCK = 40006
IDC_TICKER_EDIT = 1073
IDC_ADD = 1084
ADD_STOCK_TITLE = "Add new stock"
MESSAGE_TITLE = "Quotarion"
SHIPPED = {"QuotarionLauncher.exe", "Quotarion.exe", "QuoteServer.exe", "sqlite3.dll", "README.txt",
           "QuotarionLauncher.ini", "licenses/SQLite.txt", "licenses/mingw-w64-winpthreads.txt"}
MAYBE_SHIPPED = {"licenses/nlohmann-json.txt"}  # with a service that compiles the JSON library in
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Quotarion"

failures = []


def check(condition, message):
    if condition:
        print("ok:", message, flush=True)
    else:
        print("FAILED:", message, flush=True)
        failures.append(message)
    return condition


def wait_for(what, probe, deadline=DEADLINE):
    """Polls probe() until it returns something true; that value, or None at the deadline."""
    found = []

    def holds():
        value = probe()
        if value:
            found.append(value)
        return bool(value)

    if Server.wait_for(holds, deadline):
        return found[-1]
    check(False, "in time: " + what)
    return None


# The Wine prefixes this run made: processes of other prefixes (another test run
# on this machine installs to the same Windows path) are none of its business.
OUR_PREFIXES = set()


class Wine:
    def __init__(self, args, prefix):
        self.runner = args.runner
        self.probe_exe = args.probe
        self.prefix = prefix
        OUR_PREFIXES.add(os.path.realpath(prefix))

    def command(self, *argv):
        return ["sh", self.runner, self.prefix] + [str(a) for a in argv]

    def run(self, *argv, timeout=DEADLINE * 3):
        return subprocess.run(self.command(*argv), capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def start(self, *argv, cwd=None):
        return subprocess.Popen(self.command(*argv), cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def probe(self, *argv):
        """The probe's exit code and output; 4 (no answer) when it does not end in time."""
        try:
            result = self.run(self.probe_exe, *argv, timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            return 4, ""
        return result.returncode, result.stdout.replace("\r", "")

    def stop_everything(self):
        """Ends every process of this test's own prefix, whatever state a failure left."""
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix), capture_output=True)

    def unix_path(self, windows_path):
        result = subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True,
                                env=dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all"))
        return result.stdout.strip()

    def windows_path(self, unix_path):
        result = subprocess.run(["winepath", "-w", unix_path], capture_output=True, text=True,
                                env=dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all"))
        return result.stdout.strip()

    def env_folder(self, name):
        return self.run("cmd", "/c", "echo", "%" + name + "%").stdout.strip()

    def reg_values(self, key):
        """The values of a registry key as {name: data}, or None when it does not exist."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.replace("\r", "").splitlines():
            m = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if m:
                values[m.group(1)] = m.group(3)
        return values


def process_ids_in(folder):
    """(Unix process id, program name) of the Wine processes of this run's
    prefixes whose program lies in folder (its Windows path, lower case)."""
    found = []
    needle = folder.lower().rstrip("\\") + "\\"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace")
            if not argv0.lower().startswith(needle):
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        prefixes = [e[len(b"WINEPREFIX="):].decode("utf-8", "replace") for e in environ
                    if e.startswith(b"WINEPREFIX=")]
        if prefixes and os.path.realpath(prefixes[0]) not in OUR_PREFIXES:
            continue
        found.append((int(pid), argv0[len(needle):]))
    return found


def processes_in(folder):
    """Wine processes of this run's prefixes whose program lies in folder (its
    Windows path, lower case)."""
    return [name for _, name in process_ids_in(folder)]


def shipped_files(folder):
    files = set()
    for base, _, names in os.walk(folder):
        for name in names:
            files.add(os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/"))
    return files


def check_nothing_of_the_build_machine(folder, forbidden, label):
    """No file holds a path of this machine's source or build folders or a Wine prefix."""
    leaks = []
    needles = [f.encode() for f in forbidden] + [b"wineprefix", b"/usr/lib/gcc", b"/usr/share/mingw"]
    needles += [n.encode("utf-16-le") for n in forbidden]
    for name in sorted(shipped_files(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for needle in needles:
            if needle in data:
                leaks.append("%s holds %r" % (name, needle))
    check(not leaks, "%s: nothing of the build machine in the files %s" % (label, "; ".join(leaks)))


def use_simulated_market(ini):
    """The tests never reach a live provider: the settings choose the simulated market."""
    with open(ini, encoding="utf-8", newline="") as f:
        text = f.read()
    check(re.search(r"^Provider=\w+\r$", text, re.M) is not None, "the shipped settings name a provider")
    with open(ini, "w", encoding="utf-8", newline="") as f:
        f.write(re.sub(r"^Provider=\w*", "Provider=simulated", text, flags=re.M))


def list_is_up(wine, title):
    """Whether Quotarion's window shows its list, seen without sending it anything."""
    return wine.probe("has", title, "SysListView32")[0] == 0


def rows_of(wine, title):
    """The rows of Quotarion's list, or None while its window is not there."""
    code, out = wine.probe("rows", title)
    if code != 0:
        return None
    return [line.split("\t") for line in out.splitlines() if line]


PRICE = re.compile(r"^\d+\.\d\d$")


def quoted_tickers(rows):
    """Tickers whose row shows a price."""
    return {row[0] for row in rows if any(PRICE.match(cell) and float(cell) > 0 for cell in row[1:])}


def wait_for_quotes(wine, title, tickers):
    # Asked before its list exists, a starting program may not answer the
    # probe's messages for a long time under Wine: first wait for the list,
    # seen without sending it anything.
    wait_for("Quotarion's list", lambda: list_is_up(wine, title), FIRST_START_DEADLINE)
    seen = []

    def probe():
        code, out = wine.probe("rows", title)
        seen[:] = [code, out]
        rows = [line.split("\t") for line in out.splitlines() if line] if code == 0 else None
        return rows if rows is not None and set(tickers) <= quoted_tickers(rows) else None
    rows = wait_for("quotes for %s in the list" % ", ".join(tickers), probe)
    if rows:
        check(True, "quotes appear: %s" % "; ".join(" ".join(r) for r in rows))
    else:
        print("last look at the list: probe %r, rows %r" % tuple(seen), flush=True)
        screenshot(os.path.join(os.path.dirname(wine.prefix), "no-quotes.png"))
    return rows


def exit_quotarion(wine, title, launcher, folder):
    """Tools > Exit, then the launcher, Quotarion and the service it started all end."""
    code, _ = wine.probe("command", title, IDM_EXIT)
    check(code == 0, "Tools > Exit sent to Quotarion")
    if launcher is not None:
        try:
            launcher.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            pass
        check(launcher.poll() == 0, "the launcher ended with Quotarion (exit code %r)" % launcher.poll())
    left = wait_for("Quotarion and its service to end", lambda: not processes_in(folder) or None)
    if left is None:
        print("still running:", processes_in(folder), flush=True)


def seed_list(db, tickers):
    con = sqlite3.connect(db)
    con.execute("create table if not exists stocks (iKey INTEGER PRIMARY KEY, ticker TEXT)")
    con.executemany("insert into stocks (iKey,ticker) values (NULL,?)", [(t,) for t in tickers])
    con.commit()
    con.close()


def stored_tickers(db):
    """The stored tickers in order, or None when there is no list to read."""
    if not os.path.exists(db):
        return None
    con = sqlite3.connect(db)
    try:
        return [r[0] for r in con.execute("select ticker from stocks order by iKey")]
    except sqlite3.Error as e:
        print("cannot read %s: %s" % (db, e), flush=True)
        return None
    finally:
        con.close()


def check_sums(dist, names):
    for name in names:
        with open(os.path.join(dist, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(dist, name + ".sha256")) as f:
            check(f.read().split() == [digest, name], "%s.sha256 holds its sum" % name)


def package_names(dist):
    names = sorted(os.listdir(dist)) if os.path.isdir(dist) else []
    zips = [n for n in names if re.fullmatch(r"Quotarion-[\d.]+-win64\.zip", n)]
    setups = [n for n in names if re.fullmatch(r"Quotarion-[\d.]+-setup\.exe", n)]
    if not check(len(zips) == 1 and len(setups) == 1, "one zip and one installer in %s: %s" % (dist, names)):
        sys.exit(1)
    return zips[0], setups[0]


def version_of(name):
    return re.match(r"Quotarion-([\d.]+)-", name).group(1)


# ---- the zip ---------------------------------------------------------------

class NotAQuoteService(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_error(404)

    def log_message(self, *args):
        pass


def launch_with_trouble(wine, args, folder_unix, folder_win, how):
    """Port 80 held by another program, or a service that stops at once: the
    launcher says so in a message box, and Quotarion starts all the same."""
    log = os.path.join(folder_unix, "QuoteServer.log")
    ini = os.path.join(folder_unix, "QuotarionLauncher.ini")
    with open(ini, encoding="utf-8", newline="") as f:
        settings = f.read()
    server = None
    if how == "port 80 taken":
        server = http.server.HTTPServer(("127.0.0.1", 80), NotAQuoteService)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        expected = ["Another program is using port 80", "no quotes"]
    else:
        missing = wine.windows_path(os.path.join(args.work, "no such folder"))
        with open(ini, "w", encoding="utf-8", newline="") as f:
            f.write(re.sub(r"^Provider=\w*\r\nKeyFile=\r\nDataFolder=",
                           lambda m: "Provider=csv\r\nKeyFile=\r\nDataFolder=" + missing, settings, flags=re.M))
        expected = ["service stopped at once", "no such folder", "QuoteServer.log", "QuotarionLauncher.ini"]
    if os.path.exists(log):
        os.remove(log)
    try:
        launcher = wine.start(os.path.join(folder_unix, "QuotarionLauncher.exe"), cwd=args.work)

        def message():
            code, text = wine.probe("message", MESSAGE_TITLE)
            return text if code == 0 else None
        text = wait_for("the launcher's message (%s)" % how, message)
        if text is not None:
            check(all(e in text for e in expected), "%s: the message says %s: %r" % (how, expected, text))
        check(wait_for("Quotarion after the message", lambda: list_is_up(wine, args.app_title))
              is not None, "%s: Quotarion starts after the message" % how)
        running = processes_in(folder_win)
        check("QuoteServer.exe" not in running, "%s: no service of ours left running (%s)" % (how, running))
        exit_quotarion(wine, args.app_title, launcher, folder_win)
    finally:
        if server:
            server.shutdown()
            server.server_close()
        with open(ini, "w", encoding="utf-8", newline="") as f:
            f.write(settings)


def test_zip(args):
    zip_name, _ = package_names(args.dist)
    check_sums(args.dist, package_names(args.dist))
    # A prefix of its own: whatever a failure leaves running ends with it, and
    # never meets the other tests' programs.
    prefix = os.path.join(args.work, "fresh-prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    wine = Wine(args, prefix)
    try:
        run_zip_checks(args, wine, zip_name)
    finally:
        if failures:
            screenshot(os.path.join(args.work, "failure.png"))
        wine.stop_everything()


def run_zip_checks(args, wine, zip_name):
    # The prefix is made (and its desktop set up) before anything else uses it.
    wine.run("cmd", "/c", "exit")
    folder = os.path.join(args.work, "unpacked zip")  # a blank in the path, as in many user folders
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with zipfile.ZipFile(os.path.join(args.dist, zip_name)) as z:
        names = z.namelist()
        check(all(not n.startswith("/") and ".." not in n.split("/") for n in names), "zip entries are relative")
        z.extractall(folder)
    files = shipped_files(folder)
    check(SHIPPED <= files <= SHIPPED | MAYBE_SHIPPED, "the zip holds what ships and nothing else: %s" % sorted(files))
    check_nothing_of_the_build_machine(folder, args.forbid, "zip")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    check(b"\r\n" in readme and version_of(zip_name).encode() in readme, "README.txt for Windows, with the version")

    use_simulated_market(os.path.join(folder, "QuotarionLauncher.ini"))
    db = os.path.join(folder, "quotarion.db")
    seed_list(db, ["GOOG", "MSFT"])
    folder_win = wine.windows_path(folder)

    # One click: the launcher, started from elsewhere, finds its programs.
    launcher = wine.start(os.path.join(folder, "QuotarionLauncher.exe"), cwd=args.work)
    wait_for_quotes(wine, args.app_title, ["GOOG", "MSFT"])
    running = processes_in(folder_win)
    check("QuoteServer.exe" in running and "Quotarion.exe" in running,
          "the launcher started the service and Quotarion: %s" % running)
    code, text = wine.probe("message", MESSAGE_TITLE)
    check(code == 3, "no message when all is well (%r)" % text)
    log = os.path.join(folder, "QuoteServer.log")
    exit_quotarion(wine, args.app_title, launcher, folder_win)
    with open(log, errors="replace") as f:
        text = f.read()
    check("answered 200: " in text, "the service's log sums up Quotarion's quote requests")
    check("QuoteServer stopped" in text, "the service stopped cleanly (its last log line)")
    check(stored_tickers(db) == ["GOOG", "MSFT"], "the list is as it was")

    # The launcher ended abruptly (from the Task Manager, say): the hidden
    # service it started does not outlive it; Quotarion, the user's window, stays.
    launcher = wine.start(os.path.join(folder, "QuotarionLauncher.exe"), cwd=args.work)
    wait_for_quotes(wine, args.app_title, ["GOOG", "MSFT"])
    launcher.kill()
    launcher.wait()
    check(wait_for("the service to end with its launcher",
                   lambda: "QuoteServer.exe" not in processes_in(folder_win)) is not None,
          "a launcher ended abruptly takes its service with it")
    check("Quotarion.exe" in processes_in(folder_win), "Quotarion stays open until the user leaves it")
    exit_quotarion(wine, args.app_title, None, folder_win)

    for how in ("port 80 taken", "service refuses its settings"):
        launch_with_trouble(wine, args, folder, folder_win, how)


# ---- the installer ---------------------------------------------------------

def install(wine, setup, label):
    result = wine.run(setup, "/S")
    check(result.returncode == 0, "%s: the silent install ends well (%d)" % (label, result.returncode))


def start_service_by_hand(wine, folder, folder_win, work):
    """QuoteServer.exe of the installed copy, started as a user would by hand: it
    runs until someone stops it (started by its Windows path, as from Explorer)."""
    wine.start(folder_win + "\\QuoteServer.exe", cwd=work)
    check(wait_for("the installed service to run", lambda: "QuoteServer.exe" in processes_in(folder_win))
          is not None, "the installed copy's QuoteServer.exe runs")


def setup_state(folder):
    """What a setup may change in the install folder: each of its files' time,
    change time and size (writing a file, or setting its time as NSIS does,
    changes its change time)."""
    state = {}
    for name in sorted(shipped_files(folder) & (SHIPPED | MAYBE_SHIPPED | {"Uninstall.exe"})):
        st = os.stat(os.path.join(folder, name))
        state[name] = (st.st_mtime_ns, st.st_ctime_ns, st.st_size)
    return state


def setup_windows(wine, title):
    """How many visible dialog windows bear the setup's title: its wizard and,
    above it, a question it asks."""
    code, out = wine.probe("list")
    if code != 0:
        return 0
    count = 0
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[0] == "#32770" and fields[1] == "1" and fields[2].rstrip() == title:
            count += 1
    return count


def cancel_setup_question(wine, title, setup, windows, wanted):
    """Waits for the question of the setup in a window (a dialog of its title
    above the windows it already has), checks that it says wanted (its OK
    brings the question back while its cause remains), presses its Cancel and
    returns the setup's exit code (None when it does not end). A Cancel that
    reaches the wizard meanwhile does nothing while its files page runs."""
    if wait_for("the setup's question", lambda: setup_windows(wine, title) > windows) is None:
        return None
    code, text = wine.probe("message", title)
    check(code == 0 and wanted in text, "the setup asks: %r" % text)

    def cancelled():
        if setup.poll() is None and setup_windows(wine, title) > windows:
            wine.probe("command", title, 2)
        return setup.poll() is not None
    wait_for("the setup to end after Cancel", cancelled)
    return setup.poll()


def start_from_shortcut(wine, link_target, work):
    return wine.start(wine.unix_path(link_target), cwd=work)


def add_stock_through_the_window(wine, title, ticker):
    check(wine.probe("command", title, IDM_ADDSTOCK)[0] == 0, "Tools > Add Stock")
    wait_for("the add-stock dialog", lambda: wine.probe("type", ADD_STOCK_TITLE, IDC_TICKER_EDIT, ticker)[0] == 0)
    check(wine.probe("command", ADD_STOCK_TITLE, IDC_ADD)[0] == 0, "Add pressed for %s" % ticker)


def file_has_version(path, version):
    """Whether the program's version block names this file version."""
    with open(path, "rb") as f:
        data = f.read()
    texts = [t.decode("utf-16-le") for t in re.findall(rb"(?:[\x20-\x7e]\x00){3,}", data)]
    return any(a == "FileVersion" and b == version for a, b in zip(texts, texts[1:]))


def screenshot(path):
    with open(path, "wb") as out:
        xwd = subprocess.Popen(["xwd", "-root", "-silent", "-display", os.environ.get("DISPLAY", ":0")],
                               stdout=subprocess.PIPE)
        subprocess.run(["convert", "xwd:-", "png:-"], stdin=xwd.stdout, stdout=out, check=True)
        xwd.wait()
    print("screenshot:", path, flush=True)


def test_installer(args):
    zip_name, setup_name = package_names(args.dist)
    _, next_setup = package_names(args.dist_next)
    check_sums(args.dist, [zip_name, setup_name])
    version, next_version = version_of(setup_name), version_of(next_setup)
    setup = os.path.join(args.dist, setup_name)
    with open(setup, "rb") as f:
        check(b'requestedExecutionLevel level="asInvoker"' in f.read(), "the installer asks for no administrator rights")

    prefix = os.path.join(args.work, "fresh-prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    wine = Wine(args, prefix)
    try:
        run_installer_checks(args, wine, setup, os.path.join(args.dist_next, next_setup), version, next_version)
    finally:
        if failures:
            screenshot(os.path.join(args.work, "failure.png"))
        wine.stop_everything()


def run_installer_checks(args, wine, setup, next_setup, version, next_version):
    local = wine.env_folder("LOCALAPPDATA")
    programs = wine.env_folder("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs"
    folder_win = local + r"\Programs\Quotarion"
    folder = wine.unix_path(folder_win)
    check(bool(local) and not os.path.exists(folder), "a fresh prefix without Quotarion (%s)" % folder_win)

    install(wine, setup, version)
    files = shipped_files(folder)
    check(SHIPPED | {"Uninstall.exe"} <= files <= SHIPPED | MAYBE_SHIPPED | {"Uninstall.exe"},
          "installed into %s: %s" % (folder_win, sorted(files)))
    check_nothing_of_the_build_machine(folder, args.forbid, "installed")
    check(not os.path.exists(os.path.join(folder, "quotarion.db")), "no list before the first start")
    program_files = wine.unix_path(r"C:\Program Files\Quotarion")
    check(not os.path.exists(program_files), "nothing in Program Files")
    check(wine.reg_values("HKLM\\" + UNINSTALL_KEY) is None, "nothing in the machine's registry")

    entry = wine.reg_values("HKCU\\" + UNINSTALL_KEY) or {}
    check(entry.get("DisplayName") == "Quotarion" and entry.get("DisplayVersion") == version,
          "the Apps entry names Quotarion %s: %s" % (version, entry))
    check(entry.get("UninstallString", "").lower() == ('"%s\\Uninstall.exe"' % folder_win).lower(),
          "the Apps entry's uninstaller: %s" % entry.get("UninstallString"))
    check(entry.get("InstallLocation", "").lower() == folder_win.lower(), "the Apps entry's folder")

    link = programs + r"\Quotarion.lnk"
    check(os.path.exists(wine.unix_path(link)), "the Start-menu shortcut exists: %s" % link)

    def read_link():
        # The first use of the shell's objects in a fresh prefix may come late.
        code, out = wine.probe("link", link)
        return out if code == 0 else None
    out = wait_for("the shortcut to be read", read_link) or ""
    code = 0 if out else 1
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    target = fields.get("target", "")
    check(code == 0 and target.lower() == (folder_win + r"\QuotarionLauncher.exe").lower()
          and fields.get("folder", "").lower() == folder_win.lower(),
          "the Start-menu shortcut opens the launcher in the install folder: %s" % fields)

    use_simulated_market(os.path.join(folder, "QuotarionLauncher.ini"))
    db = os.path.join(folder, "quotarion.db")

    # First start, from the shortcut's target: Quotarion creates its list beside itself.
    launcher = start_from_shortcut(wine, target, args.work)
    check(wait_for("quotarion.db in the install folder", lambda: os.path.exists(db)) is not None,
          "the installed Quotarion creates quotarion.db in the install folder")
    check(wait_for("Quotarion's window", lambda: list_is_up(wine, args.app_title)) is not None,
          "the installed Quotarion shows its window")
    add_stock_through_the_window(wine, args.app_title, "IBM")
    wait_for_quotes(wine, args.app_title, ["IBM"])
    shot = os.path.join(args.work, "installed-quotarion.png")
    screenshot(shot)
    exit_quotarion(wine, args.app_title, launcher, folder_win)
    check(stored_tickers(db) == ["IBM"], "the stock added through the window is stored")

    # A newer build over it keeps the list and the settings. The installed
    # copy's service runs, started by hand (it never stops by itself): the
    # setup stops it first, and every program is then the new build.
    programs_of_the_copy = ["Quotarion.exe", "QuoteServer.exe", "QuotarionLauncher.exe"]
    for name in programs_of_the_copy:
        check(not file_has_version(os.path.join(folder, name), next_version),
              "before the upgrade, %s is not %s" % (name, next_version))
    start_service_by_hand(wine, folder, folder_win, args.work)
    install(wine, next_setup, next_version)
    for name in programs_of_the_copy:
        check(file_has_version(os.path.join(folder, name), next_version),
              "the upgrade replaced %s by the %s build (nothing mixed)" % (name, next_version))
    check("QuoteServer.exe" not in processes_in(folder_win), "the setup stopped the installed copy's service")
    entry = wine.reg_values("HKCU\\" + UNINSTALL_KEY) or {}
    check(entry.get("DisplayVersion") == next_version, "the Apps entry now says %s: %s" % (next_version, entry))
    check(stored_tickers(db) == ["IBM"], "the upgrade keeps the list")
    with open(os.path.join(folder, "QuotarionLauncher.ini")) as f:
        check("Provider=simulated" in f.read(), "the upgrade keeps the settings")
    launcher = start_from_shortcut(wine, target, args.work)
    wait_for_quotes(wine, args.app_title, ["IBM"])
    # While Quotarion runs, a silent setup changes nothing and says why in its
    # exit code.
    before = {name: os.path.getmtime(os.path.join(folder, name)) for name in programs_of_the_copy}
    state = setup_state(folder)
    result = wine.run(next_setup, "/S")
    check(result.returncode == 3, "a silent setup while Quotarion runs ends with 3 (%d)" % result.returncode)
    check(before == {name: os.path.getmtime(os.path.join(folder, name)) for name in programs_of_the_copy}
          and state == setup_state(folder), "a silent setup while Quotarion runs replaces nothing")
    # In a window it asks the user to leave Quotarion; Cancel ends it with 1,
    # NSIS's own code for a cancel.
    setup_title = "Quotarion %s Setup" % next_version
    code = cancel_setup_question(wine, setup_title, wine.start(next_setup), 0, "Quotarion is running")
    check(code == 1, "Cancel, asked to leave Quotarion, ends the setup with 1 (%r)" % code)
    check(state == setup_state(folder), "the cancelled setup replaced nothing")
    exit_quotarion(wine, args.app_title, launcher, folder_win)

    setups_that_cannot_finish(args, wine, folder, folder_win, target, setup, next_setup, next_version)

    # Silent uninstall, as the Apps list's quiet command does it, with the
    # installed copy's service started by hand: it is stopped, and nothing of
    # the programs is left behind.
    start_service_by_hand(wine, folder, folder_win, args.work)
    quiet = entry.get("QuietUninstallString", "")
    m = re.fullmatch(r'"([^"]+)" /S', quiet)
    if check(m is not None, "the Apps entry has a quiet uninstall: %r" % quiet):
        result = wine.run(wine.unix_path(m.group(1)), "/S")
        check(result.returncode == 0, "the silent uninstall starts")
        # The uninstaller goes on from a copy of itself in the temporary folder.
        gone = wait_for("the programs to be removed",
                        lambda: not (shipped_files(folder) & {"Quotarion.exe", "Uninstall.exe", "QuoteServer.exe",
                                                              "QuotarionLauncher.exe", "sqlite3.dll"}))
        if gone:
            left = shipped_files(folder)
            check(left == {"quotarion.db", "QuotarionLauncher.ini"},
                  "only the user's list and settings are left: %s" % sorted(left))
            check(stored_tickers(db) == ["IBM"], "the list survives the uninstall")
            check(wait_for("the Apps entry to go", lambda: wine.reg_values("HKCU\\" + UNINSTALL_KEY) is None)
                  is not None, "the Apps entry is gone")
            check(not os.path.exists(wine.unix_path(link)), "the Start-menu shortcut is gone")
            check("QuoteServer.exe" not in processes_in(folder_win), "the uninstall stopped the installed service")

    # Reinstalled, the kept list is found again. The uninstaller's choice as the
    # user sees it, then the list removed too: /REMOVELIST ticks the same box
    # for an unattended removal, and nothing is left.
    install(wine, next_setup, next_version)
    check(stored_tickers(db) == ["IBM"], "a reinstall finds the kept list")
    look_at_the_uninstallers_choice(wine, args, folder_win, next_version)
    # Run the way README.txt gives for scripts, which waits for the result: a
    # copy of the uninstaller outside the folder, told the folder with _?=.
    copy = os.path.join(args.work, "QuotarionUninstall.exe")
    shutil.copyfile(os.path.join(folder, "Uninstall.exe"), copy)
    result = wine.run(copy, "/S", "/REMOVELIST", "_?=" + folder_win)
    os.remove(copy)
    check(result.returncode == 0, "the waited-for uninstall with the list ticked ends with 0 (%d)" % result.returncode)
    check(not os.path.exists(folder), "with the list ticked, the uninstall leaves nothing behind, when it ends")


def setups_that_cannot_finish(args, wine, folder, folder_win, target, setup, next_setup, next_version):
    """Quotarion started while the setup's pages are open, a copy of the
    service the setup may not end, a program file another program holds open:
    the setup changes nothing and says why."""
    programs_of_the_copy = ["Quotarion.exe", "QuoteServer.exe", "QuotarionLauncher.exe"]
    title = "Quotarion %s Setup" % next_version

    # Started while the setup's first page is open, Quotarion is found just
    # before the first file would be touched.
    state = setup_state(folder)
    wizard = wine.start(next_setup)
    wait_for("the setup's first page", lambda: wine.probe("has", title)[0] == 0)
    launcher = start_from_shortcut(wine, target, args.work)
    wait_for("Quotarion's window", lambda: list_is_up(wine, args.app_title))
    check(wine.probe("command", title, 1)[0] == 0, "the setup's Next pressed")
    if wait_for("the setup's folder page", lambda: wine.probe("has", title, "Edit")[0] == 0) is not None:
        check(wine.probe("command", title, 1)[0] == 0, "the setup's Install pressed")
        code = cancel_setup_question(wine, title, wizard, 1, "Quotarion is running")
        check(code == 1, "Quotarion started while the setup's pages were open: the setup asks, Cancel ends it "
                         "with 1 (%r)" % code)
    check(state == setup_state(folder), "the setup that found Quotarion late replaced nothing")
    if wizard.poll() is None:
        wizard.kill()
    exit_quotarion(wine, args.app_title, launcher, folder_win)

    # The older setup over the newer copy would replace every program: it must
    # not get as far as one while it cannot finish.
    def nothing_replaced(label):
        check(state == setup_state(folder), "%s: the setup wrote nothing" % label)
        for name in programs_of_the_copy:
            check(file_has_version(os.path.join(folder, name), next_version),
                  "%s: %s is still the %s build" % (label, name, next_version))

    # The installed copy's service, started so that the user's programs may
    # not end it (as one started as administrator is to them).
    start_service_by_hand(wine, folder, folder_win, args.work)
    check(wine.run(args.hold, "protect", folder_win + "\\QuoteServer.exe").returncode == 0,
          "the installed service may no longer be ended by the user's programs")
    state = setup_state(folder)
    result = wine.run(setup, "/S")
    check(result.returncode == 4, "a silent setup beside a service it may not end ends with 4 (%d)" % result.returncode)
    nothing_replaced("a service it may not end")
    for pid, name in process_ids_in(folder_win):
        if name == "QuoteServer.exe":
            os.kill(pid, signal.SIGKILL)  # from outside Wine: its access list does not apply
    wait_for("the protected service to end", lambda: "QuoteServer.exe" not in processes_in(folder_win))

    # A program file held open by another program (a virus scanner, say).
    holder = subprocess.Popen(wine.command(args.hold, "open", folder_win + "\\sqlite3.dll"), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready = select.select([holder.stdout], [], [], DEADLINE)[0]
        check(bool(ready) and holder.stdout.readline().strip() == "held", "sqlite3.dll is held open")
        state = setup_state(folder)
        result = wine.run(setup, "/S")
        check(result.returncode == 4,
              "a silent setup with a program file held open ends with 4 (%d)" % result.returncode)
        nothing_replaced("a file held open")
    finally:
        holder.stdin.close()  # the holder lets go
        try:
            holder.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()


def look_at_the_uninstallers_choice(wine, args, folder_win, version):
    """Opens the uninstaller as a user would, goes on to its choice, takes a
    screenshot of it, and cancels."""
    title = "Quotarion %s Uninstall" % version
    wine.start(wine.unix_path(folder_win + r"\Uninstall.exe"), cwd=args.work)
    if wait_for("the uninstaller's window", lambda: wine.probe("has", title)[0] == 0) is None:
        return
    check(wine.probe("command", title, 1)[0] == 0, "the uninstaller's Next pressed")
    if wait_for("the uninstaller's choice", lambda: wine.probe("has", title, "SysTreeView32")[0] == 0) is not None:
        screenshot(os.path.join(args.work, "uninstaller-choice.png"))
        check(True, "the uninstaller offers its choice of what to remove")
    check(wine.probe("command", title, 2)[0] == 0, "the uninstaller's Cancel pressed")
    wait_for("the uninstaller to close", lambda: wine.probe("has", title)[0] == 3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["zip", "installer"])
    parser.add_argument("--dist", required=True)
    parser.add_argument("--dist-next", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--hold", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--app-title", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    args = parser.parse_args()
    args.work = os.path.join(args.work, args.kind)
    os.makedirs(args.work, exist_ok=True)
    if args.kind == "zip":
        test_zip(args)
    else:
        test_installer(args)
    if failures:
        print("%d check(s) failed:" % len(failures))
        for f in failures:
            print("  " + f)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
