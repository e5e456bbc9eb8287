"""The end-to-end harness: the real program, started as `make run` starts it,
on a private virtual display and a private D-Bus session with the
accessibility bus, driven only as a user drives it (through AT-SPI with
dogtail, and the window manager's close request), checked by tools outside
the program.

    with Desktop(build_dir, "workflows") as desk:
        home = desk.new_home()
        prog = desk.start(home)
        win = prog.main_window()
        win.button("TB1").click()
        desk.screenshot("03-transfer")

Only the environment differs from a user's: a fake HOME, the test drive
backend (KV58_TEST_DRIVES), the test CA (KV58_FTP_CAFILE), a recording
`xdg-open` first on PATH, no audio device. The program has no test switch.

Runs under Debian's /usr/bin/python3 (dogtail and pyatspi are Debian
packages). Errors: E2EError naming what was awaited and the program's last
output lines.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "platform", "testing"))
from xdisplay import VirtualDisplay, wait_for_window  # noqa: E402

APP_NAME = "KV-58 DU3 Rorevur"

# dogtail makes its scratch folders at import, always under /tmp and named
# after LOGNAME. The run gives it a name of its own and removes the folder
# at the end (Desktop.__exit__); its logs go to the run's scratch folder.
USER_LOGNAME = os.environ.get("LOGNAME")
DOGTAIL_LOGNAME = f"kv58e2e.{os.getpid()}"
DOGTAIL_TMP = "/tmp/dogtail-" + DOGTAIL_LOGNAME
ATSPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class E2EError(Exception):
    pass


def wait_until(what, predicate, timeout=20.0, interval=0.05):
    """Polls `predicate` until it returns a true value, which it returns;
    raises E2EError naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # a node that went away while we looked
            last_error = e
        if time.monotonic() > deadline:
            raise E2EError(f"timed out after {timeout:.0f} s waiting for {what}"
                           + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


# --- Fixtures ---------------------------------------------------------------

def make_mp3(path, seconds=1.0, stereo=False, freq=440):
    """A short tone encoded by lame (CBR 128 kbps, 44.1 kHz)."""
    import math
    import wave
    wav = path + ".wav"
    rate = 44100
    channels = 2 if stereo else 1
    with wave.open(wav, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(rate * seconds)):
            v = int(8000 * math.sin(2 * math.pi * freq * i / rate))
            frames += struct.pack("<h", v) * channels
        w.writeframes(bytes(frames))
    subprocess.run(["lame", "--quiet", "--cbr", "-b", "128", "-m", "s" if stereo else "m", wav, path], check=True)
    os.remove(wav)
    return path


# --- Pictures ---------------------------------------------------------------

def _png(width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\0" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Screens:
    """Screenshots of the whole display, numbered in order, with an index
    page listing them for a person to look at."""

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.shots = []

    def take(self, display, name, caption=""):
        from Xlib import X
        root = display.screen().root
        geo = root.get_geometry()
        image = root.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xffffffff)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        stride = len(data) // geo.height
        rows = []
        distinct = set()
        for y in range(geo.height):
            line = data[y * stride:y * stride + geo.width * 4]
            # BGRX to RGB
            rgb = bytearray(geo.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
            if len(distinct) < 3 and y % 16 == 0:
                distinct.update(bytes(rgb[i:i + 3]) for i in range(0, len(rgb), 48 * 3))
        file_name = f"{len(self.shots) + 1:02d}-{name}.png"
        with open(os.path.join(self.folder, file_name), "wb") as f:
            f.write(_png(geo.width, geo.height, rows))
        self.shots.append((file_name, caption or name))
        self._write_index()
        if len(distinct) < 2:
            raise E2EError(f"screenshot {file_name} is blank")
        return file_name

    def _write_index(self):
        items = "\n".join(f'<h2>{c}</h2>\n<img src="{f}" alt="{c}">' for f, c in self.shots)
        with open(os.path.join(self.folder, "index.html"), "w") as f:
            f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>KV-58 end-to-end run</title>"
                    "</head><body>\n" + items + "\n</body></html>\n")


def _write_parts_index(folder):
    """The index page of all parts' screenshots (each part has its own)."""
    parts = sorted(d for d in os.listdir(folder) if os.path.isdir(os.path.join(folder, d)))
    items = "\n".join(f'<li><a href="{d}/index.html">{d}</a></li>' for d in parts)
    tmp = os.path.join(folder, f"index.html.{os.getpid()}")
    with open(tmp, "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>KV-58 end-to-end runs</title>"
                "</head><body>\n<ul>\n" + items + "\n</ul>\n</body></html>\n")
    os.replace(tmp, os.path.join(folder, "index.html"))


# --- Test sticks ------------------------------------------------------------

class Sticks:
    """Test sticks of the drive backend: a sparse image formatted by mkfs.fat
    and a folder the program writes as the mounted stick. The description
    file is rewritten to insert, pull and relabel them."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.description = os.path.join(folder, "drives.txt")
        self.present = {}
        self._write()

    def make(self, name, size_mb=64, label="KV58STICK"):
        image = os.path.join(self.folder, name + ".img")
        root = os.path.join(self.folder, name)
        os.makedirs(root, exist_ok=True)
        with open(image, "wb") as f:
            f.truncate(size_mb * 1024 * 1024)
        mkfs = shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat"
        subprocess.run([mkfs, "-F", "16" if size_mb >= 16 else "12", "-n", label, image],
                       check=True, capture_output=True)
        return image, root

    def insert(self, name):
        self.present[name] = (os.path.join(self.folder, name), os.path.join(self.folder, name + ".img"))
        self._write()

    def pull(self, name):
        self.present.pop(name, None)
        self._write()

    def pull_at_first_file(self, name, timeout=60):
        """Pulls the stick `name` as soon as a first file shows in its
        folder, from a process of its own: a thread of this one can wait
        behind a blocking accessibility call for the whole copy. Returns the
        process; it exits 0 once the stick is pulled, 1 on timeout. The
        stick counts as pulled here at once: change no stick until the
        process has ended."""
        present = dict(self.present)
        present.pop(name, None)
        script = (
            "import os, sys, time\n"
            "root, tmp, target, text, timeout = sys.argv[1:6]\n"
            "deadline = time.monotonic() + float(timeout)\n"
            "while not os.listdir(root):\n"
            "    if time.monotonic() > deadline: sys.exit(1)\n"
            "    time.sleep(0.001)\n"
            "open(tmp, 'w').write(text)\n"
            "os.replace(tmp, target)\n")
        process = subprocess.Popen([sys.executable, "-c", script, os.path.join(self.folder, name),
                                    self.description + ".pull", self.description, self._text(present),
                                    str(timeout)])
        self.present = present
        return process

    def images_now(self):
        """What identifies the present sticks' images as they are now: a
        transfer formats its stick, which writes the image anew."""
        now = {}
        for name, (_, image) in self.present.items():
            try:
                st = os.stat(image)
                now[name] = (st.st_ino, st.st_size, st.st_mtime_ns)
            except OSError:
                now[name] = None
        return now

    def _text(self, present):
        return "".join(f"usb-{name}\t{root}\t{image}\t1\n" for name, (root, image) in present.items())

    def _write(self):
        tmp = self.description + ".new"
        with open(tmp, "w") as f:
            f.write(self._text(self.present))
        os.replace(tmp, self.description)


def _tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def check_stick(image, label, names, scratch):
    """Judges a written stick image with outside tools: fsck.fat finds no
    fault, minfo gives the label, mdir lists `names` (case-insensitive, the
    rest may hold more), and the customer ZIP copied out passes unzip -t,
    7z t and zipfile's testzip; mutagen reads each MP3 and its title tag
    (None for an MP3 without tags).
    Returns the MP3s' titles by name."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    fsck = subprocess.run([_tool("fsck.fat"), "-n", image], capture_output=True, text=True)
    if fsck.returncode != 0:
        raise E2EError(f"fsck.fat finds faults on the stick:\n{fsck.stdout}{fsck.stderr}")
    info = subprocess.run(["minfo", "-i", image, "::"], capture_output=True, text=True, env=env, check=True).stdout
    if label not in info:
        raise E2EError(f"the stick's label is not {label!r}:\n{info}")
    listing = subprocess.run(["mdir", "-i", image, "-b", "::/"], capture_output=True, text=True, env=env,
                             check=True).stdout
    present = {os.path.basename(line.strip()).upper() for line in listing.splitlines() if line.strip()}
    missing = [n for n in names if n.upper() not in present]
    if missing:
        raise E2EError(f"not on the stick: {missing}; it holds {sorted(present)}")
    out = os.path.join(scratch, "stick-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    titles = {}
    import mutagen.mp3
    for n in names:
        target = os.path.join(out, n)
        subprocess.run(["mcopy", "-i", image, "::/" + n, target], check=True, env=env, capture_output=True)
        if n.lower().endswith(".zip"):
            for cmd in (["unzip", "-tq", target], ["7z", "t", target]):
                r = subprocess.run(cmd, capture_output=True, text=True)
                if r.returncode != 0:
                    raise E2EError(f"{cmd[0]} finds the stick's ZIP damaged:\n{r.stdout}{r.stderr}")
            import zipfile
            with zipfile.ZipFile(target) as z:
                bad = z.testzip()
                if bad is not None:
                    raise E2EError(f"zipfile finds {bad} damaged in the stick's ZIP")
        if n.lower().endswith(".mp3"):
            audio = mutagen.mp3.MP3(target)
            if audio.info.length <= 0:
                raise E2EError(f"mutagen finds no audio in the stick's {n}")
            titles[n] = mp3_title(target) if audio.tags is not None else None
    return titles


def mp3_title(path):
    """The title of an MP3: mutagen's TIT2 of an ID3v2 tag; for a file with an
    ID3v1 tag only, the tag's 30-byte field up to its first zero byte
    (mutagen strips its blanks, and a dealer code's title begins with
    blanks)."""
    import mutagen.mp3
    tags = mutagen.mp3.MP3(path).tags
    if tags is not None and tags.version[0] == 2:
        return str(tags.get("TIT2", ""))
    with open(path, "rb") as f:
        f.seek(-128, os.SEEK_END)
        v1 = f.read(128)
    if v1[:3] != b"TAG":
        raise E2EError(f"{path} has no tag")
    return v1[3:33].split(b"\0")[0].decode("latin-1")


# --- The update server -----------------------------------------------------

def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _accepts(port):
    import socket
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class FtpServer:
    """vsftpd, started by the run as an unprivileged child (never the
    system's service) on 127.0.0.1 and a free port, serving `folder`/site
    read-only to anonymous users over explicit TLS, with a certificate
    signed by a CA made with openssl for this server alone (ca_file). As
    root it runs as nobody. stop() kills its process group by its id."""

    NOBODY = 65534

    def __init__(self, folder):
        self.folder = folder
        self.site = os.path.join(folder, "site")
        os.makedirs(self.site, exist_ok=True)
        os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
        self.ca_file = os.path.join(folder, "ca.pem")
        self.port = free_port()
        self.proc = None
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run = lambda *a: subprocess.run(list(a), cwd=folder, check=True, capture_output=True)  # noqa: E731
        run("openssl", "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "7",
            "-subj", "/CN=KV58 e2e test CA")
        with open(os.path.join(folder, "server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        run("openssl", "req", "-new", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
        run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "7", "-extfile", "server.ext")

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def put(self, name, data):
        path = os.path.join(self.site, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def start(self, max_rate=0):
        """Starts the server on its port (the same one after a stop), with
        `max_rate` bytes per second per transfer when not 0."""
        passive = free_port()
        passive = passive if passive < 65000 else 40000 + passive % 1000
        conf = {
            "listen": "YES", "listen_ipv6": "NO", "listen_address": "127.0.0.1", "listen_port": self.port,
            "background": "NO", "run_as_launching_user": "YES", "anonymous_enable": "YES",
            "no_anon_password": "YES", "anon_root": self.site, "local_enable": "NO", "write_enable": "NO",
            "hide_ids": "YES", "pasv_enable": "YES", "pasv_min_port": passive, "pasv_max_port": passive + 15,
            "connect_from_port_20": "NO", "seccomp_sandbox": "NO", "isolate": "NO", "isolate_network": "NO",
            "secure_chroot_dir": os.path.join(self.folder, "empty"), "syslog_enable": "NO",
            "xferlog_enable": "YES", "xferlog_std_format": "NO", "log_ftp_protocol": "YES",
            "vsftpd_log_file": os.path.join(self.folder, "vsftpd.log"),
            # Explicit TLS on the login and every data connection; vsftpd's
            # own cipher list names none that OpenSSL 3 still offers.
            "ssl_enable": "YES", "allow_anon_ssl": "YES", "force_anon_logins_ssl": "YES",
            "force_anon_data_ssl": "YES", "ssl_ciphers": "HIGH", "require_ssl_reuse": "YES",
            "rsa_cert_file": os.path.join(self.folder, "server.pem"),
            "rsa_private_key_file": os.path.join(self.folder, "server.key"),
        }
        if max_rate:
            conf["anon_max_rate"] = max_rate
        config = os.path.join(self.folder, "vsftpd.conf")
        with open(config, "w") as f:
            f.write("".join(f"{k}={v}\n" for k, v in conf.items()))
        command = ["/usr/sbin/vsftpd", config]
        if os.geteuid() == 0:
            # vsftpd insists on owning its configuration; the folders above
            # must let it through.
            for root, dirs, files in os.walk(self.folder):
                for n in [root] + [os.path.join(root, x) for x in files]:
                    os.chown(n, self.NOBODY, self.NOBODY)
            path = os.path.dirname(self.folder)  # the run's scratch folder, 0700, and above it
            while path != "/" and not os.stat(path).st_mode & 0o001:
                os.chmod(path, os.stat(path).st_mode | 0o005)
                path = os.path.dirname(path)
            command = ["/usr/bin/setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}", "--clear-groups"] \
                + command
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        try:
            wait_until("vsftpd accepting connections", lambda: _accepts(self.port) or self.proc.poll() is not None,
                       10)
        finally:
            if self.proc.poll() is not None:
                raise E2EError(f"vsftpd did not start: {self.proc.stdout.read().decode(errors='replace')}")

    def stop(self):
        if self.proc is None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.proc = None
        wait_until("vsftpd's port closed", lambda: not _accepts(self.port), 5)

    def log(self):
        try:
            with open(os.path.join(self.folder, "vsftpd.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


# --- Accessible controls ----------------------------------------------------

class Control:
    """A control found on the accessibility bus by its accessible name."""

    def __init__(self, node):
        self.node = node

    @property
    def name(self):
        return self.node.name

    @property
    def text(self):
        return self.node.text if self.node.text is not None else self.node.name

    @property
    def caption(self):
        """A named label's caption (its description on the bus)."""
        return self.node.description or self.node.name

    @property
    def enabled(self):
        return self.node.sensitive

    @property
    def showing(self):
        return self.node.showing

    def click(self):
        # The control's own action ("press"), as a screen reader user
        # activates it; falls back to a pointer click on its centre.
        actions = getattr(self.node, "actions", {}) or {}
        for name in ("press", "Press", "click", "activate", "Toggle", "toggle"):
            if name in actions:
                actions[name].do()
                return
        self.node.click()

    def double_click(self):
        self.node.doubleClick()

    def double_click_until(self, what, predicate, tries=3, wait=6):
        """Double-clicks until `predicate` holds. On a loaded machine the
        second click can reach the program after the double-click interval,
        and the two then count as single clicks: the user clicks again."""
        for attempt in range(tries):
            self.double_click()
            last = attempt == tries - 1
            try:
                return wait_until(what, predicate, 20 if last else wait)
            except E2EError:
                if last:
                    raise

    def type_text(self, text):
        self.node.grabFocus()
        self.node.text = text

    def type_keys(self, text):
        """Types `text` key by key into the control, as a user at the
        keyboard does (a password box shows its text to nobody, so its
        text cannot be set over the bus)."""
        from dogtail import rawinput
        self.node.grabFocus()
        wait_until(f"the focus in {self.name}", lambda: self.node.focused, 5)
        rawinput.typeText(text)

    def centre(self):
        x, y = self.node.position
        w, h = self.node.size
        return x + w // 2, y + h // 2

    def choose(self, item_prefix, chosen=None, tries=3):
        """Opens a combo box's list and clicks the item that starts with
        the prefix, as a user picks it with the pointer; `chosen()` tells
        when the pick took (a click on a list still opening is lost)."""
        def items(showing):
            return [i for i in self.node.findChildren(lambda n: n.roleName == "list item")
                    if (i.name or "").startswith(item_prefix) and (i.showing or not showing)]
        wait_until(f"the item {item_prefix!r} in {self.name}", lambda: items(False))
        for _ in range(tries):
            self.node.actions["Press"].do()
            found = wait_until(f"the list of {self.name} open", lambda: items(True))
            time.sleep(0.3)
            found[0].click()
            try:
                wait_until(f"{item_prefix!r} chosen in {self.name}", chosen or (lambda: True), 5)
                return
            except E2EError:
                continue
        raise E2EError(f"could not choose {item_prefix!r} in {self.name}")

    def _read_cells(self, read, tries=10):
        # A grid that refills while its cells are read drops the cell objects
        # under the reader ("No such object path"): read it again.
        for attempt in range(tries):
            try:
                return [read(c) for c in self.node.children if c.roleName == "table cell"]
            except Exception:
                if attempt == tries - 1:
                    raise
                time.sleep(0.1)

    def cell_nodes(self):
        return self._read_cells(lambda c: c)

    def cells(self):
        """The texts of a table's cells, row by row (first column)."""
        return self._read_cells(lambda c: c.name)


class Window:
    def __init__(self, program, node):
        self.program = program
        self.node = node

    def find(self, name, timeout=10.0):
        from dogtail import predicate
        return Control(wait_until(
            f"control {name!r}",
            lambda: self.node.findChild(predicate.GenericPredicate(name=name), retry=False,
                                        requireResult=False, showingOnly=False),
            timeout))

    def menu_item(self, *path):
        """The menu bar's item at `path` (captions), each menu on the way
        opened with the pointer."""
        bar = self.find("MainMenu1").node
        node = wait_until(f"the menu {path[0]!r}", lambda: next(
            (c for c in bar.children if c.name == path[0]), None))
        for caption in path[1:]:
            node.click()
            menu = node
            node = wait_until(f"the menu item {caption!r} showing", lambda: menu.findChild(
                lambda n: n.name == caption and n.roleName == "menu item" and n.showing, retry=False,
                requireResult=False, showingOnly=False))
        return Control(node)

    def wait_for_update_check(self, timeout=60.0):
        """Waits until the update check that every start runs has ended.
        It begins just after the window shows (later on a loaded machine, or
        after the start's own questions) and holds the window meanwhile: a
        click on a workflow's control is then ignored, as it is for a user,
        and the test would go on as if it had taken."""
        memo = self.find("Memo2")
        panel = self.find("UCPanel1")
        wait_until("the start's update check to end", lambda: bool(memo.node.text) and not panel.showing, timeout)

    @property
    def title(self):
        """The caption the window manager shows."""
        from xdisplay import window_title
        d = self.program.desk.display
        return window_title(d, wait_for_window(d, self.program.proc, timeout=10))


class Dialog(Window):
    """A dialog: its texts as the bus shows them, and its buttons."""

    def texts(self):
        out = []

        def walk(n, depth=0):
            if depth > 6:
                return
            for c in n.children:
                if c.roleName in ("label", "text", "static") and c.name:
                    out.append(c.name)
                walk(c, depth + 1)
        walk(self.node)
        return out

    def buttons(self):
        found = []

        def walk(n, depth=0):
            if depth > 6:
                return
            for c in n.children:
                if c.roleName == "push button":
                    found.append(c)
                walk(c, depth + 1)
        walk(self.node)
        return found

    def choose_file(self, path):
        """In the file dialog: types the path as the file name and opens it."""
        from dogtail import predicate
        name = wait_until("the file name box", lambda: self.node.findChild(
            predicate.GenericPredicate(name="File name:", roleName="text"), retry=False, requireResult=False))
        name.grabFocus()
        name.text = path
        wait_until(f"the file name {path!r} typed", lambda: name.text == path)
        opener = wait_until("the Open button enabled", lambda: next(
            (b for b in self.buttons() if b.name == "Open" and b.sensitive), None))
        Control(opener).click()
        self.wait_gone()

    def wait_gone(self, timeout=20.0):
        def gone():
            try:
                return not self.node.showing or self.node.dead
            except Exception:
                return True
        wait_until(f"the dialog {self.title_text!r} to close", gone, timeout)

    @property
    def title_text(self):
        try:
            return self.node.name
        except Exception:
            return "?"

    def press(self, caption_prefix=""):
        """Presses the first button whose caption starts with the prefix."""
        for b in self.buttons():
            if (b.name or "").startswith(caption_prefix):
                Control(b).click()
                self.wait_gone()
                return
        raise E2EError(f"no button {caption_prefix!r} in the dialog: {[b.name for b in self.buttons()]}")


class Program:
    """The program as a child process of the test."""

    def __init__(self, desk, home, args, extra_env):
        self.desk = desk
        self.home = home
        self.output = tempfile.TemporaryFile()
        env = dict(desk.env)
        if USER_LOGNAME is not None:
            env["LOGNAME"] = USER_LOGNAME
        else:
            env.pop("LOGNAME", None)
        env.update(HOME=home, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", PATH=desk.bin + ":" + env.get("PATH", ""),
                   KV58_TEST_DRIVES=desk.sticks.description, XDG_OPEN_LOG=desk.opened_log)
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR",
                    "PULSE_SERVER", "QT_QPA_PLATFORM"):
            env.pop(var, None)
        env.update(extra_env or {})
        run = os.path.join(SOURCE_DIR, "scripts", "run-program")
        # Faults asked for on purpose need the program's test build; the
        # program itself has no fault point.
        program = desk.program + "-faults" if "KV58_FAULT" in env else desk.program
        self.proc = subprocess.Popen([run, program, desk.delivered] + list(args), env=env,
                                     stdout=self.output, stderr=subprocess.STDOUT)

    def last_output(self, lines=20):
        self.output.seek(0)
        text = self.output.read().decode(errors="replace")
        return "\n".join(text.splitlines()[-lines:])

    def application(self, timeout=30.0):
        from dogtail import tree

        def found():
            if self.proc.poll() is not None:
                raise E2EError(f"the program ended with status {self.proc.returncode}:\n{self.last_output()}")
            for app in tree.root.applications():
                try:
                    if app.name == APP_NAME and app.get_process_id() == self.proc.pid:
                        return app
                except Exception:
                    continue
            return None
        return wait_until("the program on the accessibility bus", found, timeout)

    def main_window(self, title_prefix=APP_NAME, timeout=30.0, after_update_check=True):
        """The main window, once its first activation has run and, with
        `after_update_check`, once the start's update check has ended (see
        Window.wait_for_update_check; a start that asks questions first must
        wait for it after answering them)."""
        app = self.application(timeout)
        node = wait_until("the main window", lambda: next(
            (w for w in app.children if w.roleName == "frame" and w.showing), None), timeout)
        win = Window(self, node)
        wait_for_window(self.desk.display, self.proc, timeout=timeout, title_prefix=title_prefix)
        if after_update_check:
            win.wait_for_update_check()
        return win

    def open_dialog(self):
        """The program's open message box or dialog, or None."""
        node = next((w for w in self.application().children if w.roleName in ("dialog", "alert") and w.showing),
                    None)
        return Dialog(self, node) if node is not None else None

    def find_anywhere(self, name):
        """A showing node named `name` in any window of the program, or None."""
        from dogtail import predicate
        for w in self.application().children:
            node = w.findChild(predicate.GenericPredicate(name=name), retry=False, requireResult=False,
                               showingOnly=False)
            if node is not None and node.showing:
                return node
        return None

    def dialog(self, timeout=20.0):
        """The program's open message box or dialog, once it shows."""
        app = self.application(timeout)
        node = wait_until("a dialog of the program", lambda: next(
            (w for w in app.children if w.roleName in ("dialog", "alert") and w.showing), None), timeout)
        return Dialog(self, node)

    def close(self, timeout=30.0):
        """Asks the main window to close as a window manager does, then
        waits for the program to end; returns its status."""
        self.close_window(APP_NAME, timeout)
        return self.wait(timeout)

    def close_window(self, title_prefix, timeout=30.0):
        """Asks the program's window whose title begins with `title_prefix`
        to close, as a window manager's close button does."""
        from Xlib import X, protocol
        d = self.desk.display
        window = wait_for_window(d, self.proc, timeout=timeout, title_prefix=title_prefix)
        event = protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        d.flush()

    def wait(self, timeout=30.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EError(f"the program did not end within {timeout:.0f} s:\n{self.last_output()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Desktop:
    """A private display, D-Bus session and accessibility bus. Must run
    inside `dbus-run-session` (see run_inside_session)."""

    def __init__(self, build_dir, part):
        """`part`: the name of this part of the run; its screenshots go to
        e2e-screens/<part> of the build folder, listed by e2e-screens/index.html."""
        self.build_dir = os.path.abspath(build_dir)
        self.program = os.path.join(self.build_dir, "app", "kv58mp3man")
        self.delivered = os.path.join(self.build_dir, "app", "delivered")
        self.part = part
        self.screens_dir = os.path.join(self.build_dir, "e2e-screens", part)
        self.programs = []
        self.servers = []

    def __enter__(self):
        self.scratch = tempfile.mkdtemp(prefix="kv58e2e.")
        self._display = VirtualDisplay()
        self._display.__enter__()
        self.env = dict(self._display.env)
        self.env["XDG_RUNTIME_DIR"] = self._display.runtime
        os.environ.update(DISPLAY=self._display.name, XDG_RUNTIME_DIR=self._display.runtime)
        self.atspi = subprocess.Popen([ATSPI_LAUNCHER, "--launch-immediately"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["LOGNAME"] = DOGTAIL_LOGNAME
        from dogtail.config import config
        for option in ("scratchDir", "logDir", "dataDir"):
            setattr(config, option, os.path.join(self.scratch, "dogtail", option))
        config.checkForA11y = False  # the private bus is on; no settings daemon to ask
        config.searchShowingOnly = False
        config.logDebugToFile = False
        config.logDebugToStdOut = False
        config.defaultDelay = 0.05
        config.actionDelay = 0.05
        config.runInterval = 0.1
        self.display = self._display.connect()
        # A build tree the user may not write (the tests run as another
        # user) gets the pictures in the run's scratch folder only.
        try:
            os.makedirs(os.path.dirname(self.screens_dir), exist_ok=True)
        except OSError:
            pass
        if not os.access(os.path.dirname(self.screens_dir), os.W_OK):
            self.screens_dir = os.path.join(self.scratch, "e2e-screens", self.part)
        self.screens = Screens(self.screens_dir)
        _write_parts_index(os.path.dirname(self.screens_dir))
        self.sticks = Sticks(os.path.join(self.scratch, "sticks"))
        # A recording desktop opener: what the program hands to it is listed.
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin)
        self.opened_log = os.path.join(self.scratch, "opened.txt")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$XDG_OPEN_LOG"\n')
        os.chmod(opener, 0o755)
        return self

    def __exit__(self, *exc):
        for p in self.programs:
            p.kill()
        for s in self.servers:
            s.stop()
        if self.atspi.poll() is None:
            self.atspi.terminate()
            try:
                self.atspi.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.atspi.kill()
        self._display.__exit__(*exc)
        shutil.rmtree(self.scratch, ignore_errors=True)
        shutil.rmtree(DOGTAIL_TMP, ignore_errors=True)
        return False

    def new_home(self, name="home"):
        home = os.path.join(self.scratch, name)
        os.makedirs(os.path.join(home, "Documents"))
        return home

    def ftp_server(self):
        """A new update server (FtpServer), not yet started; stopped at the
        end of the run."""
        server = FtpServer(os.path.join(self.scratch, f"ftp{len(self.servers) + 1}"))
        self.servers.append(server)
        return server

    def start(self, home, args=(), env=None):
        p = Program(self, home, args, env)
        self.programs.append(p)
        return p

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().splitlines()

    def screenshot(self, name, caption=""):
        return self.screens.take(self.display, name, caption)

    def drag_files(self, paths, target, while_dropping=lambda: None):
        """Drags `paths` as a file manager does, from a small window of the
        test (drag_source.py) onto the centre of `target` (a Control) or
        onto the point `target` (x, y) of the display, with the pointer
        moved by xdotool. The program handles a drop before it
        answers it, so `while_dropping()` runs after the button is released
        (to answer its questions). Returns True when the drop was taken,
        False when the target refused it."""
        x, y = 1100, 880  # below and right of the program's window
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), str(x), str(y)]
                                  + list(paths), env=dict(self.env, NO_AT_BRIDGE="1", GDK_BACKEND="x11"),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            line = _read_line(source, 20)
            if line != "ready":
                raise E2EError(f"the drag source did not start: {line}{source.stdout.read()}")
            to_x, to_y = target if isinstance(target, tuple) else target.centre()
            xdo = ["xdotool"]

            def run(*args):
                subprocess.run(xdo + [str(a) for a in args], check=True, env=self.env)
            run("mousemove", "--sync", x + 60, y + 40)
            time.sleep(0.2)
            run("mousedown", 1)
            # Small steps first (past the drag threshold), then across.
            for i in range(1, 6):
                run("mousemove", "--sync", x + 60 - 4 * i, y + 40 - 4 * i)
                time.sleep(0.05)
            steps = 20
            fx, fy = x + 40, y + 20
            for i in range(1, steps + 1):
                run("mousemove", fx + (to_x - fx) * i // steps, fy + (to_y - fy) * i // steps)
                time.sleep(0.03)
            time.sleep(0.3)  # the target answers the last position
            run("mouseup", 1)
            while_dropping()
            result = _read_line(source, 10)
            if result is None:
                raise E2EError("the drag did not end within 10 s")
            return result.startswith("dropped")
        finally:
            source.kill()
            source.wait()


def _read_line(proc, timeout):
    """The next line `proc` prints, or None when none comes within
    `timeout` seconds."""
    import select
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    return proc.stdout.readline().strip() if ready else None


def run_inside_session(main):
    """Runs `main()` inside a private D-Bus session: re-executes this script
    under dbus-run-session once (the session ends with it)."""
    if os.environ.get("KV58_E2E_SESSION") == os.environ.get("DBUS_SESSION_BUS_ADDRESS", "-"):
        try:
            status = main()
        except Exception:
            import traceback
            traceback.print_exc()
            sys.stderr.flush()
            status = 1
        sys.exit(status)
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    inner = ("import os, runpy, sys; os.environ['KV58_E2E_SESSION'] = os.environ['DBUS_SESSION_BUS_ADDRESS'];"
             "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")
    proc = subprocess.Popen(["dbus-run-session", "--", "/usr/bin/python3", "-c", inner] + sys.argv,
                            env=env, start_new_session=True)
    try:
        sys.exit(proc.wait())
    except KeyboardInterrupt:
        os.killpg(proc.pid, signal.SIGTERM)
        raise
