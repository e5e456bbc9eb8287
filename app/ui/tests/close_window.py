#!/usr/bin/python3
"""Starts the program on a private virtual display and a fresh home folder of
its own (no Documents folder yet, as on an account the desktop never set up),
waits for its main window in end-user mode, with exactly the program's title,
asks it to close as a window manager does (WM_DELETE_WINDOW) and checks that
the program then exits with status 0 and made the Documents folder.

Usage: close_window.py [--copies N] [--cwd DIR] [--unmakeable-documents] COMMAND [ARGS...]
  --copies N runs N such checks at once, each on its own display.
  --cwd DIR  also checks that the program runs in the folder DIR (its
             /proc/PID/cwd), as `make run` starts it there.
  --unmakeable-documents  names a Documents folder that cannot be made (its
             parent is a file) and checks instead that the program shows its
             error message and exits with a status other than 0.
"""
import contextlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "testing"))
from xdisplay import DisplayError, VirtualDisplay, wait_for_window  # noqa: E402

TITLE = "KV-58 DU3 Rorevur - End User mode"


@contextlib.contextmanager
def program_on_display(argv, prepare_home=None):
    """Yields (display connection, process, home) for the program started on
    a private display with a fresh home; the caller's choices of folders and
    of a Qt platform (offscreen would show no window on the display) are not
    the program's. A program still running at the end is killed."""
    with VirtualDisplay() as screen, tempfile.TemporaryDirectory() as home:
        env = dict(screen.env, HOME=home)
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR", "QT_QPA_PLATFORM"):
            env.pop(var, None)
        if prepare_home:
            env.update(prepare_home(home))
        proc = subprocess.Popen(argv, env=env)
        try:
            yield screen.connect(), proc, home
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def unmakeable_documents(home):
    open(os.path.join(home, "file"), "w").close()
    return {"XDG_DOCUMENTS_DIR": os.path.join(home, "file", "Documents")}


def fail_start(argv):
    with program_on_display(argv, unmakeable_documents) as (d, proc, home):
        try:
            wait_for_window(d, proc, timeout=30, title="Error")
        except DisplayError as e:
            return "no error message: " + str(e)
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return "program did not exit after its start-up failure"
        if status == 0:
            return "program exited with status 0 after its start-up failure"
        return None


def close_once(argv, cwd=None):
    from Xlib import X, protocol
    with program_on_display(argv) as (d, proc, home):
        try:
            window = wait_for_window(d, proc, timeout=30, title=TITLE)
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
        if not os.path.isdir(os.path.join(home, "Documents")):
            return "program did not make the Documents folder"
        return None


def main(args):
    if len(args) >= 2 and args[0] == "--copies":
        copies = int(args[1])
        runs = [subprocess.Popen([sys.executable, os.path.abspath(__file__)] + args[2:]) for _ in range(copies)]
        failed = sum(1 for r in runs if r.wait() != 0)
        if failed:
            sys.exit(f"{failed} of {copies} copies failed")
        print(f"{copies} copies: every window closed, every program exited with status 0")
        return
    if args and args[0] == "--unmakeable-documents":
        error = fail_start(args[1:])
        if error:
            sys.exit(error)
        print("error shown, no window, program exited with a non-zero status")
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
