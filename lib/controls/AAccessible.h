// The accessibility of the painted controls: one QAccessible factory that
// gives the controls Qt would show as mute fillers (plain painted widgets)
// or half-described labels their roles, names, states and actions on the
// accessibility bus.
//
// - TASpeedBtn (and so the halves of TASpinBtns and the player's buttons):
//   a push button with the Press action, which clicks it as a mouse click
//   does (group buttons toggle); checkable and checked when it is in a
//   group; disabled when disabled. Name: the accessible name, else the
//   hint, else the kind's caption (spin halves: "Up", "Down", "Left",
//   "Right").
// - TALed: an indicator, checkable, checked while on; value "On" or "Off";
//   unavailable while greyed. Name: the accessible name, else "LED".
// - TALabel and TALinkLabel: static text and a link (the link with the
//   Press action, which clicks it). Name: the accessible name, else the
//   caption without its accelerator mark; when the control is named, the
//   caption is its description. A label's FocusControl is the control it
//   labels.
//
// Ownership: Qt's accessibility cache owns the interfaces. Threads: the
// user-interface thread. Failure: none; an action on a destroyed control
// does nothing.
#pragma once

namespace controls {

// Installs the factory once per process (the controls call it when they are
// made; calling it again does nothing).
void InstallAccessibility();

}  // namespace controls
