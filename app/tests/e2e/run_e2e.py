#!/usr/bin/python3
"""One end-to-end run of the real program, in order; each step checks its
results before the next. A failing step names itself, the program's last
output lines and the screenshot taken.

Usage: run_e2e.py BUILD_DIR
Screenshots go to BUILD_DIR/e2e-screens (index.html lists them).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kv58e2e  # noqa: E402
from kv58e2e import Desktop, E2EError, wait_until  # noqa: E402

HOLD_ROWS = [f"Hold{i}.mp3" for i in range(1, 9)]


def data_dir(home):
    return os.path.join(home, "Documents", "ZUQ Vorlix", "KV-58 DU3 Rorevur", "Database")


class Run:
    def __init__(self, desk):
        self.desk = desk
        self.program = None
        self.times = []

    def close_program(self):
        """Closes the main window as a user does; the program must end
        with status 0."""
        status = self.program.close()
        assert status == 0, f"the program exited with status {status}"

    def step(self, name, body):
        print(f"--- {name}", flush=True)
        start = time.monotonic()
        try:
            body()
        except Exception as e:
            shot = ""
            try:
                shot = self.desk.screenshot(name + "-failed")
            except Exception as shot_error:
                shot = f"(no screenshot: {shot_error})"
            output = self.program.last_output() if self.program else ""
            raise E2EError(f"step {name!r} failed: {e}\nscreenshot: {shot}\nprogram output:\n{output}") from e
        took = time.monotonic() - start
        self.times.append((name, took))
        print(f"    {name}: {took:.1f} s", flush=True)


def main():
    build_dir = sys.argv[1]
    began = time.monotonic()
    with Desktop(build_dir) as desk:
        run = Run(desk)
        home = desk.new_home()

        def fresh_start():
            run.program = desk.start(home)
            win = run.program.main_window()
            wait_until("end-user mode", lambda: win.title.startswith("KV-58 DU3 Rorevur - End User mode"))
            grid = win.find("CDBG1")
            rows = wait_until("the hold messages in the catalogue", lambda: grid.cells() == HOLD_ROWS and grid.cells())
            assert rows == HOLD_ROWS, rows
            data = data_dir(home)
            for name in ("setup1.xml", "FTP.cfg", "mp3s1.orv", "MUSIC", "EXPORT", "Temp"):
                assert os.path.exists(os.path.join(data, name)), f"{name} missing in {data}"
            for hold in HOLD_ROWS:
                assert os.path.isfile(os.path.join(data, "MUSIC", hold)), f"{hold} not in MUSIC"
            desk.screenshot("fresh-start", "Fresh start in end-user mode: the hold messages in the catalogue")
            run.close_program()

        def restart_keeps_catalogue():
            run.program = desk.start(home)
            win = run.program.main_window()
            grid = win.find("CDBG1")
            wait_until("the same catalogue after a restart", lambda: grid.cells() == HOLD_ROWS)
            desk.screenshot("restart", "Restart on the same home: the catalogue persisted, nothing doubled")
            run.close_program()

        def second_instance_refused():
            run.program = first = desk.start(home)
            first.main_window()
            second = desk.start(home)
            run.program = second
            box = second.dialog()
            texts = box.texts()
            assert any("The table mp3s1.orv could not be opened!" in t for t in texts), texts
            desk.screenshot("second-instance", "A second instance meanwhile: the catalogue is held, it says so")
            box.press()
            status = second.wait(20)
            assert status == 0, f"the second program exited with status {status}"
            run.program = first
            run.close_program()

        def add_mp3s():
            music = os.path.join(home, "Music")
            os.makedirs(music, exist_ok=True)
            mono = kv58e2e.make_mp3(os.path.join(music, "Mono Tone.mp3"), 1.5)
            stereo = kv58e2e.make_mp3(os.path.join(music, "Stereo Tone.mp3"), 1.5, stereo=True, freq=660)
            run.program = desk.start(home)
            win = run.program.main_window()
            grid = win.find("CDBG1")
            wait_until("the catalogue", lambda: grid.cells() == HOLD_ROWS)
            win.find("CB1").click()
            run.program.dialog().choose_file(mono)
            wait_until("the mono MP3 in the catalogue", lambda: "Mono Tone.mp3" in grid.cells())
            win.find("CB1").click()
            run.program.dialog().choose_file(stereo)
            question = run.program.dialog()
            texts = question.texts()
            desk.screenshot("stereo-question", "A stereo MP3: the program asks before adding it")
            assert any("stereo" in t.lower() or "mono" in t.lower() for t in texts), texts
            question.press("Yes")
            wait_until("the stereo MP3 in the catalogue", lambda: "Stereo Tone.mp3" in grid.cells())
            for name in ("Mono Tone.mp3", "Stereo Tone.mp3"):
                assert os.path.isfile(os.path.join(data_dir(home), "MUSIC", name)), f"{name} not copied to MUSIC"
            desk.screenshot("mp3s-added", "Two MP3s added through the dialog")
            run.close_program()

        def transfer():
            run.program = desk.start(home)
            win = run.program.main_window()
            catalogue = win.find("CDBG1")
            transfer_list = win.find("DDBG1")
            wait_until("the catalogue", lambda: len(catalogue.cells()) == 10)
            up = win.find("CSB1").node.findChild(lambda n: n.name == "Up" and n.roleName == "push button")
            chosen = ["Hold2.mp3", "Mono Tone.mp3", "Stereo Tone.mp3"]
            for name in chosen:
                cell = next(c for c in catalogue.cell_nodes() if c.name == name)
                cell.click()
                wait_until("the Up button", lambda: up.sensitive)
                kv58e2e.Control(up).click()
                wait_until(f"{name} in the transfer list", lambda: name in transfer_list.cells())
            assert transfer_list.cells() == chosen, transfer_list.cells()
            image, root = desk.sticks.make("stick1", 64, "KV58STICK")
            desk.sticks.insert("stick1")
            label = win.find("USBDriveLabel")
            win.find("USBCB").choose("D:", lambda: "KV58STICK" in label.caption)
            tb1 = win.find("TB1")
            wait_until("Transfer MP3s enabled", lambda: tb1.enabled)
            desk.screenshot("before-transfer", "Three rows to transfer and a stick chosen")
            tb1.click()
            panel = win.find("IP")
            wait_until("the transfer to end", lambda: not panel.showing and tb1.enabled, 120)
            desk.screenshot("after-transfer", "Transfer MP3s done: the window unlocked")
            kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3", "KV-58 Files.zip",
                                                      "DEALER.DAT"], desk.scratch)
            run.close_program()

        run.step("fresh-start", fresh_start)
        run.step("restart", restart_keeps_catalogue)
        run.step("second-instance", second_instance_refused)
        run.step("add-mp3s", add_mp3s)
        run.step("transfer", transfer)

    total = time.monotonic() - began
    print(f"end-to-end run passed in {total:.1f} s:")
    for name, took in run.times:
        print(f"  {name:<24} {took:6.1f} s")
    return 0


if __name__ == "__main__":
    kv58e2e.run_inside_session(main)
