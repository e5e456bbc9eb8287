#!/usr/bin/python3
"""One end-to-end run of the real program, in order; each step checks its
results before the next. A failing step names itself, the program's last
output lines and the screenshot taken.

Usage: run_e2e.py BUILD_DIR PART
Screenshots go to BUILD_DIR/e2e-screens/PART (index.html lists them).
"""
import os
import subprocess
import sys
import time

# The helpers are imported from the source tree, which keeps no compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kv58e2e  # noqa: E402
from kv58e2e import Desktop, E2EError, wait_until  # noqa: E402

HOLD_ROWS = [f"Hold{i}.mp3" for i in range(1, 9)]
STEREO = "Rock & Roll.mp3"
# A name that is not ASCII: unzip must extract it from the customer ZIP as written.
ACCENTED = "Caf\u00e9 \u00dcberraschung Ni\u00f1o.mp3"


# The build's default unlock secrets (app/core/CMakeLists.txt).
DEALER_PASSPHRASE = "KV58-DEALER"
CUSTOMER_CODE = "4711"


def data_dir(home):
    return os.path.join(home, "Documents", "ZUQ Vorlix", "KV-58 DU3 Rorevur", "Database")


def setup_rows(home):
    """The rows of setup1.xml (dealer mode, dealer code, ...) as an XML
    reader sees them."""
    import xml.etree.ElementTree as ET
    rows = ET.parse(os.path.join(data_dir(home), "setup1.xml")).getroot().find("ROWDATA")
    return [r.get("NAME") for r in rows]


