#!/usr/bin/python3
"""Starts the program on a private virtual display and a home folder of its
own (with a Documents folder), waits for its main window in end-user mode,
asks it to close as a window manager does (WM_DELETE_WINDOW) and checks that
the program then exits with status 0.

Usage: close_window.py [--copies N] [--cwd DIR] COMMAND [ARGS...]
  --copies N runs N such checks at once, each on its own display.
  --cwd DIR  also checks that the program runs in the folder DIR (its
             /proc/PID/cwd), as `make run` starts it there.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "testing"))
from xdisplay import DisplayError, VirtualDisplay, wait_for_window  # noqa: E402

# Qt adds the application's name to a window title that does not end in it.
TITLE = "KV-58 DU3 Rorevur - End User mode"


def close_once(argv, cwd=None):
    from Xlib import X, protocol
    with VirtualDisplay() as screen, tempfile.TemporaryDirectory() as home:
        os.mkdir(os.path.join(home, "Documents"))
        env = dict(screen.env, HOME=home)
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR"):
            env.pop(var, None)
        proc = subprocess.Popen(argv, env=env)
        try:
            d = screen.connect()
            try:
                window = wait_for_window(d, proc, timeout=30, title_prefix=TITLE)
            except DisplayError as e:
                return str(e)
            if cwd is not None:
                actual = os.readlink(f"/proc/{proc.pid}/cwd")
                if os.path.realpath(actual) != os.path.realpath(cwd):
                    return f"program runs in {actual}, not in {cwd}"
            wm_protocols = d.intern_atom("WM_PROTOCOLS")
            wm_delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                                 data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            d.flush()
            try:
                status = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                return "program did not exit after its window was closed"
            if status != 0:
                return f"program exited with status {status}"
            return None
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main(args):
    if len(args) >= 2 and args[0] == "--copies":
        copies = int(args[1])
        runs = [subprocess.Popen([sys.executable, os.path.abspath(__file__)] + args[2:]) for _ in range(copies)]
        failed = sum(1 for r in runs if r.wait() != 0)
        if failed:
            sys.exit(f"{failed} of {copies} copies failed")
        print(f"{copies} copies: every window closed, every program exited with status 0")
        return
    cwd = None
    if len(args) >= 2 and args[0] == "--cwd":
        cwd, args = args[1], args[2:]
    error = close_once(args, cwd)
    if error:
        sys.exit(error)
    print("window closed, program exited with status 0")


if __name__ == "__main__":
    main(sys.argv[1:])
