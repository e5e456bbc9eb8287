#!/usr/bin/python3
"""A private virtual X display for window and end-to-end tests.

VirtualDisplay starts Xvfb with -displayfd, so the server itself picks a free
display number and tells it through a pipe: tests started together never race
for one (as `xvfb-run -a` does). wait_for_window finds a program's top-level
window by the process id the program put on it (_NET_WM_PID), so another
window on the display is never taken for it.

    with VirtualDisplay() as screen:
        proc = subprocess.Popen([program], env=screen.env)
        window = wait_for_window(screen.connect(), proc)

Run as a program it starts a command on a private display and exits with the
command's status:  xdisplay.py COMMAND [ARGS...]

Errors: a server that does not start, or a window that does not appear, raises
DisplayError with what happened. The server is ended, and its socket and lock
file removed by it, when the `with` block ends.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCREEN = "1280x1024x24"


class DisplayError(Exception):
    pass


class VirtualDisplay:
    def __init__(self, screen=SCREEN, timeout=30):
        self.screen = screen
        self.timeout = timeout
        self.server = None
        self.name = None
        self.env = None
        self.runtime = None
        self._connections = []

    def __enter__(self):
        read_end, write_end = os.pipe()
        # The server's messages, for the error when it fails: an unnamed file,
        # which never fills as a pipe would and leaves nothing behind.
        self._log = tempfile.TemporaryFile()
        try:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=self._log)
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + self.timeout
        with os.fdopen(read_end, "rb") as pipe:
            # The server writes the number and a newline once it accepts
            # connections; the pipe ends early when it fails.
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self._stop()
            raise DisplayError("Xvfb did not start: " + self._server_errors())
        self.name = ":" + number.strip().decode()
        # A runtime folder of the display's own: programs on it meet none of
        # the user's sockets, and leave nothing behind.
        self.runtime = tempfile.mkdtemp(prefix="kv58runtime.")
        self.env = dict(os.environ, DISPLAY=self.name, XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("WAYLAND_DISPLAY", None)
        return self

    def connect(self):
        """An Xlib connection to the display, closed with it."""
        from Xlib import display
        d = display.Display(self.name)
        self._connections.append(d)
        return d

    def __exit__(self, *exc):
        for d in self._connections:
            try:
                d.close()
            except Exception:
                pass
        self._stop()
        if self.runtime is not None:
            shutil.rmtree(self.runtime, ignore_errors=True)
        return False

    def _stop(self):
        if self.server is None:
            return
        if self.server.poll() is None:
            self.server.terminate()  # Xvfb removes its socket and lock file
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def _server_errors(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace").strip()[-2000:] or "no message"


def _window_pid(d, window):
    prop = window.get_full_property(d.intern_atom("_NET_WM_PID"), 0)  # 0: any type
    return prop.value[0] if prop is not None and len(prop.value) else None


def window_title(d, window):
    return window.get_full_text_property(d.intern_atom("_NET_WM_NAME")) or window.get_wm_name()


def wait_for_window(d, proc, timeout=30, title=None, title_prefix=None):
    """The first viewable window of `proc` (a subprocess.Popen), with `title`
    (or a title that begins with `title_prefix`) when given. Raises
    DisplayError when the program ends first or no such window appears within
    `timeout` seconds."""
    from Xlib import X
    deadline = time.monotonic() + timeout
    while True:
        if proc.poll() is not None:
            raise DisplayError(f"the program ended with status {proc.returncode} before its window appeared")
        stack = [d.screen().root]
        while stack:
            w = stack.pop()
            try:
                if (_window_pid(d, w) == proc.pid and w.get_attributes().map_state == X.IsViewable
                        and (title is None or window_title(d, w) == title)
                        and (title_prefix is None or (window_title(d, w) or "").startswith(title_prefix))):
                    return w
                stack.extend(w.query_tree().children)
            except Exception:  # a window that went away while we looked
                continue
        if time.monotonic() >= deadline:
            what = f"titled {title!r} " if title is not None else ""
            if title_prefix is not None:
                what += f"titled {title_prefix!r}... "
            raise DisplayError(f"no window {what}of process {proc.pid} appeared in {timeout} s")
        time.sleep(0.05)


def main(argv):
    if not argv:
        sys.exit("usage: xdisplay.py COMMAND [ARGS...]")
    with VirtualDisplay() as screen:
        return subprocess.call(argv, env=screen.env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
