#!/usr/bin/python3
"""A small window the end-to-end run drags files from, as a file manager
does: a GTK button at the given place on the display that offers the given
files as file URLs (text/uri-list) to whatever they are dropped on.

Usage: drag_source.py X Y FILE...
Prints "ready" once the window is on screen, then "dropped <action>" or
"cancelled" when a drag ends; runs until it is killed.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(argv):
    x, y = int(argv[1]), int(argv[2])
    uris = [GLib.filename_to_uri(path, None) for path in argv[3:]]
    window = Gtk.Window(title="kv58e2e drag source")
    window.set_default_size(120, 80)
    window.move(x, y)
    button = Gtk.Button(label="Drag me")
    window.add(button)
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()

    def data_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)

    def drag_end(_widget, context):
        action = context.get_selected_action()
        print(f"dropped {int(action)}" if action else "cancelled", flush=True)

    button.connect("drag-data-get", data_get)
    button.connect("drag-end", drag_end)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