def check_customer_zip(path, mp3s, code, scratch):
    """unzip, 7z and zipfile find the customer ZIP sound; it holds DEALER.DAT
    with the code, then `mp3s` in order, each titled with the code (mutagen);
    unzip extracts every name as written."""
    import shutil
    import zipfile
    for cmd in (["unzip", "-tq", path], ["7z", "t", path]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        assert r.returncode == 0, f"{cmd[0]} finds the customer ZIP damaged:\n{r.stdout}{r.stderr}"
    unzipped = os.path.join(scratch, "customer-zip-unzip")
    shutil.rmtree(unzipped, ignore_errors=True)
    subprocess.run(["unzip", "-q", path, "-d", unzipped], check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    assert sorted(os.listdir(unzipped)) == sorted(["DEALER.DAT"] + mp3s), os.listdir(unzipped)
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None, "zipfile finds the customer ZIP damaged"
        assert z.namelist() == ["DEALER.DAT"] + mp3s, z.namelist()
        assert z.read("DEALER.DAT") == code.encode(), z.read("DEALER.DAT")
        out = os.path.join(scratch, "customer-zip")
        z.extractall(out)
    for name in mp3s:
        title = kv58e2e.mp3_title(os.path.join(out, name))
        assert title == code, f"{name} is titled {title!r}"


def to_transfer_list(win, names):
    """Moves catalogue rows to the transfer list with the Up button. On a
    loaded machine the click on a cell can reach the program after the Up
    button's press, which then moves nothing: the user picks the row and
    presses Up again while the name has not arrived."""
    catalogue = win.find("CDBG1")
    transfer_list = win.find("DDBG1")
    up = win.find("CSB1").node.findChild(lambda n: n.name == "Up" and n.roleName == "push button")
    for name in names:
        tries = 3
        for attempt in range(tries):
            if name in transfer_list.cells():
                break
            cell = next(c for c in catalogue.cell_nodes() if c.name == name)
            cell.click()
            wait_until("the Up button", lambda: up.sensitive)
            time.sleep(0.2)
            kv58e2e.Control(up).click()
            last = attempt == tries - 1
            try:
                wait_until(f"{name} in the transfer list", lambda: name in transfer_list.cells(),
                           20 if last else 6)
                break
            except E2EError:
                if last:
                    raise


def keyboard_to_transfer_list(desk, win, clicked, below, channels):
    """Clicks the catalogue row `clicked`, moves to the row `below` with the
    Down key and presses Up: the row the keyboard moved to is the one the
    window shows (its Channels label reads `channels`) and the one that goes
    to the transfer list, never the row clicked."""
    from dogtail import rawinput
    catalogue = win.find("CDBG1")
    transfer_list = win.find("DDBG1")
    label = win.find("ALabel6")
    up = win.find("CSB1").node.findChild(lambda n: n.name == "Up" and n.roleName == "push button")
    before = transfer_list.cells()
    # The pointer's click gives the grid the keyboard; X delivers the click
    # and the key in order.
    next(c for c in catalogue.cell_nodes() if c.name == clicked).click()
    rawinput.pressKey("Down")
    wait_until(f"{below}'s properties after the Down key", lambda: label.caption == channels)
    desk.screenshot("keyboard-row", f"{clicked} clicked, then the Down key: {below} is the current row")
    kv58e2e.Control(up).click()
    wait_until(f"{below} in the transfer list", lambda: len(transfer_list.cells()) > len(before))
    assert transfer_list.cells() == before + [below], f"the Up button moved {transfer_list.cells()[len(before):]}"


def start_transfer(desk, win, label_text, caption, letter="D"):
    """Chooses the stick `letter` (its label shows `label_text`) and presses
    Transfer MP3s; returns the button."""
    label = win.find("USBDriveLabel")
    win.find("USBCB").choose(letter + ":", lambda: label_text in label.caption)
    tb1 = win.find("TB1")
    wait_until("Transfer MP3s enabled", lambda: tb1.enabled)
    desk.screenshot("before-transfer", caption)
    tb1.click()
    return tb1


def transfer_to_stick(desk, win, label_text, caption):
    """A transfer to the stick D:, until the window unlocks."""
    before = desk.sticks.images_now()
    tb1 = start_transfer(desk, win, label_text, caption)
    panel = win.find("IP")
    # The press reaches the program some time after the click returns: an
    # unlocked window alone may be the one before the transfer began. The
    # stick's image is written anew by the transfer's format.
    wait_until("the transfer to end",
               lambda: desk.sticks.images_now() != before and not panel.showing and tb1.enabled, 120)
    desk.screenshot("after-transfer", "Transfer MP3s done: the window unlocked")


def answer_questions(program, done, answer="Yes", timeout=60):
    """Answers each question the program asks with `answer` until `done()`."""
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise E2EError("the import did not end")
        box = program.open_dialog()
        if box is not None:
            print(f"    answered {answer!r}: {' '.join(box.texts())}", flush=True)
            box.press(answer if any(b.name == answer for b in box.buttons()) else "")
        time.sleep(0.1)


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
        self.current = name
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


PARTS = {}


def part(fn):
    """A part of the run, run alone by its own CTest case (in parallel with
    the others): run_e2e.py BUILD_DIR PART."""
    PARTS[fn.__name__.replace("_", "-")] = fn
    return fn


@part
def workflows(desk, run):
    """The user's workflows in order: the catalogue, MP3s added, a transfer,
    dealer mode and the customer ZIP, the manuals and About."""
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
        assert status != 0, "the second program said it ran (status 0) when it could not start"
        run.program = first
        run.close_program()

    def add_mp3s():
        music = os.path.join(home, "Music")
        os.makedirs(music, exist_ok=True)
        mono = kv58e2e.make_mp3(os.path.join(music, "Mono Tone.mp3"), 8.0)  # long enough to stop its preview
        # A name with "&": every message shows it as written.
        stereo = kv58e2e.make_mp3(os.path.join(music, STEREO), 1.5, stereo=True, freq=660)
        run.program = desk.start(home)
        win = run.program.main_window()
        grid = win.find("CDBG1")
        wait_until("the catalogue", lambda: grid.cells() == HOLD_ROWS)
        win.find("CB1").click()
        dialog = run.program.dialog()
        drop_onto_the_dialog(win, dialog, [mono, stereo])
        dialog.choose_file(mono)
        wait_until("the mono MP3 in the catalogue", lambda: "Mono Tone.mp3" in grid.cells())
        win.find("CB1").click()
        run.program.dialog().choose_file(stereo)
        question = run.program.dialog()
        texts = question.texts()
        desk.screenshot("stereo-question", "A stereo MP3: the program asks before adding it")
        assert any("stereo" in t.lower() or "mono" in t.lower() for t in texts), texts
        question.press("Yes")
        wait_until("the stereo MP3 in the catalogue", lambda: STEREO in grid.cells())
        for name in ("Mono Tone.mp3", STEREO):
            assert os.path.isfile(os.path.join(data_dir(home), "MUSIC", name)), f"{name} not copied to MUSIC"
        desk.screenshot("mp3s-added", "Two MP3s added through the dialog")
        # The same file again: the question names it, "&" and all.
        win.find("CB1").click()
        run.program.dialog().choose_file(stereo)
        run.program.dialog().press("Yes")
        replace = run.program.dialog()
        texts = replace.texts()
        desk.screenshot("replace-question", f"{STEREO} again: the program asks before replacing it")
        assert any(f"The file> {STEREO}\n" in t for t in texts), texts
        replace.press("No")
        wait_until("the intake to end", lambda: win.find("CB1").enabled)
        assert grid.cells().count(STEREO) == 1, grid.cells()
        # A preview: Play holds the window, Stop gives it back.
        next(c for c in grid.cell_nodes() if c.name == "Mono Tone.mp3").click()
        player = win.find("TMP1").node
        play, stop = (kv58e2e.Control(player.findChild(lambda n: n.name == b and n.roleName == "push button"))
                      for b in ("Play", "Stop"))
        cb1 = win.find("CB1")
        wait_until("Play enabled", lambda: play.enabled)
        play.click()
        wait_until("the window held by the preview", lambda: not cb1.enabled)
        desk.screenshot("preview", "A preview plays: the window is held")
        stop.click()
        wait_until("the window given back", lambda: cb1.enabled)
        run.close_program()

    def drop_onto_the_dialog(win, dialog, files):
        """MP3s dragged onto the open "Add New MP3s" dialog, then onto the
        window beside it. The dialog takes files only through its name box
        and Open (its views move only their own items, the name box takes
        text), and the window waits for it: both refuse, nothing is added,
        and the dialog stays open for the choice."""
        music = sorted(os.listdir(os.path.join(data_dir(home), "MUSIC")))
        assert not desk.drag_files(files, kv58e2e.Control(dialog.node)), "the dialog took the drop"
        x, y = dialog.node.position
        w, h = dialog.node.size
        gx, gy = win.find("CDBG1").node.position
        gw, gh = win.find("CDBG1").node.size
        beside = (gx + gw // 2, (max(gy, y + h) + gy + gh) // 2)
        assert not (x <= beside[0] < x + w and y <= beside[1] < y + h), "the dialog covers the catalogue"
        assert not desk.drag_files(files, beside), "the window took a drop while the dialog was open"
        desk.screenshot("drop-onto-dialog", "MP3s dropped onto the open dialog and beside it: refused")
        assert dialog.node.showing, "the dialog closed"
        assert sorted(os.listdir(os.path.join(data_dir(home), "MUSIC"))) == music, "a dropped file reached MUSIC"

    def transfer():
        run.program = desk.start(home)
        win = run.program.main_window()
        catalogue = win.find("CDBG1")
        transfer_list = win.find("DDBG1")
        wait_until("the catalogue", lambda: len(catalogue.cells()) == 10)
        chosen = ["Hold2.mp3", "Mono Tone.mp3", STEREO]
        to_transfer_list(win, chosen[:2])
        keyboard_to_transfer_list(desk, win, "Mono Tone.mp3", STEREO, "Stereo")
        assert transfer_list.cells() == chosen, transfer_list.cells()
        image, root = desk.sticks.make("stick1", 64, "KV58STICK")
        desk.sticks.insert("stick1")
        transfer_to_stick(desk, win, "KV58STICK", "Three rows to transfer and a stick chosen")
        kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3", "KV-58 Files.zip",
                                                  "DEALER.DAT"], desk.scratch)
        run.close_program()

    customer_zip = os.path.join(home, "Documents", "KV-58 Files.zip")
    code = "       ABC"
    # The rows of the customer ZIP; the lists an import fills are compared
    # sorted, as the import lists files in the order its folder search finds them.
    zip_rows = ["Mono Tone.mp3", STEREO, ACCENTED]

    def dealer_mode():
        run.program = desk.start(home)
        win = run.program.main_window()
        transfer_list = win.find("DDBG1")
        win.find("TI1").double_click_until("the password panel", lambda: win.find("APE1", 0.5).showing)
        password = win.find("APE1")
        password.type_keys(DEALER_PASSPHRASE)
        win.find("APB2").click()
        dealer_code = win.find("DCE1")
        wait_until("the dealer-code panel", lambda: dealer_code.showing)
        dealer_code.type_keys("ABC")
        desk.screenshot("dealer-code", "The dealer pass phrase took: the dealer-code panel")
        win.find("DCB2").click()
        wait_until("dealer mode", lambda: win.title.startswith("KV-58 DU3 Rorevur - Dealer mode"))
        assert win.find("DB1").showing and not win.find("CB1").showing, "the dealer's layout is not shown"
        assert setup_rows(home)[:2] == ["TRUE", code], setup_rows(home)
        # The dealer's own button adds MP3s straight to the transfer list.
        kv58e2e.make_mp3(os.path.join(home, "Music", ACCENTED))
        for name in zip_rows:
            win.find("DB1").click()
            run.program.dialog().choose_file(os.path.join(home, "Music", name))
            answer_questions(run.program, lambda: name in transfer_list.cells())
        assert transfer_list.cells() == zip_rows, transfer_list.cells()
        tb3 = win.find("TB3")
        wait_until("Create Customer ZIP enabled", lambda: tb3.enabled)
        tb3.click()
        saved = run.program.dialog()
        texts = saved.texts()
        assert any("The customer ZIP has been saved to:" in t and customer_zip in t for t in texts), texts
        desk.screenshot("customer-zip-saved", "Dealer mode, code ABC: the customer ZIP saved in Documents")
        saved.press()
        check_customer_zip(customer_zip, zip_rows, code, desk.scratch)
        run.close_program()

    def end_user_mode_and_drop():
        run.program = desk.start(home)
        win = run.program.main_window()
        wait_until("dealer mode kept", lambda: win.title.startswith("KV-58 DU3 Rorevur - Dealer mode"))
        win.find("TI2").double_click_until("the password panel", lambda: win.find("APE1", 0.5).showing)
        password = win.find("APE1")
        password.type_keys(CUSTOMER_CODE)
        win.find("APB2").click()
        remove = win.find("TCB1")
        wait_until("Remove Dealer Code shown", lambda: remove.showing)
        remove.click()
        wait_until("end-user mode", lambda: win.title.startswith("KV-58 DU3 Rorevur - End User mode"))
        transfer_list = win.find("DDBG1")
        catalogue = win.find("CDBG1")
        wait_until("the transfer list emptied", lambda: transfer_list.cells() == [])
        assert setup_rows(home)[:2] == ["FALSE", "0000000000"], setup_rows(home)
        assert len(catalogue.cells()) == 10, catalogue.cells()
        desk.screenshot("end-user-again", "Remove Dealer Code: back in end-user mode, the transfer list empty")
        imported = lambda: sorted(transfer_list.cells()) == sorted(zip_rows)  # noqa: E731
        assert desk.drag_files([customer_zip], catalogue, lambda: answer_questions(run.program, imported)), \
            "the window refused the customer ZIP"
        wait_until("the filtered catalogue", lambda: sorted(catalogue.cells()) == sorted(zip_rows))
        assert setup_rows(home)[:2] == ["FALSE", code], setup_rows(home)
        desk.screenshot("customer-zip-dropped", "The customer ZIP dropped: code, catalogue and transfer list")
        run.close_program()

    def command_line_import():
        # An end-user start begins with an empty transfer list: the rows
        # come from the import.
        run.program = desk.start(home, [customer_zip])
        win = run.program.main_window(after_update_check=False)
        transfer_list = win.find("DDBG1")
        answer_questions(run.program, lambda: sorted(transfer_list.cells()) == sorted(zip_rows))
        win.wait_for_update_check()
        assert setup_rows(home)[:2] == ["FALSE", code], setup_rows(home)
        desk.screenshot("customer-zip-argument", "A start with the customer ZIP as its argument imports it")
        # Onto the stick: the dealer's code in DEALER.DAT and every title.
        transfer_to_stick(desk, win, "UPDATE__ZUQ", "The imported rows to transfer")
        image = os.path.join(desk.sticks.folder, "stick1.img")
        titles = kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3", "DEALER.DAT"],
                                     desk.scratch)
        assert titles == {"ZUQ1.MP3": code, "ZUQ2.MP3": code, "ZUQ3.MP3": code}, titles
        with open(os.path.join(desk.scratch, "stick-out", "DEALER.DAT"), "rb") as f:
            assert f.read() == code.encode(), "DEALER.DAT on the stick does not hold the code"
        run.close_program()

    def manuals_and_about():
        run.program = desk.start(home)
        win = run.program.main_window()
        # Menus are opened with the pointer: a menu item's own action
        # runs the modal window inside the bus call, which then times out.
        for item in ("KV-58 Manual", "DU3 Rorevur Manual"):
            win.menu_item("Manuals", item).node.click()
            viewer = wait_until("the manual's viewer", lambda: run.program.find_anywhere("PDFViewer"))
            wait_until(f"{item} on page 1", lambda: (viewer.description or "").startswith("Page 1 of "))
            desk.screenshot("manual-" + item.split()[0].lower(), f"{item}: page 1")
            run.program.close_window("Manual Viewer")
            wait_until("the manuals window closed", lambda: not viewer.showing)
        win.menu_item("About").node.click()
        about = run.program.dialog()
        texts = about.texts()
        for value in ("KV-58 DU3 Rorevur", "ZUQ Vorlix", "1.00"):
            assert value in texts, f"{value!r} not in the About box: {texts}"
        desk.screenshot("about", "The About box")
        about.press("OK")
        run.close_program()

    run.step("fresh-start", fresh_start)
    run.step("restart", restart_keeps_catalogue)
    run.step("second-instance", second_instance_refused)
    run.step("add-mp3s", add_mp3s)
    run.step("transfer", transfer)
    run.step("dealer-mode", dealer_mode)
    run.step("customer-zip-drop", end_user_mode_and_drop)
    run.step("customer-zip-argument", command_line_import)
    run.step("manuals-and-about", manuals_and_about)


