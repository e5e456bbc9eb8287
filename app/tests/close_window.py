#!/usr/bin/python3
"""Starts the program on the X display of the environment, waits for its main
window, asks it to close as a window manager does (WM_DELETE_WINDOW) and
checks that the program then exits with status 0.

Usage: close_window.py PROGRAM [ARGS...]   (run under xvfb-run)
"""
import subprocess
import sys
import time

from Xlib import X, display, protocol

TITLE = "KV-58 DU3 Rorevur"


def find_window(d, title):
    root = d.screen().root
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            name = w.get_full_text_property(d.intern_atom("_NET_WM_NAME")) or w.get_wm_name()
            if name == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            continue
    return None


def main():
    proc = subprocess.Popen(sys.argv[1:])
    d = display.Display()
    window = None
    deadline = time.time() + 30
    while window is None and time.time() < deadline:
        if proc.poll() is not None:
            sys.exit(f"program ended early with status {proc.returncode}")
        window = find_window(d, TITLE)
        if window is None:
            time.sleep(0.1)
    if window is None:
        proc.kill()
        sys.exit(f"no window titled {TITLE!r} appeared")

    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    d.flush()
    try:
        status = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        sys.exit("program did not exit after its window was closed")
    if status != 0:
        sys.exit(f"program exited with status {status}")
    print("window closed, program exited with status 0")


if __name__ == "__main__":
    main()