@part
def update_check(desk, run):
    """The update check against a private vsftpd: the unreachable default
    host, the setup panel, this version's installer downloaded once, a newer
    one cut off by the server's end, then arriving whole and handed to the
    desktop when the window closes."""
    home = desk.new_home()
    server = desk.ftp_server()
    own = b"MZ this version's installer " * 2000
    server.put("KV58Man01_00.exe", own)
    ftp_env = {"KV58_FTP_CAFILE": server.ca_file}
    data = data_dir(home)

    def check_log(win, *lines):
        """Waits until the check has ended (the window unlocked) and its log
        holds `lines`; returns the log."""
        memo = win.find("Memo2")
        panel = win.find("UCPanel1")
        cb1 = win.find("CB1")
        wait_until("the update check to end", lambda: not panel.showing and cb1.enabled, 60)
        log = memo.node.text or ""
        for line in lines:
            assert line in log, f"{line!r} not in the update log:\n{log}"
        return log

    def unreachable_default_host():
        run.program = desk.start(home, env=ftp_env)
        win = run.program.main_window()
        log = check_log(win, "Connecting to Server...")
        assert len(log.splitlines()) >= 2, f"the failure is not logged:\n{log}"
        assert "Checking for Updates..." not in log, log
        desk.screenshot("unreachable-host", "The default host cannot be reached: logged, the window unlocked")

    def setup_panel():
        win = run.program.main_window()
        win.find("ALabel2").double_click_until("the setup panel", lambda: win.find("SetupPanel", 0.5).showing)
        panel = win.find("SetupPanel")
        for edit, value in (("SPE1", server.host), ("SPE2", "anonymous"), ("SPE4", "")):
            win.find(edit).type_text(value)
        desk.screenshot("setup-panel", "The FTP settings pointed at the local server")
        win.find("SPB1").click()
        wait_until("the setup panel closed", lambda: not panel.showing)
        run.close_program()

    def own_installer_downloaded():
        server.start()
        run.program = desk.start(home, env=ftp_env)
        win = run.program.main_window()
        check_log(win, "Connecting to Server...", "Checking for Updates...", "File Found> KV58Man01_00.exe")
        with open(os.path.join(data, "KV58Man01_00.exe"), "rb") as f:
            assert f.read() == own, "the downloaded installer differs from the server's"
        desk.screenshot("installer-downloaded", "This version's installer downloaded from the local server")
        run.close_program()

    def no_second_download():
        run.program = desk.start(home, env=ftp_env)
        win = run.program.main_window()
        log = check_log(win, "Checking for Updates...", "No Files Found on Site!")
        assert "File Found>" not in log, log
        assert server.log().count("RETR") == 1, "the installer was downloaded again"
        run.close_program()

    newer = b"MZ the next version's installer " * 20000

    def server_gone_mid_download():
        # A slow server, killed while the newer installer arrives.
        server.stop()
        server.put("KV58Man01_01.EXE", newer)
        server.start(max_rate=20000)
        run.program = desk.start(home, env=ftp_env)
        # Watched in the server's log: the window answers the bus slowly
        # while the download trickles in.
        wait_until("the download under way", lambda: "RETR KV58Man01_01.EXE" in server.log(), 30)
        time.sleep(0.3)
        server.stop()
        win = run.program.main_window()
        log = check_log(win, "File Found> KV58Man01_01.EXE")
        assert log.splitlines()[-1] != "File Found> KV58Man01_01.EXE", f"the failure is not logged:\n{log}"
        assert "New program update found!" not in log, log
        left = sorted(n for n in os.listdir(data) if n.upper().startswith("KV58MAN01_01"))
        assert left == [], f"a cut download left {left}"
        assert os.path.exists(os.path.join(data, "KV58Man01_00.exe")) and os.path.exists(
            os.path.join(data, "FTP.cfg")), "the cut download removed this version's files"
        desk.screenshot("server-gone", "The server ended during the download: logged, nothing kept")
        # The next workflow still works.
        win.find("ALabel2").double_click_until("the setup panel", lambda: win.find("SetupPanel", 0.5).showing)
        panel = win.find("SetupPanel")
        win.find("SPB1").click()
        wait_until("the setup panel closed", lambda: not panel.showing)
        run.close_program()

    def newer_installer():
        server.start()
        run.program = desk.start(home, env=ftp_env)
        installer = os.path.join(data, "KV58Man01_01.EXE")
        # The window shows the log for 2 s, busy, then closes by itself.
        wait_until("the newer installer downloaded", lambda: os.path.exists(installer), 30)
        time.sleep(0.5)
        desk.screenshot("newer-installer", "A newer installer downloaded: the window closes by itself")
        status = run.program.wait(30)
        assert status == 0, f"the program exited with status {status}"
        from urllib.parse import unquote, urlparse
        opened = [unquote(urlparse(u).path) if u.startswith("file:") else u for u in desk.opened()]
        assert opened == [installer], desk.opened()
        with open(installer, "rb") as f:
            assert f.read() == newer, "the newer installer differs from the server's"
        for gone in ("FTP.cfg", "KV58Man01_00.exe"):
            assert not os.path.exists(os.path.join(data, gone)), f"{gone} is still there"

    run.step("unreachable-host", unreachable_default_host)
    run.step("setup-panel", setup_panel)
    run.step("installer-downloaded", own_installer_downloaded)
    run.step("no-second-download", no_second_download)
    run.step("server-gone-mid-download", server_gone_mid_download)
    run.step("newer-installer", newer_installer)


@part
def failure_paths(desk, run):
    """Failures, each ending with a message and an unlocked window after
    which the next workflow works: a damaged customer ZIP dropped onto the
    user's work (which stays as it was), a write
    failing on the stick, the stick pulled during the copy; then a restart
    finds nothing lost."""
    home = desk.new_home()
    music = os.path.join(home, "Music")
    os.makedirs(music)
    mp3s = [kv58e2e.make_mp3(os.path.join(music, f"Long {i}.mp3"), 12.0, freq=300 + 100 * i) for i in (1, 2, 3)]
    names = [os.path.basename(m) for m in mp3s]
    data = data_dir(home)

    def originals_kept():
        for m in mp3s:
            with open(m, "rb") as a, open(os.path.join(data, "MUSIC", os.path.basename(m)), "rb") as b:
                assert a.read() == b.read(), f"{m} differs in MUSIC"

    def answer_messages(win, texts, timeout=60):
        """Answers every message until the window unlocks; their texts go to
        `texts`. The timed ones are pressed, never waited out. Each caller
        expects at least one message, so an unlocked window counts only
        after one: a click that the program has not handled yet leaves the
        window unlocked for a moment before the work begins."""
        cb1 = win.find("CB1")
        deadline = time.monotonic() + timeout
        while True:
            box = run.program.open_dialog()
            if box is not None:
                texts.append(" ".join(box.texts()))
                print(f"    message: {texts[-1]}", flush=True)
                if len(texts) == 1:
                    desk.screenshot(run.current + "-message", texts[0])
                box.press()
            elif texts and cb1.enabled and run.program.open_dialog() is None:
                return texts
            if time.monotonic() > deadline:
                raise E2EError(f"no message, or the window stayed locked; messages: {texts}")
            time.sleep(0.1)

    def damaged_zip_dropped():
        import zipfile
        damaged = os.path.join(home, "Documents", "KV-58 Files.zip")
        with zipfile.ZipFile(damaged, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("DEALER.DAT", "       XYZ")
            z.write(mp3s[0], names[0])
        with open(damaged, "r+b") as f:
            f.truncate(os.path.getsize(damaged) * 2 // 3)  # no central directory
        run.program = desk.start(home)
        win = run.program.main_window()
        catalogue = win.find("CDBG1")
        transfer_list = win.find("DDBG1")
        wait_until("the catalogue", lambda: catalogue.cells() == HOLD_ROWS)
        # The user's work first: three MP3s dropped in one drag, three rows
        # in the transfer list.
        assert desk.drag_files(mp3s, catalogue, lambda: wait_until(
            "the dropped MP3s in the catalogue", lambda: catalogue.cells() == HOLD_ROWS + names, 60)), \
            "the drop of the MP3s was refused"
        to_transfer_list(win, names)
        desk.screenshot("mp3s-dropped", "Three MP3s dropped in one drag, three rows to transfer")
        export = os.path.join(data, "EXPORT")
        staged = sorted(os.listdir(export))
        # The damaged ZIP dropped: refused before anything of that is cleared.
        texts = []
        assert desk.drag_files([damaged], catalogue, lambda: answer_messages(win, texts)), "the drop was refused"
        assert texts, "no message for the damaged ZIP"
        assert "Nothing was imported" in texts[0] and "Native error" not in texts[0], texts
        assert transfer_list.cells() == names, f"the transfer list changed: {transfer_list.cells()}"
        assert catalogue.cells() == HOLD_ROWS + names, "the catalogue changed"
        assert sorted(os.listdir(export)) == staged, f"EXPORT changed: {os.listdir(export)}"
        assert setup_rows(home)[:2] == ["FALSE", "0000000000"], setup_rows(home)
        desk.screenshot("damaged-zip-refused", "The damaged ZIP refused: the transfer list as it was")
        originals_kept()
        run.close_program()

    def write_fails():
        run.program = desk.start(home, env={"KV58_FAULT": "write:1:ZUQ2.MP3:EIO"})
        win = run.program.main_window()
        to_transfer_list(win, names)
        image, _ = desk.sticks.make("stick1", 64, "KV58STICK")
        desk.sticks.insert("stick1")
        start_transfer(desk, win, "KV58STICK", "Three rows to transfer; the stick will fail writing ZUQ2.MP3")
        texts = answer_messages(win, [])
        # The file's own message as it failed; then, once the copy is over,
        # one that says what the stick lacks.
        assert len(texts) == 2 and "ZUQ2.MP3" in texts[0], texts
        assert "is incomplete" in texts[1] and f"{names[1]} (ZUQ2.MP3)" in texts[1], texts
        kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ3.MP3", "KV-58 Files.zip", "DEALER.DAT"],
                            desk.scratch)
        listing = subprocess.run(["mdir", "-i", image, "-b", "::/"], capture_output=True, text=True,
                                 env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
        assert "ZUQ2.MP3" not in listing.upper(), f"a part of ZUQ2.MP3 is on the stick:\n{listing}"
        run.close_program()

    def restart_keeps_all():
        """A restart: the catalogue and its files as they were; returns
        the main window."""
        run.program = desk.start(home)
        win = run.program.main_window()
        catalogue = win.find("CDBG1")
        wait_until("the catalogue after the failures", lambda: catalogue.cells() == HOLD_ROWS + names)
        originals_kept()
        assert setup_rows(home)[:2] == ["FALSE", "0000000000"], setup_rows(home)
        return win

    def restart_and_transfer():
        win = restart_keeps_all()
        to_transfer_list(win, names)
        transfer_to_stick(desk, win, "UPDATE__ZUQ", "After a restart the same transfer succeeds")
        image = os.path.join(desk.sticks.folder, "stick1.img")
        kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3", "KV-58 Files.zip",
                                                  "DEALER.DAT"], desk.scratch)

    def messages_until_the_run_ends(win):
        """Answers the messages of a running transfer until it has ended
        (the progress panel gone, the window unlocked, no message open);
        returns their texts. The caller knows the run has begun."""
        cb1 = win.find("CB1")
        panel = win.find("IP")
        texts = []

        def ended():
            box = run.program.open_dialog()
            if box is not None:
                texts.append(" ".join(box.texts()))
                print(f"    message: {texts[-1]}", flush=True)
                box.press()
                return False
            return not panel.showing and cb1.enabled and run.program.open_dialog() is None
        # A bound only for a program that hangs: the part's own limit is 300 s.
        wait_until("the transfer to end", ended, 240, 0.1)
        return texts

    def stick_pulled():
        win = run.program.main_window()
        desk.sticks.pull("stick1")
        transfer_list = win.find("DDBG1")
        if transfer_list.cells() != names:
            to_transfer_list(win, names)
        # Each stick is pulled when its first file shows: the copy has
        # begun. Waited on what happens, not on a time: the pull, then the
        # run's end, however long a loaded machine takes for each. Only a
        # watcher that ran after the program had finished the stick (a
        # whole stick, which the checks confirm) pulled nothing during the
        # copy; then the next stick is tried. The program keeps the letters
        # of the sticks before.
        texts = []
        for stick, letter in (("stick2", "E"), ("stick3", "F"), ("stick4", "G")):
            image, _ = desk.sticks.make(stick, 64, "KV58STICK")
            desk.sticks.insert(stick)
            watcher = desk.sticks.pull_at_first_file(stick, timeout=200)
            start_transfer(desk, win, "KV58STICK", "The stick will be pulled during the copy", letter)
            wait_until("the stick pulled during the copy", lambda: watcher.poll() is not None, 210)
            assert watcher.returncode == 0, "the copy never began"
            texts = messages_until_the_run_ends(win)
            if texts:
                break
            kv58e2e.check_stick(image, "UPDATE__ZUQ", ["ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3"], desk.scratch)
            print(f"    {stick} was pulled only after the transfer had finished it; again", flush=True)
        assert texts, "no transfer ended with a message, although their sticks were pulled during the copy"
        desk.screenshot("stick-pulled", "The stick pulled during the copy: the message, the window unlocked")
        run.close_program()

    def nothing_lost():
        restart_keeps_all()
        desk.screenshot("nothing-lost", "A restart after the failures: nothing lost")
        run.close_program()

    run.step("damaged-zip-dropped", damaged_zip_dropped)
    run.step("write-fails", write_fails)
    run.step("restart-and-transfer", restart_and_transfer)
    run.step("stick-pulled", stick_pulled)
    run.step("nothing-lost", nothing_lost)


def main():
    build_dir, name = sys.argv[1], sys.argv[2]
    began = time.monotonic()
    with Desktop(build_dir, name) as desk:
        run = Run(desk)
        PARTS[name](desk, run)

    total = time.monotonic() - began
    print(f"end-to-end run {name!r} passed in {total:.1f} s:")
    for step, took in run.times:
        print(f"  {step:<24} {took:6.1f} s")
    return 0


if __name__ == "__main__":
    kv58e2e.run_inside_session(main)
